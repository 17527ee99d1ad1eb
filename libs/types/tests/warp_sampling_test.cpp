// Our affine warp against cv::warpAffine itself: the same bytes for every channel count, both
// interpolations, fill values, crops reaching past each edge of the source, turns, mirrors, scales
// up and down, odd sizes, sources and destinations inside larger matrices, and random crops of a
// face as the landmark networks take them; what it does not cover goes to OpenCV.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/types/warp.hpp"
#include "vnt/test/noise_image.hpp"
#include "vnt/types/warp_sampling.hpp"

namespace {

cv::Mat reference(const cv::Mat& src, const cv::Matx23f& m, bool linear, cv::Size size, uint8_t fill) {
    cv::Mat expected(size, src.type());
    cv::warpAffine(src, expected, m, size, linear ? cv::INTER_LINEAR : cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                   cv::Scalar::all(fill));
    return expected;
}

std::size_t bytes_differing(const cv::Mat& a, const cv::Mat& b) {
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.type(), b.type());
    std::size_t differing = 0;
    const std::size_t row_bytes = std::size_t(a.cols) * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        for (std::size_t k = 0; k < row_bytes; ++k) differing += a.ptr<uint8_t>(y)[k] != b.ptr<uint8_t>(y)[k];
    return differing;
}

// The bytes in which warp_affine_constant differs from cv::warpAffine; it must take the case.
std::size_t differences(const cv::Mat& src, const cv::Matx23f& m, bool linear, cv::Size size, uint8_t fill) {
    cv::Mat actual(size, src.type(), cv::Scalar::all(7));
    EXPECT_TRUE(vnt::warp_affine_constant(src, actual, m, linear, fill));
    return bytes_differing(actual, reference(src, m, linear, size, fill));
}

// Source to destination: a turn by `angle` and a scale about the source point `centre`, which lands
// at the destination's middle; `mirrored` flips x.
cv::Matx23f crop(cv::Point2f centre, float angle, float scale, cv::Size size, bool mirrored = false) {
    const float c = std::cos(angle) * scale, s = std::sin(angle) * scale, f = mirrored ? -1.f : 1.f;
    const cv::Point2f middle(float(size.width) / 2.f, float(size.height) / 2.f);
    return {f * c, f * s, middle.x - f * (c * centre.x + s * centre.y),
            -s,    c,     middle.y - (-s * centre.x + c * centre.y)};
}

struct warp_case {
    const char* name;
    cv::Matx23f m;
    cv::Size source, size;
};

const std::vector<warp_case>& cases() {
    static const std::vector<warp_case> table = {
        {"enlarged, turned", crop({320, 240}, 0.3f, 2.7f, {192, 192}), {640, 480}, {192, 192}},
        {"shrunk, turned", crop({300, 200}, -0.45f, 0.37f, {192, 192}), {640, 480}, {192, 192}},
        {"mirrored", crop({200, 260}, 0.2f, 1.6f, {48, 48}, true), {640, 480}, {48, 48}},
        {"past the left and top", crop({5, 3}, 0.1f, 1.3f, {60, 60}), {640, 480}, {60, 60}},
        {"past the right and bottom", crop({636, 478}, -0.2f, 1.3f, {60, 60}), {640, 480}, {60, 60}},
        {"past every edge", crop({20, 15}, 0.7f, 0.9f, {61, 47}), {40, 30}, {61, 47}},
        {"wholly outside", crop({-100, 50}, 0.0f, 2.0f, {33, 21}), {64, 48}, {33, 21}},
        {"whole-pixel positions", cv::Matx23f(2, 0, 4, 0, 2, -6), {64, 48}, {101, 77}},
        {"quarter turn", cv::Matx23f(0, 1.5f, 3.25f, -1.5f, 0, 80.5f), {64, 48}, {90, 99}},
        {"sheared", cv::Matx23f(1.7f, 0.6f, -9, -0.3f, 2.1f, 4), {57, 43}, {111, 95}},
        {"odd sizes, small shrink", cv::Matx23f(0.97f, 0.01f, 0.3f, -0.02f, 0.96f, 0.7f), {37, 29}, {35, 31}},
        {"wider than a column block", crop({500, 120}, 0.05f, 1.25f, {1100, 37}), {1024, 240}, {1100, 37}},
        {"one pixel source", cv::Matx23f(3, 0, 1, 0, 3, 1), {1, 1}, {7, 5}},
        {"one row source", cv::Matx23f(2.5f, 0.1f, 0, 0, 2.5f, 0.5f), {40, 1}, {90, 6}},
        {"one column destination", crop({20, 20}, 0.4f, 1.1f, {1, 23}), {40, 40}, {1, 23}},
        {"degenerate", cv::Matx23f(0, 0, 5, 0, 0, 5), {16, 16}, {9, 9}},
    };
    return table;
}

