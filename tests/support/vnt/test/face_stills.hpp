#pragma once
// The real-face stills of the face tests: Debian's grace_hopper.jpg (512x600), astronaut.png
// (512x512) and messi5.jpg (548x342, a face of about 36 pixels), fetched into the test data folder
// by scripts/fetch-test-data, with their 68 landmarks committed as tests/data/faces/<name>.68.json
// (made by tools/face_oracle/dlib_landmarks); and two stills without a face, coffee.png (600x400)
// and chelsea.png (451x300, a cat).
//
//   VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");    // then still.rgb, still.landmarks, …
//   VNT_FACELESS_STILL_OR_SKIP(picture, "coffee");    // then picture.rgb, picture.width, …
//
// The stills are read from VNT_TEST_DATA_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/glimmerly/test-data;
// the fixtures from VNT_SOURCE_DIR (which ctest sets). A missing still skips the test with a message
// saying how to fetch it, or fails it when VNT_REQUIRE_TEST_DATA=1 (CI).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vnt::test {

struct face_still {
    std::string image; // the still's file name
    int width = 0;
    int height = 0;
    std::string sha256;
    std::array<int, 4> face{};          // the detector's box: left, top, right, bottom
    std::array<float, 136> landmarks{}; // landmark i at 2i (x) and 2i + 1 (y), pixels, origin top left
    std::vector<std::uint8_t> rgb;      // width × height RGB pixels, top row first
};

// The still and its landmarks, or nullopt with `missing` saying which file is absent and how to
// fetch it. Throws std::runtime_error for a broken fixture, and for a still that is present but is
// not the one the fixture was made from (its sha256 or size differ).
std::optional<face_still> load_face_still(const std::string& name, std::string& missing);

// A still without a face: its file name, size and RGB pixels (top row first).
struct still_picture {
    std::string image;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// "coffee" or "chelsea", or nullopt with `missing` saying how to fetch it; throws for an unknown
// name and for a file that is not the expected picture.
std::optional<still_picture> load_faceless_still(const std::string& name, std::string& missing);

// Any of the stills above by file name ("messi5.jpg", "coffee.png", …), as a picture: the face
// stills without their landmarks. Missing and broken files as for the two loaders above.
std::optional<still_picture> load_still(const std::string& file, std::string& missing);

// The folder the stills are read from.
std::filesystem::path test_data_dir();

// Whether a missing still fails the test (VNT_REQUIRE_TEST_DATA=1).
bool test_data_required();

} // namespace vnt::test

#define VNT_FACE_STILL_OR_SKIP(var, name)                                                                              \
    std::string var##_missing;                                                                                         \
    const auto var##_loaded = ::vnt::test::load_face_still(name, var##_missing);                                       \
    if (!var##_loaded) {                                                                                               \
        if (::vnt::test::test_data_required()) FAIL() << var##_missing << " (VNT_REQUIRE_TEST_DATA=1)";                \
        GTEST_SKIP() << var##_missing;                                                                                 \
    }                                                                                                                  \
    const ::vnt::test::face_still& var = *var##_loaded

#define VNT_FACELESS_STILL_OR_SKIP(var, name)                                                                          \
    std::string var##_missing;                                                                                         \
    const auto var##_loaded = ::vnt::test::load_faceless_still(name, var##_missing);                                   \
    if (!var##_loaded) {                                                                                               \
        if (::vnt::test::test_data_required()) FAIL() << var##_missing << " (VNT_REQUIRE_TEST_DATA=1)";                \
        GTEST_SKIP() << var##_missing;                                                                                 \
    }                                                                                                                  \
    const ::vnt::test::still_picture& var = *var##_loaded

#define VNT_STILL_OR_SKIP(var, file)                                                                                   \
    std::string var##_missing;                                                                                         \
    const auto var##_loaded = ::vnt::test::load_still(file, var##_missing);                                            \
    if (!var##_loaded) {                                                                                               \
        if (::vnt::test::test_data_required()) FAIL() << var##_missing << " (VNT_REQUIRE_TEST_DATA=1)";                \
        GTEST_SKIP() << var##_missing;                                                                                 \
    }                                                                                                                  \
    const ::vnt::test::still_picture& var = *var##_loaded
