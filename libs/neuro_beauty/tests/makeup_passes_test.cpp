// The CPU passes of the neural makeup: smoothing, toning, eye, brow and lip passes, blush alpha,
// the CPU blends and the brightness and contrast estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/neuro_beauty/internal/makeup_passes.hpp"
#include "vnt/utils/logger.hpp"

namespace {

namespace passes = vnt::neuro_beauty_lib::passes;
using vnt::neuro_beauty_lib::blend_t;

// 68 landmarks with the chin (point 8) at (x8, y8) and the nose bridge (point 27) at (x27, y27).
std::vector<float> landmarks_with(float x8, float y8, float x27, float y27) {
    // Point p sits at elements 2p and 2p + 1, so point 8 is at 16 and 17, and point 27 at 54 and
    // 55.
    std::vector<float> l(136, 0.0f);
    l[16] = x8;
    l[17] = y8;
    l[54] = x27;
    l[55] = y27;
    return l;
}

// The fixed seed gives the same picture on every run, with bytes from 40 to 215. Width comes first
// here, while cv::Mat takes rows first.
cv::Mat noise_image(int w, int h, unsigned seed) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 40, 216);
    return m;
}

// Standard deviation of the grey detail finer than a blur of sigma 8.
double detail(const cv::Mat& rgb) {
    cv::Mat grey, base;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    // The conversion to float keeps the negative half of grey - base, which 8-bit subtraction
    // would clip to 0.
    grey.convertTo(grey, CV_32F);
    cv::GaussianBlur(grey, base, cv::Size(0, 0), 8.0);
    cv::Scalar mean, dev;
    cv::meanStdDev(grey - base, mean, dev);
    return dev[0];
}

int max_abs_diff(const cv::Mat& a, const cv::Mat& b) {
    double v = 0;
    cv::Mat d;
    cv::absdiff(a, b, d);
    // minMaxLoc takes one channel only, so the three channels are laid side by side first. The
    // result is the largest difference of any single channel.
    cv::minMaxLoc(d.reshape(1), nullptr, &v);
    return static_cast<int>(v);
}

TEST(makeup_passes, gaussian_kernel_is_normalised_and_symmetric) {
    // Radius 3 gives a side of 2 * 3 + 1 = 7 with the peak at (3, 3). The element pairs below
    // compare a point with its opposite through the centre and with its transpose.
    const cv::Mat k = passes::gaussian_kernel(2.0f, 3);
    ASSERT_EQ(k.rows, 7);
    ASSERT_EQ(k.cols, 7);
    EXPECT_NEAR(cv::sum(k)[0], 1.0, 1e-5);
    EXPECT_FLOAT_EQ(k.at<float>(0, 1), k.at<float>(6, 5));
    EXPECT_FLOAT_EQ(k.at<float>(1, 0), k.at<float>(0, 1));
    double max_v = 0;
    cv::Point at;
    cv::minMaxLoc(k, nullptr, &max_v, nullptr, &at);
    EXPECT_EQ(at, cv::Point(3, 3));
}

TEST(makeup_passes, smoothing_radius_from_chin_to_nose_distance) {
    struct radius_case {
        float dx, dy;
        int radius;
    };
    // 34.435 pixels is where the radius becomes 1; coordinates are truncated first.
    const radius_case cases[] = {{0, 0, 0},     {34, 0, 0},    {34, 5, 0}, {34, 6, 1},
                                 {35.9f, 0, 1}, {0, 68.9f, 1}, {0, 69, 2}, {300, 400, 14}};
    for (const auto& c : cases) {
        EXPECT_EQ(passes::skin_smooth_radius(landmarks_with(100 + c.dx, 100 + c.dy, 100, 100)), c.radius)
            << c.dx << ", " << c.dy;
    }
    // Ten floats do not reach point 27, so the function answers 0 and does not read past the end.
    EXPECT_EQ(passes::skin_smooth_radius(std::vector<float>(10, 0.0f)), 0);
}

