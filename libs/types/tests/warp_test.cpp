/*
 * Exercises vnt::transform on matrices and raw buffers, together with the helpers that fit sizes
 * and rectangles and fill the area around a rectangle. Sources hold reproducible random pixels or
 * running numbers, and the results are compared exactly with OpenCV's nearest-neighbour warp, with
 * a second vnt::transform call or with values worked out by hand. Destinations are mostly
 * prefilled with a known value, so a pixel left untouched can be told from one that was copied or
 * filled.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <set>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/types/warp.hpp"

namespace {

using vnt::pixel_rect;
using vnt::transformation;
using rotate_t = vnt::transformation::rotate_t;

// The fixed seed gives the same pixels on each run. The upper bound 256 is exclusive, so bytes
// cover 0 to 255, and float matrices get fractional values too.
cv::Mat random_mat(int rows, int cols, int type, int seed = 1) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Size and type are compared first because cv::norm raises an error on matrices that do not match.
// A largest difference of 0 means that every element is equal.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// What OpenCV's own warp gives for a transformation in our pixel convention.
cv::Mat reference_warp(const cv::Mat& src, cv::Size size, const transformation& t, unsigned char fill) {
    const float* a = t.data();
    cv::Matx23f m(a[0], a[1], a[2], a[3], a[4], a[5]);
    // Here pixel centres lie at half positions, in OpenCV at whole ones, so the offset changes by
    // (a + b - 1) / 2. Mirroring a row of 4 has a = -1, b = 0 and offset 4; the result is 4 - 1 =
    // 3, which sends pixel 0 to pixel 3.
    m(0, 2) += (m(0, 0) + m(0, 1) - 1.f) / 2.f;
    m(1, 2) += (m(1, 0) + m(1, 1) - 1.f) / 2.f;
    cv::Mat dst(size, src.type());
    cv::warpAffine(src, dst, m, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(fill));
    return dst;
}

// The identity is a plain copy: pixels beyond the source keep their old 77 and do not receive the
// fill value 9. Callers that need a filled border must not expect it from this case.
TEST(warp, identity_copies_the_overlap_and_leaves_the_rest) {
    const cv::Mat src = random_mat(3, 4, CV_8UC3);
    cv::Mat dst(5, 6, CV_8UC3, cv::Scalar::all(77));
    vnt::transform(src, dst, transformation(), 9, cv::BORDER_CONSTANT);
    EXPECT_TRUE(same(dst(cv::Rect(0, 0, 4, 3)), src));
    // reshape(1) turns the 6 pixels of a row into 18 single bytes, so the two columns right of the
    // 4-pixel copy are bytes 12 to 17.
    EXPECT_EQ(cv::countNonZero(dst.reshape(1)(cv::Rect(12, 0, 6, 5)) != 77), 0) << "right of the copy";
    EXPECT_EQ(cv::countNonZero(dst.reshape(1)(cv::Rect(0, 3, 18, 2)) != 77), 0) << "below the copy";

    cv::Mat smaller(2, 2, CV_8UC3, cv::Scalar::all(0));
    vnt::transform(src, smaller, transformation(), 0, cv::BORDER_CONSTANT);
    EXPECT_TRUE(same(smaller, src(cv::Rect(0, 0, 2, 2))));
}

// Only a warp that enlarges the area by more than about 5 % blends neighbours.
TEST(warp, interpolation_follows_the_change_of_area) {
    // In a checkerboard of 0 and 255, nearest sampling can only return those two values, so any
    // value in between proves that neighbours were blended.
    cv::Mat src(16, 16, CV_8UC1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) src.at<uint8_t>(y, x) = ((x + y) % 2) ? 255 : 0;
    struct sample {
        float scale;
        bool blends;
    };
    // The area grows with the square of the scale: 1.04 gives about 1.082 and blends, 1.02 gives
    // about 1.040 and does not.
    for (const sample& s : {sample{2.f, true}, sample{1.04f, true}, sample{1.02f, false}, sample{0.5f, false}}) {
        cv::Mat dst(16, 16, CV_8UC1, cv::Scalar(0));
        vnt::transform(src, dst, transformation(s.scale, s.scale, 0.f, 0.f, rotate_t::deg_0, false, false), 0,
                       cv::BORDER_REPLICATE);
        const int mixed = cv::countNonZero((dst > 0) & (dst < 255));
        EXPECT_EQ(mixed > 0, s.blends) << "scale " << s.scale;
    }
}

// Turns and flips at scale 1 move whole pixels; every channel layout, offsets that leave parts of
// the destination uncovered, and the fill value outside.
void check_turns_and_flips(int src_w, int src_h) {
    const pixel_rect src_rect(0, 0, src_w, src_h);
    struct turn {
        rotate_t rotation;
        bool flip_x, flip_y;
    };
    // The plain unturned, unflipped case is left out: with shift 0 it is the identity, which
    // leaves uncovered pixels alone, whereas the reference fills them.
    const std::vector<turn> turns{{rotate_t::deg_0, true, false},    {rotate_t::deg_0, false, true},
                                  {rotate_t::deg_180, false, false}, {rotate_t::deg_90, false, false},
                                  {rotate_t::deg_270, false, false}, {rotate_t::deg_90, true, false},
                                  {rotate_t::deg_270, false, true}};
    for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4, CV_32FC1, CV_32FC3}) {
        const cv::Mat src = random_mat(src_h, src_w, type, type + 3);
        for (const turn& t : turns) {
            // A quarter turn exchanges width and height, so a 7x5 source needs a 5x7 upright
            // rectangle to stay at scale 1.
            const bool swaps = t.rotation == rotate_t::deg_90 || t.rotation == rotate_t::deg_270;
            const pixel_rect upright = swaps ? pixel_rect(0, 0, src_h, src_w) : pixel_rect(0, 0, src_w, src_h);
            for (int shift : {0, 2, -3}) {
                // The left operand of >> applies first, so the shift acts on the already turned
                // picture. A shift of 2 moves it 2 pixels right and 2 up.
                const transformation move =
                    transformation(src_rect, upright, t.rotation, t.flip_x, t.flip_y) >>
                    transformation(1.f, 1.f, float(shift), float(-shift), rotate_t::deg_0, false, false);
                // The extra column stays uncovered even at shift 0, so the fill value 200 has to
                // replace the initial 1 there.
                const cv::Size size(upright.width + 1, upright.height);
                cv::Mat dst(size, type, cv::Scalar::all(1));
                vnt::transform(src, dst, move, 200, cv::BORDER_CONSTANT);
                EXPECT_TRUE(same(dst, reference_warp(src, size, move, 200)))
                    << "type " << type << " rotation " << int(t.rotation) << " flips " << t.flip_x << t.flip_y
                    << " shift " << shift << " size " << src_w << "x" << src_h;
            }
        }
    }
}

TEST(warp, turns_and_flips_give_the_pixels_of_nearest_sampling) {
    check_turns_and_flips(7, 5);
    check_turns_and_flips(37, 21); // blocks of eight and the rest
}

TEST(warp, a_half_turn_of_a_buffer_reverses_rows_and_columns) {
    std::vector<uint8_t> src(8);
    std::iota(src.begin(), src.end(), 0);
    std::vector<uint8_t> dst(8, 99);
    const pixel_rect frame(0, 0, 4, 2);
    vnt::transform(src.data(), 4, 2, dst.data(), 4, 2, 1,
                   transformation(frame, frame, rotate_t::deg_180, false, false));
    // Value 0 at column 0, row 0 lands at column 3, row 1, which is index 1 * 4 + 3 = 7.
    EXPECT_EQ(dst, (std::vector<uint8_t>{7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(warp, float_buffers_warp_like_byte_buffers) {
    std::vector<float> src{0.5f, 1.5f, 2.5f, 3.5f};
    std::vector<float> dst(4, -1.f);
    const pixel_rect frame(0, 0, 2, 2);
    vnt::transform(src.data(), 2, 2, dst.data(), 2, 2, 1, transformation(frame, frame, rotate_t::deg_0, true, false));
    EXPECT_EQ(dst, (std::vector<float>{1.5f, 0.5f, 3.5f, 2.5f}));
}

TEST(warp, basis_to_basis_goes_through_the_common_space) {
    // A 4x2 buffer that holds its upright picture turned; the destination basis is a plain
    // placement of the upright picture.
    std::vector<uint8_t> src(8);
    // Values start at 1 so that a 0 in the destination can only mean a pixel that received no
    // source value.
    std::iota(src.begin(), src.end(), 1);
    const pixel_rect upright(-1, -2, 2, 4);
    const transformation src_basis(upright, pixel_rect(0, 0, 4, 2), rotate_t::deg_90, false, false);
    const transformation dst_basis(upright, pixel_rect(0, 0, 2, 4), rotate_t::deg_0, false, false);
    std::vector<uint8_t> dst(8, 0), expected(8, 0);
    vnt::transform(src.data(), 4, 2, dst.data(), 2, 4, 1, src_basis, dst_basis);
    // The inverse of the source basis leads from the buffer back to the upright space, and the
    // destination basis leads on from there; the two-basis overload must equal this single warp.
    vnt::transform(src.data(), 4, 2, expected.data(), 2, 4, 1, src_basis.inverse() >> dst_basis);
    EXPECT_EQ(dst, expected);
    EXPECT_EQ(std::set<uint8_t>(dst.begin(), dst.end()), (std::set<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}))
        << "a quarter turn moves every pixel";

    // A singular source basis counts as the identity: the destination basis alone.
    const transformation singular(std::array<float, 9>{0, 0, 0, 0, 0, 0, 0, 0, 1});
    std::vector<uint8_t> alone(8, 0);
    vnt::transform(src.data(), 4, 2, dst.data(), 2, 4, 1, singular, dst_basis);
    vnt::transform(src.data(), 4, 2, alone.data(), 2, 4, 1, dst_basis);
    EXPECT_EQ(dst, alone);
}

TEST(warp_death, preconditions_stop_the_program) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> buffer(16);
    EXPECT_DEATH(vnt::transform(buffer.data(), 4, 4, buffer.data(), 4, 4, 1, transformation()), "src != dst");
    const cv::Mat one(2, 2, CV_8UC1, cv::Scalar(0));
    cv::Mat three(2, 2, CV_8UC3);
    // These matrices differ in type as well as in channel count, so the expected message also
    // requires the channel check to come before the type check. The next pair has equal channel
    // counts and therefore reaches the type check.
    EXPECT_DEATH(vnt::transform(one, three, transformation(), 0, cv::BORDER_CONSTANT),
                 "src_mat.channels\\(\\) == dst_mat.channels\\(\\)");
    cv::Mat floats(2, 2, CV_32FC1);
    EXPECT_DEATH(vnt::transform(one, floats, transformation(), 0, cv::BORDER_CONSTANT),
                 "src_mat.type\\(\\) == dst_mat.type\\(\\)");
}

TEST(snap_ratio, whole_numbers_then_simple_fractions_then_the_value) {
    EXPECT_EQ(vnt::snap_ratio(2.01f, 0.01f), 2.f);
    EXPECT_EQ(vnt::snap_ratio(1.34f, 0.01f), 4.f / 3.f);
    EXPECT_EQ(vnt::snap_ratio(1.9f, 0.01f), 1.9f);
    EXPECT_EQ(vnt::snap_ratio(2.66f, 0.01f), 8.f / 3.f);
}

TEST(adjust_sizes, trims_toward_a_whole_ratio_within_a_pixel) {
    int a = 100, b = 203;
    vnt::adjust_sizes(a, b, 2);
    EXPECT_EQ(a, 100);
    // Twice 100 is 200, and 201 is within one pixel of it, so trimming stops there and does not go
    // on to the exact ratio.
    EXPECT_EQ(b, 201);
    a = 203, b = 100; // the larger first: handled the other way round
    vnt::adjust_sizes(a, b, 2);
    EXPECT_EQ(a, 201);
    EXPECT_EQ(b, 100);
    a = 0, b = 5;
    vnt::adjust_sizes(a, b, 2);
    EXPECT_EQ(a, 0) << "sizes without pixels stay";
    EXPECT_EQ(b, 5);
}

TEST(fit_rects_aspect_ratio, examples) {
    struct sample {
        pixel_rect source, target;
        vnt::rect_fit_mode mode;
        pixel_rect fitted_source, fitted_target;
    };
    const std::vector<sample> samples{
        // s = 0.5 through 1/s = 2: nothing to trim.
        {{0, 0, 640, 480}, {0, 0, 320, 240}, vnt::rect_fit_mode::fit, {0, 0, 640, 480}, {0, 0, 320, 240}},
        // The ratio 1.5 is a float: a truncated 150/100 would have shrunk the target to 100x100.
        {{0, 0, 100, 100}, {0, 0, 150, 150}, vnt::rect_fit_mode::fit, {0, 0, 100, 100}, {0, 0, 150, 150}},
        // Filling a wide target by width crops the source's height about its centre.
        {{0, 0, 100, 100}, {10, 10, 200, 100}, vnt::rect_fit_mode::by_width, {0, 25, 100, 50}, {10, 10, 200, 100}},
        {{0, 0, 100, 100}, {10, 10, 200, 100}, vnt::rect_fit_mode::by_height, {0, 0, 100, 100}, {60, 10, 100, 100}},
        // No area: unchanged.
        {{0, 0, 0, 480}, {0, 0, 320, 240}, vnt::rect_fit_mode::fill, {0, 0, 0, 480}, {0, 0, 320, 240}},
        {{0, 0, 640, 480}, {5, 5, 320, 0}, vnt::rect_fit_mode::fit, {0, 0, 640, 480}, {5, 5, 320, 0}},
    };
    for (const sample& s : samples) {
        // The function rewrites both rectangles in place, so it works on copies. For by_height the
        // 200-wide target shrinks to 100 and is centred: x = 10 + (200 - 100) / 2 = 60.
        pixel_rect source = s.source, target = s.target;
        vnt::fit_rects_aspect_ratio(source, target, s.mode);
        EXPECT_EQ(source, s.fitted_source) << int(s.mode) << " " << s.source.width << "x" << s.source.height;
        EXPECT_EQ(target, s.fitted_target) << int(s.mode) << " " << s.target.width << "x" << s.target.height;
    }
}

TEST(fill_exterior, replicates_edges_or_fills_a_constant) {
    std::vector<uint8_t> image(6 * 4 * 2);
    // The 48 bytes are all different and below 128, so each value tells which pixel and channel it
    // came from and none can pass for the fill value.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
    auto pixel = [](const std::vector<uint8_t>& img, int x, int y, int c) { return img[(y * 6 + x) * 2 + c]; };
    const pixel_rect rect(2, 1, 3, 2);

    std::vector<uint8_t> replicated = image;
    vnt::fill_exterior(replicated.data(), 6, 4, 2, rect, 0, true);
    for (int c = 0; c < 2; ++c) {
        // An outside pixel takes the nearest pixel of the rectangle, which spans columns 2 to 4
        // and rows 1 to 2. Corner (0, 0) therefore copies (2, 1), while (3, 0) keeps its column
        // and copies (3, 1).
        EXPECT_EQ(pixel(replicated, 0, 0, c), pixel(image, 2, 1, c));
        EXPECT_EQ(pixel(replicated, 5, 3, c), pixel(image, 4, 2, c));
        EXPECT_EQ(pixel(replicated, 0, 2, c), pixel(image, 2, 2, c));
        EXPECT_EQ(pixel(replicated, 3, 0, c), pixel(image, 3, 1, c));
        EXPECT_EQ(pixel(replicated, 3, 2, c), pixel(image, 3, 2, c)) << "inside stays";
    }

    std::vector<uint8_t> filled = image;
    vnt::fill_exterior(filled.data(), 6, 4, 2, rect, 128, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // The far edges are exclusive: x = 2 + 3 = 5 and y = 1 + 2 = 3 already lie outside and
            // must be filled.
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(pixel(filled, x, y, c), inside ? pixel(image, x, y, c) : 128) << x << "," << y;
        }
}

} // namespace
