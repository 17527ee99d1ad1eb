#pragma once
// The repository folder for benchmarks that read its tests/data (the real faces' landmark fixtures
// and the effects): $VNT_SOURCE_DIR as ctest sets it, else the source tree the program was built
// from (bench/CMakeLists.txt gives it), so a benchmark runs from any working folder.
#include <cstdlib>
#include <string>

namespace vnt::bench {

// Sets VNT_SOURCE_DIR to the source tree unless it is set; returns the folder in use.
inline std::string use_source_dir() {
    if (const char* set = std::getenv("VNT_SOURCE_DIR"); set && *set) return set;
    setenv("VNT_SOURCE_DIR", VNT_BENCH_SOURCE_TREE, 1);
    return VNT_BENCH_SOURCE_TREE;
}

} // namespace vnt::bench