// Ways for the smoothing to have no effect: landmarks 30 pixels or less apart give radius 0, and
// strength 0 cancels a filter of radius 5. Under a half mask the image is mixed with itself, and
// rounding both halves may move a byte by one, hence the tolerance of 1.
TEST(makeup_passes, smoothing_edges_keep_the_image) {
    const cv::Mat image = noise_image(64, 48, 7);
    const cv::Mat ones(image.size(), CV_32F, cv::Scalar(1.0f));
    const cv::Mat halves(image.size(), CV_32F, cv::Scalar(0.5f));
    struct edge_case {
        const char* name;
        std::vector<float> landmarks;
        float strength;
        const cv::Mat* mask;
        int tolerance;
    };
    const edge_case cases[] = {
        {"radius 0", landmarks_with(30, 30, 30, 60), 1.0f, &ones, 0},
        {"coincident landmarks", landmarks_with(30, 30, 30, 30), 1.0f, &ones, 0},
        {"radius 0 under a half mask re-rounds", landmarks_with(30, 30, 30, 60), 1.0f, &halves, 1},
        {"strength 0", landmarks_with(0, 0, 0, 200), 0.0f, &ones, 0},
    };
    for (const auto& c : cases) {
        const cv::Mat out = passes::process_skin_smooth(image, *c.mask, c.landmarks, c.strength);
        ASSERT_EQ(out.size(), image.size()) << c.name;
        ASSERT_EQ(out.type(), CV_8UC3) << c.name;
        EXPECT_LE(max_abs_diff(out, image), c.tolerance) << c.name;
        // Even with nothing to do the result is a separate image, so callers can write into it
        // without changing their input.
        EXPECT_NE(out.data, image.data) << c.name;
    }
}

TEST(makeup_passes, smoothing_filters_the_mask_only_and_matches_a_whole_image_filter) {
    // Detail between the two blur scales (noise blurred to a few pixels), which the smoothing removes.
    cv::Mat image = noise_image(160, 120, 11);
    cv::GaussianBlur(image, image, cv::Size(0, 0), 2.0);
    cv::Mat mask(image.size(), CV_32F, cv::Scalar(0.0f));
    cv::circle(mask, {60, 70}, 30, cv::Scalar(1.0f), cv::FILLED);
    // The ring at 0.6 adds partial weights, so the blend through the mask is tested as well as
    // full replacement.
    cv::circle(mask, {60, 70}, 40, cv::Scalar(0.6f), 4);
    mask.at<float>(10, 0) = 0.3f;                                 // reaches the image border: reflected neighbours
    // 200 / 34.435 = 5.8, cut to 5.
    const std::vector<float> lm = landmarks_with(80, 200, 80, 0); // d = 200, radius 5
    const float strength = 1.0f;
    const cv::Mat out = passes::process_skin_smooth(image, mask, lm, strength);

    // Reference: the whole image filtered, blended through the mask.
    const int radius = 5;
    // A wide Gaussian minus a narrow one, with sigmas of about 2.90 and 1.82 for d = 200. Both sum
    // to 1, so their difference sums to 0, and the 1 added at the centre makes the whole kernel
    // sum to 1. Flat areas keep their level while detail between the two scales is damped.
    cv::Mat k =
        (passes::gaussian_kernel(0.014520075f * 200, radius) - passes::gaussian_kernel(0.009115012f * 200, radius)) *
        strength;
    k.at<float>(radius, radius) += 1.0f;
    cv::Mat filtered;
    // The border mode has to match that of the smoothing, because the mask element at column 0
    // makes pixels outside the image count.
    cv::filter2D(image, filtered, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    cv::Mat expected = image.clone();
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const float m = mask.at<float>(y, x);
            cv::Vec3b& p = expected.at<cv::Vec3b>(y, x);
            p = filtered.at<cv::Vec3b>(y, x) * m + p * (1.0f - m);
        }
    // The smoothing filters separably: the square kernel's sums up to float rounding.
    EXPECT_LE(max_abs_diff(out, expected), 1);
    cv::Mat differs;
    cv::absdiff(out, expected, differs);
    // The count runs over channels but the limit over pixels: of the 57600 channel values, fewer
    // than 192 may be off by one.
    EXPECT_LT(cv::countNonZero(differs.reshape(1)), static_cast<int>(differs.total()) / 100);

    // Filtering the mask's bounding box gives the pixels of a whole-image filter: a mask reaching all
    // four corners with values too small to change a pixel makes the box the whole image.
    cv::Mat whole_mask = mask.clone();
    // 1e-30 is above 0, so these elements stretch the mask's bounding box, yet a byte times 1e-30
    // rounds to 0 and the pixels stay as they were. Three corners are enough to span the full
    // width and height, so the top-left one can stay 0.
    whole_mask.at<float>(image.rows - 1, image.cols - 1) = 1e-30f;
    whole_mask.at<float>(0, image.cols - 1) = 1e-30f;
    whole_mask.at<float>(image.rows - 1, 0) = 1e-30f;
    EXPECT_EQ(max_abs_diff(passes::process_skin_smooth(image, whole_mask, lm, strength), out), 0);

    // Outside the mask nothing changes; inside the detail drops.
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            if (mask.at<float>(y, x) == 0.0f) {
                ASSERT_EQ(out.at<cv::Vec3b>(y, x), image.at<cv::Vec3b>(y, x)) << x << "," << y;
            }
    // The farthest corner of this square is about 21 pixels from the circle's centre at (60, 70),
    // so it lies wholly where the mask is 1.
    const cv::Rect inner(45, 55, 30, 30);
    // Measured 0.80 of the input's detail.
    EXPECT_LT(detail(out(inner)), 0.9 * detail(image(inner)));
}

