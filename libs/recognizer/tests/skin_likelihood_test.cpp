// Skin likelihood (map size, peak at the skin chroma, mask weights, degenerate models) and the
// eye-region colour filter.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/face/skin_likelihood.hpp"

namespace {

using vnt::features::preproc_result;

// The order is left, right, top, bottom, not x, y, width, height. Callers pass x + width as the
// right edge, so right minus left is the box width.
preproc_result with_box(int left, int right, int top, int bottom) {
    preproc_result record;
    record.face_box = {left, right, top, bottom};
    return record;
}

// Skin colours around `base` with a little noise in every channel.
void paint_skin(cv::Mat& image, cv::Rect where, cv::Vec3b base, unsigned seed) {
    // The fixed seed gives the same pixels on each run, and a different seed per call keeps the
    // patches from sharing one noise pattern.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-14, 14);
    // Noise is drawn separately for each channel, so chroma varies as well as lightness and the
    // skin model gets a real spread. The base colours used here stay within 21 to 249 after the
    // noise, so clamping does not shift their means.
    for (int y = where.y; y < where.y + where.height; ++y)
        for (int x = where.x; x < where.x + where.width; ++x)
            for (int c = 0; c < 3; ++c) image.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uint8_t>(base[c] + noise(rng));
}

// A 1 x 1 image goes through the same 8-bit conversion as a full one, so the result is on OpenCV's
// 8-bit scale, where lightness runs from 0 to 255 and not to 100.
float lab_lightness(cv::Vec3b rgb) {
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(rgb[0], rgb[1], rgb[2])), lab;
    cv::cvtColor(px, lab, cv::COLOR_RGB2Lab);
    return lab.at<cv::Vec3b>(0, 0)[0];
}

bool all_finite_in_unit_range(const cv::Mat& map) {
    for (int y = 0; y < map.rows; ++y)
        for (int x = 0; x < map.cols; ++x) {
            const float v = map.at<float>(y, x);
            // The finite check is needed for NaN, for which both range comparisons are false and
            // which would otherwise pass.
            if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return false;
        }
    return true;
}

const cv::Vec3b skin{205, 150, 125};

TEST(skin_likelihood, map_size_follows_the_face_box_width) {
    struct row {
        int width, height, box_width;
        cv::Size expected;
    };
    // Boxes up to 100 pixels wide leave the map at image size; wider ones shrink it by 100 /
    // width. Width 101 gives 1000 * 100 / 101 = 990 and 500 * 100 / 101 = 495, width 200 halves
    // both sides, and width 40 shows that a small face does not enlarge the map.
    for (const row& r : std::vector<row>{{1000, 500, 100, {1000, 500}},
                                         {1000, 500, 101, {990, 495}},
                                         {1280, 720, 200, {640, 360}},
                                         {640, 480, 40, {640, 480}}}) {
        cv::Mat image(r.height, r.width, CV_8UC3, cv::Scalar(128, 128, 128));
        const cv::Rect box(100, 50, r.box_width, r.box_width);
        paint_skin(image, box, skin, 1);
        cv::Mat mask = cv::Mat::zeros(image.size(), CV_32F);
        mask(box).setTo(1.0f);
        auto record = with_box(box.x, box.x + box.width, box.y, box.y + box.height);
        const cv::Mat map = vnt::features::skin_likelihood(image, mask, record);
        EXPECT_EQ(map.size(), r.expected) << r.box_width;
        EXPECT_EQ(map.type(), CV_32F);
        EXPECT_TRUE(all_finite_in_unit_range(map));
        // The call also writes to the record it is given, so the lightness is read from there
        // after the map is made.
        EXPECT_GT(record.mean_lightness, 100.0f);
    }
}

