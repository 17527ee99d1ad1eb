// Face match and the skin sampler on real faces (Debian's stills with their committed 68
// landmarks): the five face points of grace_hopper land on the alignment template, the crop that the
// feature feeds its network is the picture warped through that similarity (read back through a
// generated network that copies its input to its output), and the skin colour of astronaut under a
// mask drawn from its face outline lies inside the outline's colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <vnt/tflite/testing/model_builder.hpp>

#include "network_test_helpers.hpp"
#include "vnt/recognizer/internal/features/face/face_attributes_colors.hpp"
#include "vnt/recognizer/internal/features/face/face_match.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/face_data.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
namespace fa = vnt::features::face_alignment;

std::vector<float> landmarks_of(const test::face_still& still) {
    return std::vector<float>(still.landmarks.begin(), still.landmarks.end());
}

// 112 x 112 x 3 in, the same out (a 1 x 1 identity convolution).
std::vector<uint8_t> copy_model() {
    tfl::test::model_builder b;
    const int in = b.input({1, 112, 112, 3});
    b.output(b.conv_2d(in, b.constant({3, 1, 1, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1}), b.constant({3}, {0, 0, 0})));
    return b.finish();
}

TEST(face_match_on_a_real_face, the_crop_is_the_picture_warped_onto_the_template) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const std::vector<float> landmarks = landmarks_of(still);
    const cv::Mat src = fa::face_points(landmarks);
    const cv::Mat t = fa::estimate_similarity(src, [] {
        cv::Mat m(5, 2, CV_32F);
        for (int i = 0; i < 5; ++i) {
            m.at<float>(i, 0) = fa::alignment_template()[std::size_t(i)].x;
            m.at<float>(i, 1) = fa::alignment_template()[std::size_t(i)].y;
        }
        return m;
    }());
    double squares = 0;
    for (int i = 0; i < 5; ++i) {
        const float x = src.at<float>(i, 0), y = src.at<float>(i, 1);
        const float mx = t.at<float>(0, 0) * x + t.at<float>(0, 1) * y + t.at<float>(0, 2);
        const float my = t.at<float>(1, 0) * x + t.at<float>(1, 1) * y + t.at<float>(1, 2);
        const auto& target = fa::alignment_template()[std::size_t(i)];
        squares += double(mx - target.x) * (mx - target.x) + double(my - target.y) * (my - target.y);
    }
    EXPECT_LE(std::sqrt(squares / 5), 4.0) << "RMS distance to the template, input pixels";

    test::model_folder models;
    models.write("flow/face_match.tflite", copy_model());
    face_match<nn::tflite_runner> feature;
    auto frame = test::rgb_frame(still.width, still.height, still.rgb);
    frx_recognition_result r;
    r.basis_transform = frame->get_data<full_image_t>().image_basis();
    r.faces[0].landmarks = landmarks;
    frame->add_new_data<frx_recognition_result>(std::move(r));
    feature.process_impl(*frame);
    frame_data none;
    feature.postprocess_impl(*frame, none);
    const auto& e = frame->get_data<frx_recognition_result>().faces[0].embeddings;
    ASSERT_EQ(e.size(), 112u * 112u * 3u);

    const cv::Mat picture(still.height, still.width, CV_8UC3, const_cast<uint8_t*>(still.rgb.data()));
    // The engine's warps put pixel centres at +0.5 (OpenCV's at the integers) and take the nearest
    // pixel when they shrink.
    cv::Matx23f m(t.at<float>(0, 0), t.at<float>(0, 1), t.at<float>(0, 2), t.at<float>(1, 0), t.at<float>(1, 1),
                  t.at<float>(1, 2));
    m(0, 2) += (m(0, 0) + m(0, 1) - 1.f) / 2.f;
    m(1, 2) += (m(1, 0) + m(1, 1) - 1.f) / 2.f;
    const float s2 = m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0);
    ASSERT_LT(s2, 1.f) << "the crop shrinks the face";
    cv::Mat direct;
    cv::warpAffine(picture, direct, m, cv::Size(112, 112), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    std::vector<float> expected(e.size());
    double z = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = float(direct.data[i]) / 127.5f - 1.f;
        z += double(expected[i]) * expected[i];
    }
    const float length = float(std::sqrt(z));
    int beyond = 0;
    float worst = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const float levels = std::abs(e[i] * length - expected[i]) * 127.5f;
        worst = std::max(worst, levels);
        beyond += levels > 2.f;
    }
    // The nearest pixel of a coordinate on a pixel boundary can differ with the rounding of the
    // composed transformation: a handful of values; a shifted, turned or mirrored crop moves every edge.
    EXPECT_LE(beyond, int(e.size() / 1000)) << "largest difference " << worst << " levels";
}

TEST(skin_colour_on_a_real_face, lies_inside_the_colours_of_the_face_outline) {
    VNT_FACE_STILL_OR_SKIP(still, "astronaut");
    const auto l = landmarks_of(still);
    const auto polygon = [&l](std::vector<int> indices) {
        std::vector<cv::Point> p;
        for (const int k : indices) p.emplace_back(int(l[std::size_t(2 * k)]), int(l[std::size_t(2 * k + 1)]));
        return p;
    };
    std::vector<int> outline;
    for (int k = 0; k <= 16; ++k) outline.push_back(k);
    for (int k = 26; k >= 17; --k) outline.push_back(k);
    cv::Mat mask(still.height, still.width, CV_8U, cv::Scalar(0));
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon(outline)}, 255);
    for (const auto& cut : {std::vector<int>{36, 37, 38, 39, 40, 41}, std::vector<int>{42, 43, 44, 45, 46, 47},
                            std::vector<int>{48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59}})
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon(cut)}, 0);
    const cv::Mat rgb(still.height, still.width, CV_8UC3, const_cast<uint8_t*>(still.rgb.data()));
    const rgb_color skin = sample_skin_color(rgb, mask);
    EXPECT_GT(skin.r, skin.g);
    EXPECT_GT(skin.g, skin.b);
    std::vector<uint8_t> channels[3];
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (mask.at<uint8_t>(y, x) > 127)
                for (int c = 0; c < 3; ++c) channels[c].push_back(rgb.at<cv::Vec3b>(y, x)[c]);
    const uint8_t values[3] = {skin.r, skin.g, skin.b};
    for (int c = 0; c < 3; ++c) {
        auto& v = channels[c];
        ASSERT_GT(v.size(), 1000u);
        std::sort(v.begin(), v.end());
        EXPECT_GE(values[c], v[v.size() * 5 / 100]) << "channel " << c;
        EXPECT_LE(values[c], v[v.size() * 95 / 100]) << "channel " << c;
    }
}

} // namespace