TEST(makeup_passes, smoothing_logs_its_filter_time_at_debug) {
    std::vector<std::string> lines;
    const auto consumer =
        std::make_shared<vnt::log_consumer_fn>([&](vnt::severity_level level, const char* tag, const char* record) {
            // Other records may pass through the same logger, so only debug records with this tag
            // are collected.
            if (level == vnt::severity_level::debug && std::string(tag) == "makeup") lines.emplace_back(record);
        });
    // The severity level is shared by the whole process. It is saved here and put back below so
    // that later tests log as before.
    const vnt::severity_level before = vnt::logger::get_severity_level();
    vnt::logger::set_severity_level(vnt::severity_level::debug);
    vnt::logger::add_consumer(consumer);
    const cv::Mat image = noise_image(32, 32, 3);
    passes::process_skin_smooth(image, cv::Mat(image.size(), CV_32F, cv::Scalar(1.0f)), landmarks_with(0, 0, 0, 100),
                                1.0f);
    // The consumer holds a reference to the local lines, so it has to be removed before the
    // function returns.
    vnt::logger::remove_consumer(consumer);
    vnt::logger::set_severity_level(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("smooth time "), std::string::npos);
    // The landmarks are 100 pixels apart, which gives radius 2, and the record carries that number
    // after a tab.
    EXPECT_NE(lines[0].find("\t2"), std::string::npos) << lines[0];
}

TEST(makeup_passes, smoothing_refuses_a_mask_of_another_size) {
    const cv::Mat image = noise_image(32, 32, 1);
    const cv::Mat mask(16, 16, CV_32F, cv::Scalar(1.0f));
    EXPECT_THROW(passes::process_skin_smooth(image, mask, landmarks_with(0, 0, 0, 100), 1.0f), std::invalid_argument);
    // Two floats are too few for the landmarks. skin_smooth_radius answers a short list with 0,
    // but the smoothing itself throws.
    EXPECT_THROW(passes::process_skin_smooth(image, cv::Mat(32, 32, CV_32F, cv::Scalar(1.0f)), {1, 2}, 1.0f),
                 std::invalid_argument);
}

