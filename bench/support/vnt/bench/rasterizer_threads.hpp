#pragma once
// Benchmarks render with as many llvmpipe threads as the cores they may run on (taskset picks
// them), unless LP_NUM_THREADS is set: the figures are those of the machine they name.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vnt::bench {

// Call before the first GL context; prints the choice once.
inline void use_rasterizer_threads_of_affinity() {
    if (const char* set = std::getenv("LP_NUM_THREADS"); set && *set) {
        std::printf("llvmpipe threads: LP_NUM_THREADS=%s as set\n", set);
        return;
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return;
    const int count = CPU_COUNT(&cores);
    if (count < 1) return;
    setenv("LP_NUM_THREADS", std::to_string(count).c_str(), 1);
    std::printf("llvmpipe threads: %d, the cores this process may use\n", count);
}

} // namespace vnt::bench
