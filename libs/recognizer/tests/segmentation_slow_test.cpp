// Background and body segmentation on real stills with the derived networks ($VNT_MODEL_DIR/flow/,
// made by scripts/fetch-models from the public selfie segmentation models), and the derived
// networks against the public graphs on the same input. Skipped without the models or stills;
// VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/other/background.hpp"
#include "vnt/recognizer/internal/features/other/body_segmentation.hpp"
#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

#include "network_test_helpers.hpp"

namespace {

using namespace vnt;
using runner_t = nn::tflite_runner;

using test::models_with;

struct placed {
    std::shared_ptr<frame_data> frame;
    cv::Rect face;       // the landmarks' box in frame pixels
    cv::Rect corners[2]; // the picture's top-left and top-right squares
};

// The still scaled to the frame's height (or width when narrower), centred, the rest of the frame
// its mirror image (a plain margin would put an edge into the scene).
placed place(const test::face_still& still, int w, int h) {
    const cv::Mat picture(still.height, still.width, CV_8UC3, const_cast<uint8_t*>(still.rgb.data()));
    const double s = std::min(double(w) / still.width, double(h) / still.height);
    const int pw = int(std::lround(still.width * s)), ph = int(std::lround(still.height * s));
    const int x0 = (w - pw) / 2, y0 = (h - ph) / 2;
    std::shared_ptr<unsigned char> pixels(new unsigned char[std::size_t(w) * h * 3],
                                          std::default_delete<unsigned char[]>());
    cv::Mat canvas(h, w, CV_8UC3, pixels.get());
    cv::Mat scaled;
    cv::resize(picture, scaled, cv::Size(pw, ph), 0, 0, cv::INTER_AREA);
    cv::copyMakeBorder(scaled, canvas, y0, h - ph - y0, x0, w - pw - x0, cv::BORDER_REFLECT);
    VNT_CHECK(canvas.data == pixels.get());
    float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
    for (int i = 0; i < 68; ++i) {
        l = std::min(l, still.landmarks[2 * i]);
        r = std::max(r, still.landmarks[2 * i]);
        t = std::min(t, still.landmarks[2 * i + 1]);
        b = std::max(b, still.landmarks[2 * i + 1]);
    }
    placed p;
    p.frame = std::make_shared<frame_data>();
    p.frame->add_new_data<full_image_t>(full_image_t(
        bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                     image_format(uint32_t(w), uint32_t(h), camera_orientation::deg_0, false, 0, std::nullopt))));
    p.face = cv::Rect(cv::Point(x0 + int(l * s), y0 + int(t * s)), cv::Point(x0 + int(r * s), y0 + int(b * s)));
    const int side = pw / 8;
    p.corners[0] = cv::Rect(x0, y0, side, side);
    p.corners[1] = cv::Rect(x0 + pw - side, y0, side, side);
    return p;
}

// The mask resampled onto the frame's pixels.
template <typename Event>
cv::Mat on_frame(const frame_data& frame) {
    const auto& image = frame.get_data<full_image_t>();
    const auto format = image.get_format();
    return nn::mask_to_roi_mat(frame.get_data<Event>(), image.basis_transform,
                               cv::Rect(0, 0, int(format.width), int(format.height)));
}

class segmentation_stills : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(segmentation_stills, background_is_behind_the_person_and_body_over_the_face) {
    const auto [name, landscape] = GetParam();
    const std::string dir =
        models_with({"flow/bg_landscape_lite.tflite", "flow/bg_lite_vert.tflite", "flow/body_segm.tflite"});
    if (dir.empty()) GTEST_SKIP() << "derived segmentation models not available (scripts/fetch-models)";
    VNT_FACE_STILL_OR_SKIP(still, name);
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url("file://" + dir + "/");