TEST(makeup_passes, skin_tone_cases) {
    // Tone row: every entry (200, 100, 0).
    const cv::Mat row(1, 256, CV_8UC3, cv::Scalar(200, 100, 0));
    struct tone_case {
        const char* name;
        float mask, strength;
        cv::Vec3b in, out;
    };
    // The harmonic mean is cut to a byte, not rounded: 100 with 200 is 133.3 and gives 133, 50
    // with 100 is 66.7 and gives 66. For 0 with 0 the formula would divide by zero, so that case
    // expects a plain 0.
    const auto harmonic = [](float o, float t) { return static_cast<uchar>(2 * o * t / (o + t)); };
    const tone_case cases[] = {
        {"mask at 0.05 is left alone", 0.05f, 1.0f, {100, 50, 0}, {100, 50, 0}},
        {"strength 0", 1.0f, 0.0f, {100, 50, 0}, {100, 50, 0}},
        {"harmonic mean, both zero gives 0", 1.0f, 1.0f, {100, 50, 0}, {harmonic(100, 200), harmonic(50, 100), 0}},
        {"half strength",
         1.0f,
         0.5f,
         {100, 100, 100},
         {static_cast<uchar>(2.f * 100 * 200 * 0.5f / 300 + 50), 100, 50}},
    };
    // At half strength each byte is half the mean and half the old value: 100 toned with 200 is
    // 66.7 + 50, cut to 116; with 100 it stays 100; with 0 it is 0 + 50.
    for (const auto& c : cases) {
        cv::Mat image(2, 3, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2]));
        const cv::Mat mask(image.size(), CV_32F, cv::Scalar(c.mask));
        const cv::Mat out = passes::process_skin_tone(image, row, c.strength, mask);
        // Toning works in place and returns the same pixels, unlike the smoothing. A caller that
        // needs the old image must clone it first.
        EXPECT_EQ(out.data, image.data) << c.name;
        EXPECT_EQ(out.at<cv::Vec3b>(1, 2), c.out) << c.name;
    }
}

TEST(makeup_passes, skin_tone_changes_the_masked_pixels_only) {
    const cv::Mat row(1, 256, CV_8UC3, cv::Scalar(200, 100, 0));
    cv::Mat image = noise_image(40, 30, 4);
    const cv::Mat before = image.clone();
    // Outside the rectangle the mask is exactly at the limit of 0.05, which does not count as
    // skin.
    cv::Mat mask(image.size(), CV_32F, cv::Scalar(0.05f));
    mask(cv::Rect(10, 5, 7, 3)).setTo(1.0f);
    passes::process_skin_tone(image, row, 1.0f, mask);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const bool inside = mask.at<float>(y, x) > 0.05f;
            // Every toned pixel is sure to differ: the row's third channel is 0, which takes the
            // third byte to 0, while the noise starts at 40.
            EXPECT_EQ(image.at<cv::Vec3b>(y, x) != before.at<cv::Vec3b>(y, x), inside) << x << "," << y;
        }
    // Nothing above 0.05: nothing to tone.
    passes::process_skin_tone(image, row, 1.0f, cv::Mat(image.size(), CV_32F, cv::Scalar(0.0f)));
}