TEST(skin_likelihood, high_at_the_skin_chroma_everywhere_low_elsewhere) {
    cv::Mat image(400, 600, CV_8UC3, cv::Scalar(128, 128, 128));
    // The box is exactly 100 pixels wide, so the map keeps the image size and the probes below can
    // use image coordinates.
    const cv::Rect box(20, 20, 100, 120);
    paint_skin(image, box, skin, 2);
    // Outside the face box: the noiseless skin colour, a blue and a green patch.
    image(cv::Rect(300, 50, 60, 60)).setTo(cv::Scalar(skin[0], skin[1], skin[2]));
    image(cv::Rect(300, 200, 60, 60)).setTo(cv::Scalar(40, 60, 200));
    image(cv::Rect(450, 200, 60, 60)).setTo(cv::Scalar(60, 190, 70));
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_32F);
    mask(box).setTo(1.0f);
    auto record = with_box(box.x, box.x + box.width, box.y, box.y + box.height);
    const cv::Mat map = vnt::features::skin_likelihood(image, mask, record);
    ASSERT_EQ(map.size(), image.size());
    // Indices are row then column: (80, 330) is the centre of the skin patch, (230, 330) of the
    // blue one and (230, 480) of the green one, far from the patch edges.
    EXPECT_GT(map.at<float>(80, 330), 0.97f);
    EXPECT_LT(map.at<float>(230, 330), 0.01f);
    EXPECT_LT(map.at<float>(230, 480), 0.01f);
    double max_value = 0.0;
    cv::minMaxLoc(map, nullptr, &max_value);
    EXPECT_LE(max_value, 1.0);
    // The noise is centred on 0, so the mean over the box stays close to the lightness of the
    // plain colour; the margin of 2 covers what the noise leaves.
    EXPECT_NEAR(record.mean_lightness, lab_lightness(skin), 2.0f);
}

TEST(skin_likelihood, mean_lightness_is_weighted_by_the_face_mask) {
    const cv::Vec3b dark{70, 45, 35}, light{235, 220, 210};
    cv::Mat image(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    paint_skin(image, cv::Rect(20, 20, 40, 80), dark, 3);
    paint_skin(image, cv::Rect(60, 20, 40, 80), light, 4);
    // The exact lightness means of the two halves, from the painted pixels.
    cv::Mat lab;
    cv::cvtColor(image, lab, cv::COLOR_RGB2Lab);
    std::vector<cv::Mat> channels;
    cv::split(lab, channels);
    const double l_dark = cv::mean(channels[0](cv::Rect(20, 20, 40, 80)))[0];
    const double l_light = cv::mean(channels[0](cv::Rect(60, 20, 40, 80)))[0];
    struct row {
        float light_weight;
        double expected;
    };
    // Both halves have 40 x 80 pixels, so their areas cancel and only the mask weights remain: at
    // 0.5 the mean is (dark + 0.5 * light) / (1 + 0.5). Weight 0 must leave the light half out
    // altogether.
    for (const row& r :
         std::vector<row>{{0.0f, l_dark}, {0.5f, (l_dark + 0.5 * l_light) / 1.5}, {1.0f, (l_dark + l_light) / 2}}) {
        cv::Mat mask = cv::Mat::zeros(image.size(), CV_32F);
        mask(cv::Rect(20, 20, 40, 80)).setTo(1.0f);
        mask(cv::Rect(60, 20, 40, 80)).setTo(r.light_weight);
        mask(cv::Rect(150, 150, 40, 40)).setTo(1.0f); // outside the face box: ignored
        // The box spans both halves exactly and is 80 pixels wide, below the width at which the
        // map shrinks, so no resampling blurs the means.
        auto record = with_box(20, 100, 20, 100);
        vnt::features::skin_likelihood(image, mask, record);
        EXPECT_NEAR(record.mean_lightness, r.expected, 1e-3) << r.light_weight;
    }
}

TEST(skin_likelihood, degenerate_models_give_an_all_zero_map) {
    struct row {
        const char* name;
        bool one_colour, two_colours, empty_mask;
        bool lightness_zero;
    };
    // With no weight, or a box of no width, there is no mean to take and the lightness becomes 0.
    // With one colour the mean is still valid and is kept; only the chroma has no spread to build
    // a model from.
    for (const row& r : std::vector<row>{{"zero weight", false, false, true, true},
                                         {"one colour", true, false, false, false},
                                         {"empty box", false, false, false, true}}) {
        cv::Mat image(120, 160, CV_8UC3, cv::Scalar(90, 200, 40));
        if (!r.one_colour)
            paint_skin(image, cv::Rect(10, 10, 80, 80), skin, 5);
        else
            image(cv::Rect(10, 10, 80, 80)).setTo(cv::Scalar(skin[0], skin[1], skin[2]));
        cv::Mat mask = cv::Mat::zeros(image.size(), CV_32F);
        if (!r.empty_mask) mask(cv::Rect(10, 10, 80, 80)).setTo(1.0f);
        // The row is picked by its name, so renaming "empty box" changes what it tests. That box
        // has left equal to right, at 300, past the 160 pixel wide image.
        auto record = std::string(r.name) == "empty box" ? with_box(300, 300, 10, 90) : with_box(10, 90, 10, 90);
        // A value that no row expects, so a call that returned early without writing the lightness
        // would be noticed.
        record.mean_lightness = 42.0f;
        const cv::Mat map = vnt::features::skin_likelihood(image, mask, record);
        ASSERT_EQ(map.size(), image.size()) << r.name;
        EXPECT_EQ(cv::countNonZero(map), 0) << r.name;
        if (r.lightness_zero)
            EXPECT_EQ(record.mean_lightness, 0.0f) << r.name;
        else
            EXPECT_NEAR(record.mean_lightness, lab_lightness(skin), 0.5f) << r.name;
    }
    // Two colours only: the chroma lies on a line (|rho| = 1 up to rounding); never a NaN.
    cv::Mat image(120, 160, CV_8UC3, cv::Scalar(90, 200, 40));
    image(cv::Rect(10, 10, 40, 80)).setTo(cv::Scalar(200, 150, 120));
    image(cv::Rect(50, 10, 40, 80)).setTo(cv::Scalar(170, 110, 90));
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_32F);
    mask(cv::Rect(10, 10, 80, 80)).setTo(1.0f);
    auto record = with_box(10, 90, 10, 90);
    // Only the range is checked: rounding decides whether the correlation lands on 1 or just below
    // it, so the map itself is not fixed here.
    EXPECT_TRUE(all_finite_in_unit_range(vnt::features::skin_likelihood(image, mask, record)));
}