TEST(warp_affine_constant, equals_cv_warp_affine) {
    unsigned seed = 0;
    for (const auto& c : cases())
        for (const int channels : {1, 2, 3, 4}) {
            const cv::Mat src = vnt::test::noise_image(c.source.width, c.source.height, channels, ++seed);
            for (const bool linear : {true, false})
                for (const int fill : {0, 128, 255})
                    EXPECT_EQ(differences(src, c.m, linear, c.size, uint8_t(fill)), 0u)
                        << c.name << ", " << channels << " channels, " << (linear ? "linear" : "nearest") << ", fill "
                        << fill;
        }
}

// A source and a destination that are parts of larger matrices (rows longer than their pixels).
TEST(warp_affine_constant, equals_cv_warp_affine_inside_larger_matrices) {
    for (const int channels : {1, 3, 4}) {
        const cv::Mat frame = vnt::test::noise_image(300, 200, channels, 40 + unsigned(channels));
        const cv::Mat src = frame(cv::Rect(17, 9, 211, 157));
        const cv::Matx23f m = crop({100, 80}, 0.6f, 1.9f, {70, 50});
        for (const bool linear : {true, false}) {
            cv::Mat canvas(80, 90, src.type(), cv::Scalar::all(3));
            cv::Mat actual = canvas(cv::Rect(11, 13, 70, 50));
            ASSERT_TRUE(vnt::warp_affine_constant(src, actual, m, linear, 9));
            EXPECT_EQ(bytes_differing(actual, reference(src, m, linear, {70, 50}, 9)), 0u) << channels << linear;
            EXPECT_EQ(cv::countNonZero(canvas.reshape(1).row(0) != 3), 0) << "outside the destination";
        }
    }
}

// The landmark networks' crops of a tracked face: RGB(A) frames and the luma and chroma planes of a
// YUV frame, the crop turned by the face's roll, scaled from the face's size onto the network's,
// mirrored for the second eye.
TEST(warp_affine_constant, equals_cv_warp_affine_over_random_face_crops) {
    std::mt19937 random(40);
    std::uniform_real_distribution<float> x(-60, 1340), y(-60, 780), roll(-0.8f, 0.8f), face(40, 900);
    const cv::Mat rgb = vnt::test::noise_image(1280, 720, 3, 1), rgba = vnt::test::noise_image(1280, 720, 4, 2),
                  luma = vnt::test::noise_image(1280, 720, 1, 3), chroma = vnt::test::noise_image(640, 360, 2, 4);
    const cv::Size sizes[] = {{192, 192}, {48, 48}, {60, 60}};
    for (int i = 0; i < 24; ++i) {
        const cv::Size size = sizes[i % 3];
        const cv::Matx23f m =
            crop({x(random), y(random)}, roll(random), float(size.width) / face(random), size, i % 4 == 1);
        const bool linear = i % 2 == 0;
        EXPECT_EQ(differences(rgb, m, linear, size, 0), 0u) << i;
        EXPECT_EQ(differences(rgba, m, linear, size, 0), 0u) << i;
        EXPECT_EQ(differences(luma, m, linear, size, 0), 0u) << i;
        const cv::Matx23f half(m(0, 0) * 2, m(0, 1) * 2, m(0, 2) + (m(0, 0) + m(0, 1)) / 2, m(1, 0) * 2, m(1, 1) * 2,
                               m(1, 2) + (m(1, 0) + m(1, 1)) / 2);
        const cv::Size chroma_size((size.width + 1) / 2, (size.height + 1) / 2);
        EXPECT_EQ(differences(chroma, half, linear, chroma_size, 128), 0u) << i;
    }
}