TEST(makeup_passes, eye_and_brow_passes) {
    // The power is applied on a 0 to 1 scale and cut to a byte. With 0.6 it lightens, 64 to 111
    // and 200 to 220; with 1.5 it darkens, 128 to 90.
    const auto gamma = [](int p, double g) { return static_cast<uchar>(std::pow(p / 255.0, g) * 255.0); };
    struct eye_case {
        const char* name;
        bool filtration, sclera;
        float iris, sclera_m;
        uchar out;
    };
    // Base 64, filtered 200.
    const eye_case cases[] = {
        {"iris at 0.01 is strict", true, false, 0.01f, 0.0f, 64},
        {"iris above 0.01", true, false, 0.5f, 0.0f, static_cast<uchar>(0.5f * 64 + 200 * 0.5f)},
        {"filtration off", false, false, 1.0f, 1.0f, 64},
        {"sclera at 0.01 is strict", false, true, 0.0f, 0.01f, 64},
        {"sclera lightens", false, true, 0.0f, 1.0f, gamma(64, 0.6)},
        {"iris then sclera", true, true, 1.0f, 1.0f, gamma(200, 0.6)},
    };
    for (const auto& c : cases) {
        cv::Mat image(10, 10, CV_8UC3, cv::Scalar(64, 64, 64));
        // The rectangle covers columns 2 to 5 and rows 3 to 4. Row 4, column 5 is its last pixel,
        // and the two later checks look one row above it and one column to its right.
        const cv::Rect rect(2, 3, 4, 2);
        const cv::Mat iris(rect.size(), CV_32F, cv::Scalar(c.iris));
        const cv::Mat sclera(rect.size(), CV_32F, cv::Scalar(c.sclera_m));
        // The fourth channel is 0, yet the iris cases expect the full filtered colour, so the mix
        // depends on the iris mask alone and not on this alpha.
        const cv::Mat filtered(rect.size(), CV_8UC4, cv::Scalar(200, 200, 200, 0));
        passes::eye_pass(image, rect, c.filtration, iris, filtered, c.sclera, sclera);
        EXPECT_EQ(image.at<cv::Vec3b>(4, 5), cv::Vec3b(c.out, c.out, c.out)) << c.name;
        EXPECT_EQ(image.at<cv::Vec3b>(2, 5), cv::Vec3b(64, 64, 64)) << c.name;
        EXPECT_EQ(image.at<cv::Vec3b>(4, 6), cv::Vec3b(64, 64, 64)) << c.name;
    }

    // Brows: darkened only with eye textures and above 0.01; a rectangle reaching out of the image is
    // clipped and its mask read at the same positions.
    for (const bool eyes : {false, true}) {
        cv::Mat image(10, 10, CV_8UC3, cv::Scalar(128, 128, 128));
        // Only columns 7 to 9 and rows 0 to 1 of this rectangle lie in the image. The mask keeps
        // the unclipped size, so its element (2, 1) belongs to image row 2 - 2 = 0 and column 7 +
        // 1 = 8. Reading the mask from its own corner after clipping would shift it by two rows.
        const cv::Rect rect(7, -2, 5, 4);
        cv::Mat mask(rect.size(), CV_32F, cv::Scalar(1.0f));
        mask.at<float>(2, 1) = 0.01f; // image (8, 0)
        passes::brow_pass(image, rect, eyes, mask);
        const uchar dark = eyes ? gamma(128, 1.5) : 128;
        EXPECT_EQ(image.at<cv::Vec3b>(0, 7)[0], dark);
        EXPECT_EQ(image.at<cv::Vec3b>(1, 9)[1], dark);
        EXPECT_EQ(image.at<cv::Vec3b>(0, 8)[0], 128);
        // Row 2 is just below the rectangle and column 6 just left of it; both must keep 128, as
        // must the element at exactly 0.01 above.
        EXPECT_EQ(image.at<cv::Vec3b>(2, 7)[0], 128);
        EXPECT_EQ(image.at<cv::Vec3b>(0, 6)[0], 128);
    }
    // Every 8-bit level under partial and full masks: the power per pixel as the formula has it.
    {
        const float weights[] = {0.02f, 0.3f, 0.7f, 1.0f};
        cv::Mat image(4, 256, CV_8UC3), mask(4, 256, CV_32F);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 256; ++x) {
                // Each channel runs through all 256 levels in a different order. The factor 7 is
                // odd, so x * 7 modulo 256 hits every value once.
                image.at<cv::Vec3b>(y, x) = cv::Vec3b(x, 255 - x, (x * 7) % 256);
                mask.at<float>(y, x) = weights[y];
            }
        const auto expected = [&](double g) {
            cv::Mat out = image.clone();
            out.forEach<cv::Vec3b>([&](cv::Vec3b& p, const int* pos) {
                const float m = mask.at<float>(pos[0], pos[1]);
                for (int ch = 0; ch < 3; ++ch) {
                    // The power and the mix are computed in double and cut to a byte once, at the
                    // end. Cutting the power before mixing would give other bytes under partial
                    // masks, and a difference of 0 is asked for below.
                    const double v = m * std::pow(p[ch] / 255.0, g) * 255.0 + (1.0f - m) * p[ch];
                    p[ch] = v > 255.0 ? 255 : static_cast<uchar>(v);
                }
            });
            return out;
        };
        const cv::Rect rect(0, 0, 256, 4);
        cv::Mat brows = image.clone(), eyes = image.clone();
        passes::brow_pass(brows, rect, true, mask);
        EXPECT_EQ(max_abs_diff(brows, expected(1.5)), 0);
        // With filtration off the iris mask and the filtered crop are not needed and may be empty.
        // The last argument is the exponent, and the calls above that omit it expect the same 0.6.
        passes::eye_pass(eyes, rect, false, cv::Mat(), cv::Mat(), true, mask, 0.6);
        EXPECT_EQ(max_abs_diff(eyes, expected(0.6)), 0);
    }
    // Empty rectangles skip the pass.
    cv::Mat image(10, 10, CV_8UC3, cv::Scalar(128, 128, 128));
    const cv::Mat before = image.clone();
    passes::brow_pass(image, cv::Rect(20, 20, 3, 3), true, cv::Mat(3, 3, CV_32F, cv::Scalar(1.0f)));
    // A zero-width rectangle returns before the empty mask is looked at.
    passes::brow_pass(image, cv::Rect(2, 2, 0, 3), true, cv::Mat());
    EXPECT_EQ(max_abs_diff(image, before), 0);
}

