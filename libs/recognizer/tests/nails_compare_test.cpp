// The nails feature against its earlier whole-frame form (nails_reference.hpp) on the same frames:
// equal results for RGB frames (upright, and wider than high at an exact scale of two), and for a
// YUV frame, whose network picture now comes from its planes and whose output stays YUV, results
// within the stated tolerance: the same components, centroids within 0.5 px, pixel counts within
// 3 %, the picture within 3 levels on average inside the nails' boxes and unchanged away from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vnt/tflite/testing/model_builder.hpp>

#include "nails_reference.hpp"
#include "vnt/recognizer/internal/features/nails/nails.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/testing/camera_frame.hpp"

namespace {

using namespace vnt;
using nails_feature = features::nails<nn::tflite_runner>;
using vnt::tfl::test::model_builder;

// Nail probability = max(red - offset, 0) of a w x h x 4 input (red in 0..1).
std::vector<uint8_t> red_model(int w, int h, float offset) {
    model_builder b;
    const int in = b.input({1, h, w, 4});
    tfl::test::conv_options relu;
    relu.activation = tfl::fb::ActivationFunctionType::RELU;
    b.output(b.conv_2d(in, b.constant({1, 1, 1, 4}, {1.f, 0.f, 0.f, 0.f}), b.constant({1}, {-offset}), relu));
    return b.finish();
}

std::unique_ptr<frame_data> copy_of(const frame_data& frame) {
    auto copy = std::make_unique<frame_data>();
    copy->add_new_data<full_image_t>(frame.get_data<full_image_t>());
    feature_parameters p;
    p.params[interfaces::feature_id::NAILS] = {{0.2f, 0.8f, 0.6f, 1.f}, {30.f, 0.f, 0.f, 0.f}};
    copy->add_new_data<feature_parameters>(std::move(p));
    return copy;
}

// Soft-edged nails: red rising over `edge` pixels towards each blob's middle, on a green ramp; two
// of them L-shaped so that their boxes overlap.
cv::Mat nails_picture(int w, int h, const std::vector<cv::Rect>& blobs, int edge) {
    cv::Mat rgb(h, w, CV_8UC3);
    for (int x = 0; x < w; ++x) rgb.col(x).setTo(cv::Scalar(0, 80 + 80 * x / w, 110));
    for (const auto& b : blobs)
        for (int y = b.y; y < b.y + b.height; ++y)
            for (int x = b.x; x < b.x + b.width; ++x) {
                const int d = std::min({x - b.x, b.x + b.width - 1 - x, y - b.y, b.y + b.height - 1 - y});
                const double t = std::min(1.0, (d + 1.0) / double(edge + 1));
                auto& px = rgb.at<cv::Vec3b>(y, x);
                px = cv::Vec3b(uint8_t(std::max(int(px[0]), int(255 * t))), uint8_t(px[1] * (1 - t) + 40 * t),
                               uint8_t(px[2] * (1 - t) + 60 * t));
            }
    return rgb;
}

struct compare_case {
    const char* name;
    int w, h;     // frame
    int nw, nh;   // network input
    float offset; // of the red model
    bool yuv;
    std::vector<cv::Rect> blobs;
    std::size_t components; // overlapping blobs make one
};

TEST(nails_compare, the_regions_path_matches_the_whole_frame_one) {
    // An L (two bars) with a blob inside its box, and two more.
    const std::vector<cv::Rect> small{{4, 6, 12, 14}, {20, 30, 14, 4}, {20, 30, 4, 16}, {27, 37, 6, 6}, {2, 50, 6, 6}};
    const std::vector<cv::Rect> wide{{20, 20, 40, 30},   {100, 30, 30, 40}, {110, 66, 60, 14},
                                     {300, 180, 50, 40}, {450, 10, 40, 60}, {480, 200, 24, 24}};
    std::vector<cv::Rect> hd;
    for (int i = 0; i < 10; ++i) hd.emplace_back(200 + 90 * (i % 5), 200 + 200 * (i / 5), 22 + 3 * i, 20 + i);
    // An L with a nail inside its box.
    hd.emplace_back(900, 470, 60, 14);
    hd.emplace_back(900, 470, 14, 60);
    hd.emplace_back(925, 495, 20, 20);
    const compare_case cases[] = {
        {"upright RGB", 40, 60, 40, 60, 0.f, false, small, 4},
        {"wide RGB, scale two", 512, 256, 128, 256, 0.f, false, wide, 5},
        {"wide NV12 1280 x 720", 1280, 720, 256, 256, 0.5f, true, hd, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::model_folder models;
        models.write("flow/nails.tflite", red_model(c.nw, c.nh, c.offset));
        const cv::Mat rgb = nails_picture(c.w, c.h, c.blobs, 3);
        const auto frame = vnt::test::camera_frame(rgb, c.yuv ? vnt::test::layout::nv12 : vnt::test::layout::rgb);
        auto before = copy_of(*frame), after = copy_of(*frame);
        features::reference::old_nails old;
        old.process(*before);
        nails_feature feature;
        feature.process_impl(*after);
        const auto* a = before->try_get_data<nails_segm_result>();
        const auto* b = after->try_get_data<nails_segm_result>();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(a->centroids.size(), c.components + 1);
        ASSERT_EQ(b->centroids.size(), a->centroids.size());
        ASSERT_EQ(b->nail_pixels.size(), a->nail_pixels.size());
        for (std::size_t l = 0; l < a->centroids.size(); ++l) {
            const float tolerance = c.yuv ? 0.5f : 1e-3f;
            EXPECT_NEAR(b->centroids[l].x, a->centroids[l].x, tolerance) << l;
            EXPECT_NEAR(b->centroids[l].y, a->centroids[l].y, tolerance) << l;
            if (c.yuv) {
                EXPECT_NEAR(double(b->nail_pixels[l].size()), double(a->nail_pixels[l].size()),
                            0.03 * double(a->nail_pixels[l].size()))
                    << l;
            } else {
                ASSERT_EQ(b->nail_pixels[l].size(), a->nail_pixels[l].size()) << l;
                for (std::size_t i = 0; i < a->nail_pixels[l].size(); ++i) {
                    EXPECT_EQ(b->nail_pixels[l][i].x, a->nail_pixels[l][i].x);
                    EXPECT_EQ(b->nail_pixels[l][i].y, a->nail_pixels[l][i].y);
                }
            }
        }
        if (!c.yuv) {
            EXPECT_EQ(b->data, a->data);
        }
        EXPECT_EQ(b->basis_transform, a->basis_transform);

        const auto& out_image = after->get_data<full_image_t>();
        EXPECT_EQ(out_image.has_data<yuv_image_t>(), c.yuv);
        const cv::Mat old_picture = nn::full_image_to_mat(before->get_data<full_image_t>());
        const cv::Mat new_picture = nn::full_image_to_mat(out_image);
        ASSERT_EQ(new_picture.size(), old_picture.size());
        cv::Mat difference;
        cv::absdiff(old_picture, new_picture, difference);
        // The nails changed the picture, in both.
        EXPECT_GT(cv::norm(old_picture, nn::full_image_to_mat(frame->get_data<full_image_t>()), cv::NORM_INF), 50.0);
        if (!c.yuv) {
            EXPECT_EQ(cv::norm(difference, cv::NORM_INF), 0.0);
            continue;
        }
        cv::Mat near(difference.size(), CV_8U, cv::Scalar(0));
        double inside = 0.0;
        int inside_count = 0;
        for (const auto& blob : c.blobs) {
            inside += cv::sum(difference(blob))[0] + cv::sum(difference(blob))[1] + cv::sum(difference(blob))[2];
            inside_count += 3 * blob.area();
            const cv::Rect grown(blob.x - 4, blob.y - 4, blob.width + 8, blob.height + 8);
            near(grown & cv::Rect(0, 0, c.w, c.h)).setTo(255);
        }
        EXPECT_LT(inside / inside_count, 3.0);
        difference.setTo(cv::Scalar::all(0), near);
        EXPECT_EQ(cv::norm(difference, cv::NORM_INF), 0.0);
    }
}

} // namespace
