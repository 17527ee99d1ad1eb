// The face detector on real stills with the derived detector models ($VNT_MODEL_DIR/flow/, made by
// scripts/fetch-models): one box; online near the committed landmarks' centre and about as wide
// as the face, offline around the nose tip. Skipped without the models or the stills; VNT_REQUIRE_MODELS=1 and
// VNT_REQUIRE_TEST_DATA=1 make a missing file fail instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "vnt/recognizer/internal/features/face/face_detector_nn.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;

// The models folder when it holds the file, else empty after skipping or failing.
std::string models_with(const std::string& resource) {
    const char* dir = std::getenv("VNT_MODEL_DIR");
    const char* required = std::getenv("VNT_REQUIRE_MODELS");
    const bool require = required && std::string(required) == "1";
    if (dir && *dir && std::filesystem::exists(std::filesystem::path(dir) / resource)) return dir;
    const std::string why =
        dir && *dir ? std::string(dir) + "/" + resource + " is missing" : "VNT_MODEL_DIR is not set";
    if (require) ADD_FAILURE() << why << " (VNT_REQUIRE_MODELS=1)";
    return {};
}

class face_detector_stills : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(face_detector_stills, finds_the_one_face_around_its_landmarks) {
    const auto [name, offline] = GetParam();
    const std::string resource = offline ? "flow/face_detector_offline.tflite" : "flow/face_detector_online.tflite";
    const std::string dir = models_with(resource);
    if (dir.empty()) GTEST_SKIP() << resource << " not available (scripts/fetch-models, VNT_MODEL_DIR)";
    VNT_FACE_STILL_OR_SKIP(still, name);

    resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url("file://" + dir + "/");
    features::options_storage options;
    options.use_offline_mode = offline;
    features::face_detector_nn<nn::tflite_runner> detector(options);

    // On a square black canvas (top left): a narrow frame from an upright camera would reach the
    // network turned by a quarter, and these models look for upright faces.
    const int side = std::max(still.width, still.height);
    std::shared_ptr<unsigned char> pixels(new unsigned char[std::size_t(side) * side * 3](),
                                          std::default_delete<unsigned char[]>());
    for (int y = 0; y < still.height; ++y)
        std::memcpy(pixels.get() + std::size_t(y) * side * 3, still.rgb.data() + std::size_t(y) * still.width * 3,
                    std::size_t(still.width) * 3);
    frame_data frame;
    frame.add_new_data<full_image_t>(full_image_t(
        bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                     image_format(uint32_t(side), uint32_t(side), camera_orientation::deg_0, false, 0, std::nullopt))));
    detector.process_impl(frame);
    const auto* result = frame.try_get_data<face_rect_result>();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->rects.size(), 1u) << name;
    const detected_rect& r = result->rects[0];

    // Input pixels -> frame basis -> image pixels.
    const full_image_t& image = frame.get_data<full_image_t>();
    const transformation to_pixels = result->basis_transform.inverse() >> image.basis_transform;
    const point2d a = to_pixels * r.corners[0];
    const point2d c = to_pixels * r.corners[2];
    const float cx = (a.x + c.x) / 2.f, cy = (a.y + c.y) / 2.f, width = std::abs(c.x - a.x);

    if (offline) {
        // The full-range model: the box holds the nose tip.
        const float nx = still.landmarks[2 * 30], ny = still.landmarks[2 * 30 + 1];
        EXPECT_TRUE(nx > std::min(a.x, c.x) && nx < std::max(a.x, c.x) && ny > std::min(a.y, c.y) &&
                    ny < std::max(a.y, c.y))
            << name;
        return;
    }
    EXPECT_GE(r.confidence, 80.f) << name;
    float mx = 0.f, my = 0.f;
    for (std::size_t k = 0; k < 68; ++k) mx += still.landmarks[2 * k], my += still.landmarks[2 * k + 1];
    mx /= 68.f;
    my /= 68.f;
    const float iod = std::hypot(still.landmarks[2 * 45] - still.landmarks[2 * 36],
                                 still.landmarks[2 * 45 + 1] - still.landmarks[2 * 36 + 1]);
    EXPECT_LE(std::hypot(cx - mx, cy - my), 0.1f * iod)
        << name << ": centre " << cx << "," << cy << " vs " << mx << "," << my << " (IOD " << iod << ")";
    EXPECT_GE(width, 1.2f * iod) << name;
    EXPECT_LE(width, 2.5f * iod) << name;
}

INSTANTIATE_TEST_SUITE_P(stills, face_detector_stills,
                         ::testing::Values(std::make_tuple("grace_hopper", false), std::make_tuple("astronaut", false),
                                           std::make_tuple("grace_hopper", true), std::make_tuple("astronaut", true)));

} // namespace