    const int w = landscape ? 1280 : 720, h = landscape ? 720 : 1280;
    const std::string model =
        resources
            .get_absolute_url(landscape ? "flow/bg_landscape_lite.tflite" : "flow/bg_lite_vert.tflite", false, false)
            .path();
    const uint64_t runs_before = runner_t::runs_of_model(model);
    features::background<runner_t> background;
    features::body_segmentation<runner_t> body;
    std::vector<uint8_t> first;
    for (int i = 0; i < 40; ++i) {
        placed p = place(still, w, h);
        background.process_impl(*p.frame);
        // The border tracker skips the network on a steady image until its 32nd frame.
        EXPECT_EQ(runner_t::runs_of_model(model) - runs_before, i < 31 ? 1u : 2u)
            << name << " " << w << "x" << h << ": network runs after frame " << i + 1;
        ASSERT_NE(p.frame->try_get_data<background_mask_event>(), nullptr);
        const auto& bytes = p.frame->get_data<background_mask_event>().data;
        if (i == 0) {
            first = bytes;
            body.process_impl(*p.frame);
            const cv::Mat bg = on_frame<background_mask_event>(*p.frame);
            const cv::Mat person = on_frame<body_mask_event>(*p.frame);
            EXPECT_LE(cv::mean(bg(p.face))[0], 25.0) << name << " " << w << "x" << h << ": face box";
            for (const auto& corner : p.corners)
                EXPECT_GE(cv::mean(bg(corner))[0], 230.0) << name << " " << w << "x" << h << ": top corner";

            // A landscape frame reaches the portrait body network as a strip of 162 rows between
            // mirrored copies, where the public graph misses a small person (astronaut: about 35).
            if (!landscape) {
                EXPECT_GE(cv::mean(person(p.face))[0], 230.0) << name << " " << w << "x" << h << ": body over the face";
            }
        } else {
            ASSERT_EQ(bytes, first) << "identical frames, identical bytes (frame " << i + 1 << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(stills, segmentation_stills,
                         ::testing::Combine(::testing::Values("grace_hopper", "astronaut"),
                                            ::testing::Values(true, false)));

// ----------------------------------------------------------------------------------------------
// The derived networks equal the public graphs on the same input, prepared here.

std::vector<float> run_model(const std::string& path, const std::vector<std::vector<float>>& inputs) {
    runner_t runner(path, "derived_check", runner_t::mode::xnnpack, 1);
    for (std::size_t i = 0; i < inputs.size(); ++i) runner.input(inputs[i].data(), runner.input_tensor(i));
    runner.run();
    const auto dims = runner.output_tensor(0);
    std::vector<float> out(std::size_t(dims.total()));
    runner.output(out.data(), dims);
    return out;
}

cv::Mat resized(const cv::Mat& m, int w, int h) {
    cv::Mat out;
    cv::resize(m, out, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    return out;
}

TEST(derived_segmentation_models, equal_the_public_graphs_on_the_same_input) {
    const std::string dir =
        models_with({"selfie_segmentation.tflite", "selfie_segmentation_landscape.tflite",
                     "flow/bg_landscape_lite.tflite", "flow/bg_lite_vert.tflite", "flow/body_segm.tflite"});
    if (dir.empty()) GTEST_SKIP() << "public and derived segmentation models not available (scripts/fetch-models)";
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    const cv::Mat picture(still.height, still.width, CV_8UC3, const_cast<uint8_t*>(still.rgb.data()));
    const auto image01 = [&](int w, int h) {
        cv::Mat f;
        resized(picture, w, h).convertTo(f, CV_32FC3, 1.0 / 255.0);
        return f;
    };
    const auto values = [](const cv::Mat& m) {
        const cv::Mat c = m.isContinuous() ? m : m.clone();
        return std::vector<float>(c.ptr<float>(), c.ptr<float>() + c.total() * std::size_t(c.channels()));
    };
    const auto max_difference = [](const std::vector<float>& a, const std::vector<float>& b) {
        EXPECT_EQ(a.size(), b.size());
        float d = 0.f;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
        return d;
    };
    const std::string flow = dir + "/flow/";

    // Landscape: the same graph with an unread second input.
    const cv::Mat wide = image01(256, 144);
    const auto public_wide = run_model(dir + "/selfie_segmentation_landscape.tflite", {values(wide)});
    EXPECT_LE(max_difference(
                  run_model(flow + "bg_landscape_lite.tflite", {values(wide), std::vector<float>(256 * 144, 0.7f)}),
                  public_wide),
              1e-4f);

    // Portrait: 144 x 256 stretched to the square, the answer back.
    const cv::Mat tall = image01(144, 256);
    const auto square = run_model(dir + "/selfie_segmentation.tflite", {values(resized(tall, 256, 256))});
    const cv::Mat square_mat(256, 256, CV_32F, const_cast<float*>(square.data()));
    EXPECT_LE(
        max_difference(run_model(flow + "bg_lite_vert.tflite", {values(tall), std::vector<float>(144 * 256, 0.3f)}),
                       values(resized(square_mat, 144, 256))),
        1e-4f);

    // Body: RGB in -1..1 and a fourth channel, back to 0..1 and stretched to the square.
    const cv::Mat body01 = image01(288, 512);
    cv::Mat body_in(512, 288, CV_32FC4);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 288; ++x) {
            const auto& p = body01.at<cv::Vec3f>(y, x);
            body_in.at<cv::Vec4f>(y, x) = {p[0] * 2.f - 1.f, p[1] * 2.f - 1.f, p[2] * 2.f - 1.f, 0.9f};
        }
    const auto body_square = run_model(dir + "/selfie_segmentation.tflite", {values(resized(body01, 256, 256))});
    const cv::Mat body_square_mat(256, 256, CV_32F, const_cast<float*>(body_square.data()));
    EXPECT_LE(max_difference(run_model(flow + "body_segm.tflite", {values(body_in)}),
                             values(resized(body_square_mat, 288, 512))),
              1e-4f);
}

} // namespace
