// The row-by-row perspective warp of face acne's crop against cv::warpPerspective itself: the same
// bytes for every channel count, both interpolations, crops reaching past the frame's edges, sizes
// whose rows end inside a column block, and the transformations the feature makes of a face; the
// source positions computed with AVX and without.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/face/face_acne_warp.hpp"
#include "vnt/test/noise_image.hpp"

namespace {

using vnt::features::perspective_rows;

// The number of bytes that differ from cv::warpPerspective.
std::size_t differences(const cv::Mat& src, const cv::Matx33f& m, bool linear, cv::Size size, uint8_t fill) {
    cv::Mat expected(size, src.type());
    cv::warpPerspective(src, expected, m, size, linear ? cv::INTER_LINEAR : cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                        cv::Scalar::all(fill));
    const perspective_rows rows(m, linear, size.width, size.height);
    const int bytes = perspective_rows::pixel_bytes(src.channels());
    cv::Mat actual(size, CV_8UC(bytes), cv::Scalar::all(7));
    for (int y = 0; y < size.height; ++y) rows.sample(src, y, fill, actual.ptr<uint8_t>(y));
    std::size_t differing = 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            for (int c = 0; c < bytes; ++c) {
                const int want = c < src.channels() ? expected.ptr<uint8_t>(y)[x * src.channels() + c] : 0;
                differing += actual.ptr<uint8_t>(y)[x * bytes + c] != want;
            }
    return differing;
}

// Source to destination: the face's eye and mouth corners onto fixed places, as the feature maps
// them, here from a frame of `frame` pixels into a 1280 x 720 crop.
cv::Matx33f face_crop(float scale, float turn, cv::Point2f centre, float tilt) {
    const cv::Point2f layout[4] = {{273, 460}, {272, 243}, {442, 407}, {439, 286}};
    const float c = std::cos(turn), s = std::sin(turn);
    cv::Point2f source[4];
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f d = (layout[i] - cv::Point2f(350, 350)) * (1.0f / scale);
        // A head turned a little: the far side foreshortened.
        const float squeeze = 1.0f + tilt * d.y / 200.0f;
        source[i] = centre + cv::Point2f(c * d.x - s * d.y, s * d.x + c * d.y) * squeeze;
    }
    const cv::Mat p = cv::getPerspectiveTransform(source, layout, cv::DECOMP_LU);
    cv::Matx33f m;
    for (int i = 0; i < 9; ++i) m.val[i] = float(p.at<double>(i / 3, i % 3));
    return m;
}

TEST(face_acne_warp, rows_equal_cv_warp_perspective) {
    struct warp_case {
        const char* name;
        cv::Matx33f m;
        cv::Size source, size;
    };
    const std::vector<warp_case> cases = {
        {"enlarged face", face_crop(2.2f, 1.5708f, {960, 540}, 0.0f), {1920, 1080}, {1280, 720}},
        {"shrunk face", face_crop(0.6f, 1.4f, {900, 500}, 0.15f), {1920, 1080}, {1280, 720}},
        {"face at the corner", face_crop(1.6f, 1.7f, {60, 40}, -0.2f), {1920, 1080}, {1280, 720}},
        {"face at the far edge", face_crop(1.3f, 1.5f, {1900, 1070}, 0.1f), {1920, 1080}, {1280, 720}},
        {"strong perspective",
         cv::Matx33f(0.9f, 0.05f, -300, -0.05f, 0.9f, -100, 0.0004f, 0.0002f, 1),
         {640, 480},
         {300, 200}},
        {"blocks cut short", cv::Matx33f(1.7f, 0.2f, 3, -0.1f, 1.9f, -5, 0.0003f, -0.0001f, 1), {64, 48}, {101, 37}},
        {"narrow", cv::Matx33f(3.1f, 0.3f, -2, 0.2f, 2.9f, 1, 0.001f, 0.002f, 1), {20, 30}, {13, 70}},
        {"one row", cv::Matx33f(2, 0, 0.5f, 0, 2, 0.25f, 0.0001f, 0, 1), {40, 1}, {90, 3}},
    };
    int index = 0;
    for (const bool avx : {true, false}) {
        const bool before = perspective_rows::allow_avx(avx);
        for (const auto& c : cases) {
            for (const int channels : {1, 2, 3, 4}) {
                const cv::Mat src =
                    vnt::test::noise_image(c.source.width, c.source.height, channels, unsigned(++index));
                for (const bool linear : {true, false})
                    for (const int fill : {0, 128})
                        EXPECT_EQ(differences(src, c.m, linear, c.size, uint8_t(fill)), 0u)
                            << c.name << ", " << channels << " channels, " << (linear ? "linear" : "nearest")
                            << ", fill " << fill << (avx ? "" : ", without AVX");
            }
        }
        perspective_rows::allow_avx(before);
    }
}

// Transformations of every kind the random face poses give, on the feature's sizes.
TEST(face_acne_warp, rows_equal_cv_warp_perspective_over_random_faces) {
    std::mt19937 random(44);
    std::uniform_real_distribution<float> scale(0.4f, 3.0f), turn(1.2f, 1.9f), x(-100, 2020), y(-100, 1180),
        tilt(-0.3f, 0.3f);
    const cv::Mat rgb = vnt::test::noise_image(1920, 1080, 3, 1), luma = vnt::test::noise_image(1920, 1080, 1, 2),
                  chroma = vnt::test::noise_image(960, 540, 2, 3);
    for (int i = 0; i < 6; ++i) {
        const cv::Matx33f m = face_crop(scale(random), turn(random), {x(random), y(random)}, tilt(random));
        EXPECT_EQ(differences(rgb, m, true, {1280, 720}, 0), 0u) << i;
        EXPECT_EQ(differences(luma, m, i % 2 == 0, {1280, 720}, 0), 0u) << i;
        const cv::Matx33f half = m * cv::Matx33f(2, 0, 0.5f, 0, 2, 0.5f, 0, 0, 1);
        EXPECT_EQ(differences(chroma, half, true, {1280, 720}, 128), 0u) << i;
    }
}

} // namespace