TEST(filter_eye_region, brightens_and_saturates_into_rgba) {
    cv::Mat crop(30, 50, CV_8UC3);
    paint_skin(crop, cv::Rect(0, 0, 50, 30), skin, 6);
    // The view keeps the row step of the 50 pixel wide crop while being 41 wide, so code that
    // walked it as one block would read pixels outside it.
    const cv::Mat view = crop(cv::Rect(5, 3, 41, 17)); // not continuous
    const cv::Mat out = vnt::features::filter_eye_region(view.clone());
    ASSERT_EQ(out.size(), view.size());
    ASSERT_EQ(out.type(), CV_8UC4);
    std::vector<cv::Mat> channels;
    cv::split(out, channels);
    // The comparison marks alpha bytes that differ from 255, so a count of 0 means the whole
    // output is opaque.
    EXPECT_EQ(cv::countNonZero(channels[3] != 255), 0);
    const cv::Scalar before = cv::mean(view), after = cv::mean(out);
    for (int c = 0; c < 3; ++c) EXPECT_GT(after[c], before[c] + 10) << c;
    // Saturation grows: the spread between the channels widens.
    EXPECT_GT(after[0] - after[2], before[0] - before[2]);
    // The clone passed above is continuous and this view is not; identical output shows that the
    // row step is respected.
    const cv::Mat direct = vnt::features::filter_eye_region(view);
    EXPECT_EQ(cv::norm(direct, out, cv::NORM_INF), 0.0);
    EXPECT_TRUE(vnt::features::filter_eye_region(cv::Mat()).empty());
}

} // namespace
