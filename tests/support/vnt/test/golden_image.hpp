#pragma once
// Golden pictures for rendering tests: a picture the test made is held against a PNG kept beside
// the test's source.
//
//   expect_image_near(rgba, width, height, "expected/lips.png", 2);
//
// `rgba` holds width x height RGBA pixels, top row first. The expected file is found from the
// calling test's source folder (its file name as the compiler gives it, relative names under
// VNT_SOURCE_DIR). Every channel of every pixel may differ by at most `tolerance`. On a mismatch, or
// when the expected file is missing or unreadable, the test fails (non-fatally) naming the number of
// differing pixels, the largest difference and the first differing pixel, and the observed picture is
// written as a PNG beside the test's output: into VNT_TEST_OUTPUT_DIR when set, else the working
// folder (ctest's is the test program's build folder), as "<suite>.<test>.<name>.observed.png".
//
// Goldens are refreshed on purpose only, one way for every test: with VNT_WRITE_GOLDEN=1 the
// observed picture is written as the expected file (and the check passes); look at the pictures
// before committing them.
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>

namespace vnt::test {

void expect_image_near(const std::uint8_t* rgba, int width, int height, const std::string& expected, int tolerance,
                       std::source_location where = std::source_location::current());

// Where expect_image_near looks for `expected` for a test in `source_file`.
std::filesystem::path golden_image_path(const std::string& expected, const std::string& source_file);

} // namespace vnt::test
