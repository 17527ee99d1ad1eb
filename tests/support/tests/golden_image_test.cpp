/*
 * Checks expect_image_near against PNG files in a temporary folder: a match within the tolerance,
 * differing pixels, a wrong size, a missing file and a rewrite of the golden picture. Failures
 * that are meant to happen are caught by EXPECT_NONFATAL_FAILURE, so they don't fail the run.
 * Environment variables steer the comparison and belong to the whole process, so the tests unset
 * or restore them for the tests that follow.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "vnt/test/golden_image.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using vnt::test::expect_image_near;

// An opaque 4x3 RGBA picture of one red value; green and blue keep the vector's zero fill.
std::vector<std::uint8_t> picture(std::uint8_t red) {
    std::vector<std::uint8_t> rgba(4 * 3 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = red, rgba[i + 3] = 255;
    return rgba;
}

TEST(golden_image, passes_within_the_tolerance_and_writes_the_observed_picture_on_a_mismatch) {
    vnt::test::temp_dir dir;
    const auto expected = (dir / "expected.png").string();
    const auto golden = picture(100);
    // The last argument is the row stride: 4 pixels of 4 bytes.
    ASSERT_TRUE(stbi_write_png(expected.c_str(), 4, 3, 4, golden.data(), 16));
    ::setenv("VNT_TEST_OUTPUT_DIR", (dir / "out").c_str(), 1);

    // A difference equal to the tolerance (102 - 100 = 2) still passes and writes nothing.
    expect_image_near(picture(102).data(), 4, 3, expected, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    auto observed = picture(100);
    // Byte 20 is the red of pixel 5, which is row 1, column 1 at 4 pixels a row.
    observed[4 * 5] = 110; // pixel (1, 1)
    EXPECT_NONFATAL_FAILURE(expect_image_near(observed.data(), 4, 3, expected, 2), "1 pixels differ from");
    EXPECT_NONFATAL_FAILURE(expect_image_near(observed.data(), 4, 3, expected, 2), "first at (1, 1) observed 110");
    const auto written = dir / "out" /
                         "golden_image.passes_within_the_tolerance_and_writes_the_observed_picture_on_a_mismatch."
                         "expected.observed.png";
    EXPECT_TRUE(std::filesystem::exists(written));

    EXPECT_NONFATAL_FAILURE(expect_image_near(observed.data(), 3, 4, expected, 2), "is 4x3, observed 3x4");
    EXPECT_NONFATAL_FAILURE(expect_image_near(observed.data(), 4, 3, (dir / "missing.png").string(), 2),
                            "no readable expected picture");
    ::unsetenv("VNT_TEST_OUTPUT_DIR");
}

TEST(golden_image, a_refresh_on_purpose_writes_the_observed_picture_as_the_golden_one) {
    vnt::test::temp_dir dir;
    const auto expected = (dir / "golden" / "picture.png").string();
    ::setenv("VNT_WRITE_GOLDEN", "1", 1);
    // The golden folder doesn't exist yet, so the refresh has to create it.
    expect_image_near(picture(120).data(), 4, 3, expected, 0);
    ::unsetenv("VNT_WRITE_GOLDEN");
    ASSERT_TRUE(std::filesystem::exists(expected));
    expect_image_near(picture(120).data(), 4, 3, expected, 0);
    EXPECT_NONFATAL_FAILURE(expect_image_near(picture(100).data(), 4, 3, expected, 0), "12 pixels differ from");
}

TEST(golden_image, expected_pictures_are_found_beside_the_test_source) {
    const char* before = std::getenv("VNT_SOURCE_DIR");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string kept = before ? before : "";
    ::setenv("VNT_SOURCE_DIR", "/src", 1);
    EXPECT_EQ(vnt::test::golden_image_path("expected/a.png", "libs/scene/tests/x_test.cpp"),
              "/src/libs/scene/tests/expected/a.png");
    EXPECT_EQ(vnt::test::golden_image_path("expected/a.png", "/abs/tests/x_test.cpp"), "/abs/tests/expected/a.png");
    if (before)
        ::setenv("VNT_SOURCE_DIR", kept.c_str(), 1);
    else
        ::unsetenv("VNT_SOURCE_DIR");
}

} // namespace