// OpenCV's 8-bit HSV keeps hue from 0 to 179 and saturation and value from 0 to 255, and the lip
// expectations below are in these units.
cv::Vec3b hsv_of(const cv::Vec3b& rgb) {
    cv::Mat m(1, 1, CV_8UC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
    cv::cvtColor(m, m, cv::COLOR_RGB2HSV);
    return m.at<cv::Vec3b>(0, 0);
}

// A grey 20 x 20 image with two lip pixels side by side in row 5, columns 15 and 16. The face mask
// starts empty, so a test that needs the face's brightness must supply one.
struct lips_fixture {
    cv::Mat image{20, 20, CV_8UC3, cv::Scalar(110, 110, 110)};
    cv::Rect lips{15, 5, 2, 1};
    cv::Mat lips_mask{1, 2, CV_32F, cv::Scalar(1.0f)};
    std::array<int, 4> bounds{0, 20, 0, 20};
    cv::Mat face_mask;
};

TEST(makeup_passes, lip_colouring_saturation_and_value) {
    // Each lip pixel's saturation is scaled by the target over the mean of both. For 245 and 223
    // the saturations are 10 and 32 with mean 21: 10 * 180 / 21 is 85, and 32 * 180 / 21 is 274,
    // capped at 255. With 225 the mean is 20, which counts as pale, and both take the target
    // itself. The dark face halves the value: 255 * 110 / 220 is 127.
    struct lips_case {
        const char* name;
        uchar min0, min1;     // lip pixels (255, min, min): saturation 255 - min, value 255
        float r, g, b;        // target colour
        bool face_under_mask; // the grey face (value 110) under face-mask elements above 0.5
        int s0, s1, v;        // expected HSV saturation of both lip pixels and their value
    };
    const lips_case cases[] = {
        // Red (saturation 255) is capped at 180; mean saturation 20 is pale: both take 180.
        {"pale at mean 20", 245, 225, 1, 0, 0, false, 180, 180, 255},
        {"mean 21 scales", 245, 223, 1, 0, 0, false, 85, 255, 255},
        // A face of value 110 against 220 halves the value (k = 1 for a saturation of 255).
        {"dark face", 245, 223, 1, 0, 0, true, 85, 255, 127},
        // Saturation 127 is not capped: 10 * 127 / 21 and 32 * 127 / 21.
        {"uncapped", 245, 223, 1, 0.5f, 0.5f, false, 60, 193, 255},
    };
    for (const auto& c : cases) {
        lips_fixture f;
        f.image.at<cv::Vec3b>(5, 15) = {255, c.min0, c.min0};
        f.image.at<cv::Vec3b>(5, 16) = {255, c.min1, c.min1};
        // The face box reaches 5 columns left of the image; its mask is 1 only over visible face pixels
        // (image columns 0 to 9), so pairing by position sees value 110 alone.
        f.bounds = {-5, 15, 0, 20};
        f.face_mask = cv::Mat(20, 20, CV_32F, cv::Scalar(0.0f));
        // Mask column 5 falls on image column 0, as the box starts at -5. The box ends before
        // column 15, so the bright lip pixels stay out of the face's value.
        if (c.face_under_mask) f.face_mask(cv::Rect(5, 0, 10, 20)).setTo(1.0f);
        passes::lip_colouring(f.image, c.r, c.g, c.b, f.bounds, f.face_mask, f.lips, f.lips_mask);
        const cv::Vec3b h0 = hsv_of(f.image.at<cv::Vec3b>(5, 15));
        const cv::Vec3b h1 = hsv_of(f.image.at<cv::Vec3b>(5, 16));
        EXPECT_NEAR(h0[0], 0, 1) << c.name;
        // The pass goes through 8-bit HSV and back and hsv_of converts once more, so the results
        // may be off by a level or two.
        EXPECT_NEAR(h0[1], c.s0, 2) << c.name;
        EXPECT_NEAR(h1[1], c.s1, 2) << c.name;
        EXPECT_NEAR(h0[2], c.v, 1) << c.name;
        EXPECT_NEAR(h1[2], c.v, 1) << c.name;
        EXPECT_EQ(f.image.at<cv::Vec3b>(5, 14), cv::Vec3b(110, 110, 110)) << c.name;
        EXPECT_EQ(f.image.at<cv::Vec3b>(4, 15), cv::Vec3b(110, 110, 110)) << c.name;
    }
}

TEST(makeup_passes, lips_without_a_mask_above_half_stay_uncoloured) {
    // The limit is strict: a mask at exactly 0.5 picks no lip pixel, so there is nothing to
    // measure a mean saturation from and the pass leaves the image alone.
    for (const float m : {0.5f, 0.0f}) {
        lips_fixture f;
        f.lips_mask.setTo(m);
        const cv::Mat before = f.image.clone();
        passes::lip_colouring(f.image, 1, 0, 0, f.bounds, f.face_mask, f.lips, f.lips_mask);
        EXPECT_EQ(max_abs_diff(f.image, before), 0) << m;
    }
    lips_fixture f;
    const cv::Mat before = f.image.clone();
    // A lip rectangle outside the image and an empty lip mask both end the pass without a change
    // and without an error.
    passes::lip_colouring(f.image, 1, 0, 0, f.bounds, f.face_mask, cv::Rect(30, 30, 2, 1), f.lips_mask);
    passes::lip_colouring(f.image, 1, 0, 0, f.bounds, f.face_mask, f.lips, cv::Mat());
    EXPECT_EQ(max_abs_diff(f.image, before), 0);
    // The half-covered mask blends the colour in halfway.
    f.lips_mask.at<float>(0, 1) = 0.5f;
    // The first element is still 1, so there is a pixel to measure and the pass runs. The 0.5
    // element then only sets how much colour its pixel takes.
    passes::lip_colouring(f.image, 1, 0, 0, f.bounds, f.face_mask, f.lips, f.lips_mask);
    const cv::Vec3b full = f.image.at<cv::Vec3b>(5, 15);
    const cv::Vec3b half = f.image.at<cv::Vec3b>(5, 16);
    EXPECT_GT(full[0], full[1] + 100);
    EXPECT_NEAR(half[0], (full[0] + 110) / 2.0, 1);
    EXPECT_NEAR(half[1], (full[1] + 110) / 2.0, 1);
}

TEST(makeup_passes, blush_alpha_correction) {
    struct alpha_case {
        uchar in;
        float k;
        uchar out;
    };
    // 200 * 1.5 = 300 is held at 255 and does not wrap round to 44, and 50.5 becomes 50. The
    // colour channels must come through unchanged, and the texture is rewritten in place.
    const alpha_case cases[] = {{200, 1.5f, 255}, {100, 0.5f, 50}, {101, 0.5f, 50}, {77, 1.0f, 77}, {0, 2.0f, 0}};
    for (const auto& c : cases) {
        cv::Mat t(3, 2, CV_8UC4, cv::Scalar(10, 20, 30, c.in));
        passes::scale_alpha(t, c.k);
        EXPECT_EQ(t.at<cv::Vec4b>(2, 1), cv::Vec4b(10, 20, 30, c.out)) << int(c.in) << " x " << c.k;
    }
}

TEST(makeup_passes, cpu_blends) {
    struct blend_case {
        blend_t code;
        cv::Vec3b base;
        cv::Vec4b layer;
        cv::Vec3b out;
    };
    // Results are cut, not rounded. In the third case alpha 51 is 0.2, so 200 over 0 gives 40 and
    // 0 over 200 gives 160. Pinlight takes the smaller of base and twice the layer when the layer
    // is dark, min(200, 102), and otherwise the larger of base and twice the layer less 255,
    // max(10, 153). Softlight runs from the squared base at layer 0, 64 to 16, to its square root
    // at layer 255, 64 to 127.
    const blend_case cases[] = {
        {blend_t::normal, {10, 20, 30}, {200, 100, 0, 255}, {200, 100, 0}},
        {blend_t::normal, {10, 20, 30}, {200, 100, 0, 0}, {10, 20, 30}},
        {blend_t::normal, {0, 100, 200}, {200, 100, 0, 51}, {40, 100, 160}},
        {blend_t::multiply, {128, 255, 0}, {128, 100, 200, 255}, {64, 100, 0}},
        {blend_t::darken, {128, 20, 0}, {100, 100, 200, 255}, {100, 20, 0}},
        {blend_t::screen, {128, 0, 255}, {128, 100, 0, 255}, {191, 99, 255}},
        {blend_t::lighten, {128, 20, 0}, {100, 100, 200, 255}, {128, 100, 200}},
        {blend_t::overlay, {64, 192, 0}, {128, 128, 255, 255}, {64, 192, 0}},
        {blend_t::pinlight, {200, 10, 100}, {51, 204, 128, 255}, {102, 153, 100}},
        {blend_t::hardlight, {128, 128, 100}, {64, 191, 0, 255}, {64, 191, 0}},
        {blend_t::add, {200, 100, 0}, {100, 100, 0, 255}, {255, 200, 0}},
        {blend_t::softlight, {64, 64, 255}, {0, 255, 128, 255}, {16, 127, 255}},
    };
    for (const auto& c : cases) {
        const auto f = passes::cpu_blend(c.code);
        EXPECT_EQ(f(c.base, c.layer), c.out) << static_cast<int>(c.code);
        // Alpha 0 keeps the base for every code.
        const cv::Vec4b clear(c.layer[0], c.layer[1], c.layer[2], 0);
        EXPECT_EQ(f(c.base, clear), c.base) << static_cast<int>(c.code);
    }
    // Eye codes and a number with no blend behind it are refused when the function is asked for,
    // before any pixel is processed.
    for (const blend_t code : {blend_t::eye_makeup, blend_t::eye_shadows, static_cast<blend_t>(12)}) {
        try {
            passes::cpu_blend(code);
            ADD_FAILURE() << static_cast<int>(code);
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported blend settings");
        }
    }
}

TEST(makeup_passes, brightness_and_contrast_estimate) {
    struct tune_case {
        const char* name;
        cv::Mat image;
        float brightness, contrast;
    };
    // The grey level is the mean of the three channels: (120 + 128 + 136) / 3 = 128. With every
    // pixel on one level the range is empty, and the estimate falls back to a contrast of 150.
    cv::Mat mid(10, 10, CV_8UC3, cv::Scalar(120, 128, 136));
    cv::Mat white(10, 10, CV_8UC3, cv::Scalar(100, 100, 100));
    // One pixel of 100 is exactly 1%, the share at which the histogram's ends are cut, so this
    // case sits on the limit.
    white.at<cv::Vec3b>(3, 3) = {255, 255, 255};
    cv::Mat spread(1, 256, CV_8UC4);
    // The fourth channel is 0 and must stay out of the mean, otherwise the levels would shrink to
    // three quarters and the upper end could not reach 254.
    for (int i = 0; i < 256; ++i) spread.at<cv::Vec4b>(0, i) = {uchar(i), uchar(i), uchar(i), 0};
    // For the full range the ends are 254 - 1 = 253 apart, which gives a contrast of about -19.1.
    const tune_case cases[] = {
        {"every mean 128", mid, -0.5f, 150.0f},
        {"1% at 255", white, -0.5f, static_cast<float>((std::pow(229.5 / 230.0, 0.8) - 1.0) * 255.0)},
        // 256 levels, 1/256 each: the sums reach 0.01 at the third bin from either end (low 1, high 254).
        {"full range, 4 channels", spread, 0.0f, static_cast<float>((std::pow(229.5 / 253.0, 0.8) - 1.0) * 255.0)},
    };
    for (const auto& c : cases) {
        // Both outputs start far from any expected value, so one that the function does not write
        // fails the check.
        float b = 1e9f, k = 1e9f;
        passes::autotune_brightness_contrast(c.image, b, k);
        EXPECT_NEAR(b, c.brightness, 1e-4) << c.name;
        EXPECT_NEAR(k, c.contrast, 1e-2) << c.name;
    }
}

} // namespace
