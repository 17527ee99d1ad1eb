#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "vnt/test/face_stills.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using vnt::test::face_still;

struct point {
    float x, y;
};

point mean(const face_still& s, int first, int last) {
    point p{0, 0};
    for (int i = first; i <= last; ++i) {
        p.x += s.landmarks[2 * i];
        p.y += s.landmarks[2 * i + 1];
    }
    const float n = float(last - first + 1);
    return {p.x / n, p.y / n};
}

point at(const face_still& s, int i) { return {s.landmarks[2 * i], s.landmarks[2 * i + 1]}; }

class face_stills : public testing::TestWithParam<const char*> {};

// The still is the one the fixture was made from and its landmarks describe an upright frontal face
// inside the detector's box: the subject's right eye (36-41) on the picture's left, brows above the
// eyes, the nose tip between the eyes and the mouth, the chin lowest.
TEST_P(face_stills, load_with_their_68_landmarks_on_an_upright_face) {
    VNT_FACE_STILL_OR_SKIP(still, GetParam());
    EXPECT_EQ(still.rgb.size(), std::size_t(still.width) * still.height * 3);
    for (int i = 0; i < 68; ++i) {
        const point p = at(still, i);
        EXPECT_TRUE(p.x >= 0 && p.x < still.width && p.y >= 0 && p.y < still.height) << "landmark " << i;
    }
    const point right_eye = mean(still, 36, 41), left_eye = mean(still, 42, 47);
    const point nose_tip = at(still, 30), mouth = mean(still, 48, 67), chin = at(still, 8);
    EXPECT_LT(right_eye.x, nose_tip.x);
    EXPECT_LT(nose_tip.x, left_eye.x);
    EXPECT_LT(mean(still, 17, 21).y, right_eye.y);
    EXPECT_LT(mean(still, 22, 26).y, left_eye.y);
    EXPECT_LT(right_eye.y, nose_tip.y);
    EXPECT_LT(nose_tip.y, mouth.y);
    EXPECT_LT(mouth.y, chin.y);
    const auto [left, top, right, bottom] = still.face;
    EXPECT_TRUE(left < nose_tip.x && nose_tip.x < right && top < nose_tip.y && nose_tip.y < bottom);
    // The picture is not blank where the face is.
    const std::size_t centre = (std::size_t(nose_tip.y) * still.width + std::size_t(nose_tip.x)) * 3;
    EXPECT_GT(int(still.rgb[centre]) + still.rgb[centre + 1] + still.rgb[centre + 2], 0);
}

INSTANTIATE_TEST_SUITE_P(debian, face_stills, testing::Values("grace_hopper", "astronaut", "messi5"));

// Without the still the loader says which file is missing and how to fetch it; a still that is not
// the fixture's is an error, not a skip.
TEST(face_stills_missing, name_the_file_and_the_fetch_script_and_refuse_a_different_picture) {
    vnt::test::temp_dir dir;
    const char* previous = std::getenv("VNT_TEST_DATA_DIR");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("VNT_TEST_DATA_DIR", dir.path().c_str(), 1);

    std::string missing;
    EXPECT_FALSE(vnt::test::load_face_still("astronaut", missing));
    EXPECT_NE(missing.find((dir.path() / "astronaut.png").string() + " is missing: run scripts/fetch-test-data"),
              std::string::npos)
        << missing;

    dir.write("astronaut.png", "not the astronaut");
    try {
        vnt::test::load_face_still("astronaut", missing);
        ADD_FAILURE() << "a different picture was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("was made from 88431cd9"), std::string::npos) << e.what();
    }

    if (saved)
        setenv("VNT_TEST_DATA_DIR", saved->c_str(), 1);
    else
        unsetenv("VNT_TEST_DATA_DIR");
}

} // namespace

// The faceless stills load at their size, and an unknown name is an error.
TEST(faceless_stills, load_at_their_size) {
    for (const char* name : {"coffee", "chelsea"}) {
        std::string missing;
        const auto still = vnt::test::load_faceless_still(name, missing);
        if (!still) {
            if (vnt::test::test_data_required()) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        EXPECT_EQ(still->rgb.size(), std::size_t(still->width) * still->height * 3) << name;
    }
    std::string missing;
    EXPECT_THROW(vnt::test::load_faceless_still("teapot", missing), std::runtime_error);
}