// What it leaves to OpenCV: other depths and channel counts, huge sources, overlapping buffers,
// empty sources and positions too far out.
TEST(warp_affine_constant, declines_what_it_does_not_cover) {
    const cv::Matx23f m = crop({10, 10}, 0.2f, 1.5f, {16, 16});
    cv::Mat dst(16, 16, CV_8UC3, cv::Scalar::all(5));
    const auto declines = [&](const cv::Mat& src, cv::Mat& out, const cv::Matx23f& matrix) {
        const cv::Mat before = out.clone();
        const bool taken = vnt::warp_affine_constant(src, out, matrix, true, 0);
        return !taken && bytes_differing(before, out) == 0;
    };
    cv::Mat floats(16, 16, CV_32FC3, cv::Scalar::all(1)), floats_dst(16, 16, CV_32FC3);
    EXPECT_TRUE(declines(floats, floats_dst, m)) << "float";
    cv::Mat five(16, 16, CV_8UC(5)), five_dst(16, 16, CV_8UC(5));
    std::memset(five.data, 1, five.total() * five.elemSize());
    std::memset(five_dst.data, 2, five_dst.total() * five_dst.elemSize());
    EXPECT_TRUE(declines(five, five_dst, m)) << "five channels";
    EXPECT_TRUE(declines(cv::Mat(16, 16, CV_8UC1, cv::Scalar(1)), dst, m)) << "other type";
    EXPECT_TRUE(declines(cv::Mat(1, 40000, CV_8UC3, cv::Scalar::all(1)), dst, m)) << "huge source";
    EXPECT_TRUE(declines(cv::Mat(), dst, m)) << "empty source";
    cv::Mat shared = vnt::test::noise_image(40, 40, 3, 5);
    cv::Mat inside = shared(cv::Rect(4, 4, 16, 16));
    EXPECT_TRUE(declines(shared, inside, m)) << "overlapping";
    EXPECT_TRUE(declines(vnt::test::noise_image(16, 16, 3, 6), dst, cv::Matx23f(1e-7f, 0, 0, 0, 1e-7f, 0)))
        << "far positions";
    EXPECT_TRUE(declines(vnt::test::noise_image(16, 16, 3, 7), dst, cv::Matx23f(NAN, 0, 0, 0, 1, 0))) << "not a number";
}

// vnt::transform on the tracker's kind of transformation: ours where it covers the case, OpenCV's
// elsewhere, the same bytes as OpenCV's warp of the matrix opencv_warp_of gives either way.
TEST(warp_affine_constant, transform_gives_the_bytes_of_opencv) {
    using vnt::transformation;
    std::mt19937 random(41);
    std::uniform_real_distribution<float> angle(-0.7f, 0.7f), scale(0.15f, 3.0f), shift(-200, 900);
    for (const int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4, CV_32FC3}) {
        const cv::Mat src = vnt::test::noise_image(640, 480, CV_MAT_CN(type), unsigned(type));
        cv::Mat source;
        src.convertTo(source, CV_MAT_DEPTH(type));
        for (int i = 0; i < 8; ++i) {
            const float a = angle(random), s = scale(random);
            const transformation t(std::array<float, 9>{s * std::cos(a), s * std::sin(a), shift(random),
                                                        -s * std::sin(a), s * std::cos(a), shift(random), 0, 0, 1});
            for (const int fill : {0, 128}) {
                cv::Mat actual(97, 101, type, cv::Scalar::all(1));
                vnt::transform(source, actual, t, uint8_t(fill), cv::BORDER_CONSTANT);
                const vnt::opencv_warp w = vnt::opencv_warp_of(t);
                cv::Mat expected(97, 101, type);
                cv::warpAffine(source, expected, w.matrix.get_minor<2, 3>(0, 0), expected.size(), w.interpolation,
                               cv::BORDER_CONSTANT, cv::Scalar::all(fill));
                EXPECT_EQ(bytes_differing(actual, expected), 0u) << "type " << type << " case " << i;
            }
        }
    }
}

} // namespace
