// Lips shine over drawn 96 x 96 lips masks onto a test image: the ring mask (closed mouth, open
// mouth, a deep cupid's-bow notch), the brightness range and its two-frame history, mirroring,
// and frames the feature must leave alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/face/lips_shine.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/not_owning_shared.hpp"

namespace {

using namespace vnt;

// A grey level times this is the brightness the tests expect, so white (255) gives 1.15 and grey
// 100 gives about 0.451.
constexpr float scale = 0.0045098038f; // 1.15 / 255

// A W x H RGB image whose pixel (x, y) is grey value(x, y).
full_image_t rgb_image(int w, int h, const std::function<uint8_t(int, int)>& value, bool mirrored = false) {
    // The explicit array deleter matches new[], because a shared_ptr to a plain unsigned char
    // would otherwise call the non-array delete. The trailing () zeroes the buffer.
    std::shared_ptr<unsigned char> pixels(new unsigned char[std::size_t(w) * std::size_t(h) * 3](),
                                          std::default_delete<unsigned char[]>());
    // Rows are packed without padding, and three equal bytes per pixel keep R = G = B, so the
    // expected brightness does not depend on how channels are weighted.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memset(pixels.get() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3, value(x, y), 3);
    return bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                        image_format(uint32_t(w), uint32_t(h), camera_orientation::deg_0, mirrored, 0, std::nullopt));
}

// The size equals the default mask size of drawn_mask, so mask pixel (x, y) lies on image pixel
// (x, y).
full_image_t grey(uint8_t g) {
    return rgb_image(96, 96, [g](int, int) { return g; });
}

// An nv12 image of one luma value with neutral chroma (full range: R = G = B = luma).
full_image_t nv12_grey(uint8_t g) {
    std::shared_ptr<unsigned char> y(new unsigned char[96 * 96], std::default_delete<unsigned char[]>());
    // The chroma plane holds interleaved pairs at half resolution both ways: 48 rows of 48
    // two-byte pairs, hence 96 * 48 bytes.
    std::shared_ptr<unsigned char> uv(new unsigned char[96 * 48], std::default_delete<unsigned char[]>());
    std::memset(y.get(), g, 96 * 96);
    std::memset(uv.get(), 128, 96 * 48);
    return yuv_image_t(y, uv, image_format(96, 96, camera_orientation::deg_0, false, 0, std::nullopt));
}

// A size x size lips mask over the image's pixels (mask pixel = image pixel), drawn by `draw`.
lips_mask_event drawn_mask(const std::function<void(cv::Mat&)>& draw, int size = 96) {
    cv::Mat m = cv::Mat::zeros(size, size, CV_8UC1);
    draw(m);
    lips_mask_event e;
    e.width = size;
    e.height = size;
    // A freshly allocated cv::Mat has continuous rows, so the whole mask can be copied as one run
    // of size * size bytes. `draw` must therefore draw into the matrix and not replace it.
    e.data.assign(m.data, m.data + std::size_t(size) * std::size_t(size));
    // The basis is that of an upright, unmirrored 96 x 96 image whatever `size` is. A test with
    // another image basis has to overwrite it.
    e.basis_transform = grey(0).image_basis();
    return e;
}

// The ellipse spans x = 18..78 and y = 36..60.
void closed_mouth(cv::Mat& m) { cv::ellipse(m, {48, 48}, {30, 12}, 0, 0, 360, cv::Scalar(255), cv::FILLED); }

// The hole spans x = 30..66 and y = 43..53, which leaves about 7 pixels of lip above and below it
// at the middle column.
void open_mouth(cv::Mat& m) {
    closed_mouth(m);
    cv::ellipse(m, {48, 48}, {18, 5}, 0, 0, 360, cv::Scalar(0), cv::FILLED);
}

// Lips whose upper outline dips from two peaks (y = 28 at x = 36 and 60) down to y = 44 at x = 48,
// around an open mouth at y = 49..53.
void notched_mouth(cv::Mat& m) {
    // The points run left to right along the upper outline and return along the lower one. The
    // shape is concave, so it needs fillPoly rather than fillConvexPoly.
    const std::vector<cv::Point> outline = {{18, 50}, {26, 36}, {36, 28}, {44, 34}, {48, 44}, {52, 34},
                                            {60, 28}, {70, 36}, {78, 50}, {66, 64}, {48, 70}, {30, 64}};
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
    cv::ellipse(m, {48, 51}, {18, 2}, 0, 0, 360, cv::Scalar(0), cv::FILLED);
}

// Runs one frame; the event or nullptr.
const lips_shine_mask* run(features::lips_shine& shine, frame_data& frame, const std::optional<lips_mask_event>& mask,
                           const std::optional<full_image_t>& image) {
    // Only what is given is added, so a nullopt leaves that input absent from the frame.
    if (mask) frame.add_new_data<lips_mask_event>(*mask);
    if (image) frame.add_new_data<full_image_t>(*image);
    // The frame stays owned by the caller, and the returned pointer refers to data inside it, so
    // the frame must outlive every use of the result.
    shine.process(not_owning_shared(&frame));
    return frame.try_get_data<lips_shine_mask>();
}

// The const_cast is needed only because cv::Mat takes a non-const pointer. The clone gives the
// result its own pixels, independent of the event.
cv::Mat as_mat(const lips_shine_mask& e) {
    return cv::Mat(e.height, e.width, CV_8UC1, const_cast<uint8_t*>(e.data.data())).clone();
}

// Column comes first, then row, and neither is checked against the mask's size.
uint8_t at(const lips_shine_mask& e, int c, int r) {
    return e.data[std::size_t(r) * std::size_t(e.width) + std::size_t(c)];
}

TEST(lips_shine, frames_without_mask_or_image_or_with_a_broken_mask_get_nothing) {
    auto short_data = drawn_mask(closed_mouth);
    // One row short of the 96 x 96 the event still declares.
    short_data.data.resize(96 * 95);
    auto no_width = drawn_mask(closed_mouth);
    no_width.width = 0;
    auto negative = drawn_mask(closed_mouth);
    negative.height = -96;
    struct row {
        const char* what;
        std::optional<lips_mask_event> mask;
        std::optional<full_image_t> image;
    } rows[] = {
        {"mask without image", drawn_mask(closed_mouth), std::nullopt},
        {"image without mask", std::nullopt, grey(100)},
        {"short data", short_data, grey(100)},
        {"zero width", no_width, grey(100)},
        {"negative height", negative, grey(100)},
    };
    // Each row gets a new feature and frame, so no brightness history or event carries over from
    // the row before.
    for (const auto& r : rows) {
        features::lips_shine shine;
        frame_data frame;
        EXPECT_EQ(run(shine, frame, r.mask, r.image), nullptr) << r.what;
        // The host accessor reports the absent event by throwing, where try_get_data gives
        // nullptr.
        EXPECT_THROW(frame.get_lips_shine(), std::exception) << r.what;
    }
}

TEST(lips_shine, an_empty_mask_gives_zeros_and_keeps_the_history) {
    features::lips_shine shine;
    frame_data first, empty, third;
    // Puts grey 100 into the history.
    run(shine, first, drawn_mask(closed_mouth), grey(100));
    // The image is grey 7, so a measurement taken despite the empty mask would show up in the
    // range below.
    const auto* e = run(shine, empty, drawn_mask([](cv::Mat&) {}), grey(7));
    ASSERT_NE(e, nullptr);
    // The output has four times the mask's resolution on each side: 4 * 96 = 384.
    EXPECT_EQ(e->width, 384);
    EXPECT_EQ(e->height, 384);
    ASSERT_EQ(e->data.size(), 384u * 384u);
    EXPECT_EQ(cv::countNonZero(as_mat(*e)), 0);
    EXPECT_EQ(e->min_brightness, 0.f);
    EXPECT_EQ(e->max_brightness, 0.f);
    // The host form carries the same.
    const auto host = empty.get_lips_shine();
    EXPECT_EQ(host.mask.mask.width, 384);
    EXPECT_EQ(host.shine_x, 0.f);
    // The next measured frame averages with the frame before the gap (100), not with 0.
    const auto* t = run(shine, third, drawn_mask(closed_mouth), grey(200));
    ASSERT_NE(t, nullptr);
    // (100 + 200) / 2 = 150. Had the empty frame entered the history as 0, the result would be
    // 100.
    EXPECT_FLOAT_EQ(t->min_brightness, 300.f * scale / 2.f);
}

// The drawn mask enlarged as the feature sees it: 4 x bicubic, then above 127.
cv::Mat enlarged(const lips_mask_event& mask) {
    // A header over the event's own bytes, without a copy; the resize only reads it.
    cv::Mat m(mask.height, mask.width, CV_8UC1, const_cast<uint8_t*>(mask.data.data()));
    cv::Mat up;
    cv::resize(m, up, {4 * mask.width, 4 * mask.height}, 0, 0, cv::INTER_CUBIC);
    cv::threshold(up, up, 127, 255, cv::THRESH_BINARY);
    return up;
}

// Relies on both masks holding just 0 and 255: with other values, such as 1 and 2, the bitwise and
// of two marked pixels could be 0.
int count_and(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat both;
    cv::bitwise_and(a, b, both);
    return cv::countNonZero(both);
}

TEST(lips_shine, closed_mouth_is_a_filled_ring_split_by_a_thin_midline) {
    features::lips_shine shine;
    frame_data frame;
    const auto mask = drawn_mask(closed_mouth);
    const auto* e = run(shine, frame, mask, grey(100));
    ASSERT_NE(e, nullptr);
    const cv::Mat ring = as_mat(*e);
    const cv::Mat lips = enlarged(mask);
    const int area = cv::countNonZero(lips);
    const int filled = cv::countNonZero(ring);
    // The outer lines are pulled 20 % of the way towards the midline: about 80 % of the lips.
    EXPECT_GT(filled, area * 7 / 10);
    // The two bounds, 70 % and 85 %, leave room around the expected 80 % for rounding at the
    // outline.
    EXPECT_LT(filled, area * 85 / 100);
    EXPECT_GE(count_and(ring, lips), filled * 99 / 100); // next to nothing outside the lips
    // The middle column and one 52 pixels to either side, which are mask columns 35, 48 and 61,
    // well inside the mouth's corners.
    for (const int c : {140, 192, 244}) {
        int first = -1, last = -1, gap = 0;
        for (int r = 0; r < 384; ++r) {
            if (at(*e, c, r) == 0) continue;
            if (first < 0) first = r;
            // Counts only zero rows lying between marked ones: marked rows 180 and 183 with
            // nothing between them add 183 - 180 - 1 = 2. Rows above the first and below the last
            // marked one do not count.
            if (last >= 0 && r > last + 1) gap += r - last - 1;
            last = r;
        }
        ASSERT_GE(first, 0) << c;
        EXPECT_GE(gap, 1) << "a zero midline at column " << c;
        EXPECT_LE(gap, 3) << "a thin midline at column " << c;
    }
    // On a uniform image both ends of the range are equal, and a single frame is its own average.
    EXPECT_FLOAT_EQ(e->min_brightness, 100.f * scale);
    EXPECT_FLOAT_EQ(e->max_brightness, 100.f * scale);
    // The ring keeps the mask's basis unchanged although it has four times the resolution.
    EXPECT_EQ(e->basis_transform.get_mat(), mask.basis_transform.get_mat());
}

TEST(lips_shine, open_mouth_leaves_the_opening_empty) {
    features::lips_shine shine;
    frame_data frame;
    const auto mask = drawn_mask(open_mouth);
    const auto* e = run(shine, frame, mask, grey(100));
    ASSERT_NE(e, nullptr);
    const cv::Mat ring = as_mat(*e);
    cv::Mat opening = cv::Mat::zeros(384, 384, CV_8UC1);
    // The half axes are 66 and 14, 6 pixels less than the enlarged hole's 72 and 20, so pixels
    // along the smoothed edge are not judged.
    cv::ellipse(opening, {193, 193}, {18 * 4 - 6, 5 * 4 - 6}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    EXPECT_EQ(count_and(ring, opening), 0);
    EXPECT_EQ(at(*e, 192, 192), 0);
    // Rows 160 and 224 are mask rows 40 and 56, each in the middle of its lip.
    EXPECT_EQ(at(*e, 192, 192 - 32), 255); // upper lip
    EXPECT_EQ(at(*e, 192, 192 + 32), 255); // lower lip
    EXPECT_GE(count_and(ring, enlarged(mask)), cv::countNonZero(ring) * 97 / 100);
}

TEST(lips_shine, a_deep_cupids_bow_stays_empty) {
    features::lips_shine shine;
    frame_data frame;
    const auto* e = run(shine, frame, drawn_mask(notched_mouth), grey(100));
    ASSERT_NE(e, nullptr);
    // Below the two peaks and above the notch's bottom, at the middle.
    cv::Mat notch = cv::Mat::zeros(384, 384, CV_8UC1);
    // Covers mask columns 47..48 and rows 34..39, which lie inside the dip since it reaches down
    // to y = 44 at x = 48.
    cv::rectangle(notch, cv::Rect(4 * 47, 4 * 34, 8, 4 * 6), cv::Scalar(255), cv::FILLED);
    EXPECT_EQ(count_and(as_mat(*e), notch), 0);
    // An entirely empty ring would pass the check above, so a substantial filled area is required
    // too.
    EXPECT_GT(cv::countNonZero(as_mat(*e)), 4000);
    // The ring is the general fill of the outer outline less that of the inner one; a convex fill
    // of the same concave outline differs.
    auto outline = [](const features::lips_shine::point_list& top, const features::lips_shine::point_list& bottom) {
        // The top line is taken left to right and the bottom one backwards, so that the two join
        // into one closed polygon instead of crossing.
        std::vector<cv::Point> v;
        for (const auto& p : top) v.emplace_back(int(p.x), int(p.y));
        for (auto it = bottom.rbegin(); it != bottom.rend(); ++it) v.emplace_back(int(it->x), int(it->y));
        return v;
    };
    const auto outer = outline(shine.top_outer(), shine.bottom_outer());
    const auto inner = outline(shine.top_inner(), shine.bottom_inner());
    cv::Mat general = cv::Mat::zeros(384, 384, CV_8UC1);
    cv::fillPoly(general, std::vector<std::vector<cv::Point>>{outer}, cv::Scalar(255));
    // The inner outline is cleared after the outer one is filled; the other order would fill the
    // opening again.
    cv::fillPoly(general, std::vector<std::vector<cv::Point>>{inner}, cv::Scalar(0));
    EXPECT_EQ(cv::countNonZero(general != as_mat(*e)), 0);
    cv::Mat convex = cv::Mat::zeros(384, 384, CV_8UC1);
    // fillConvexPoly expects a row to cross the outline at most twice, while rows through both
    // peaks cross it four times. The difference shows that the equality above can tell the two
    // fills apart.
    cv::fillConvexPoly(convex, outer, cv::Scalar(255));
    cv::fillConvexPoly(convex, inner, cv::Scalar(0));
    EXPECT_GT(cv::countNonZero(convex != as_mat(*e)), 100);
}

TEST(lips_shine, brightness_is_averaged_over_the_last_two_measured_frames) {
    struct row {
        const char* what;
        std::vector<full_image_t> frames;
        float min, max;
    } rows[] = {
        {"grey 100", {grey(100)}, 100.f * scale, 100.f * scale},
        {"50 then 150", {grey(50), grey(150)}, 100.f * scale, 100.f * scale},
        {"only the last two", {grey(50), grey(150), grey(150)}, 150.f * scale, 150.f * scale},
        {"white", {grey(255), grey(255)}, 1.15f, 1.15f},
        {"nv12 grey 80", {nv12_grey(80)}, 80.f * scale, 80.f * scale},
    };
    // For the row 50, 150, 150 an average over all three frames would be about 116.7, so the
    // expected 150 proves that the oldest one is dropped.
    for (const auto& r : rows) {
        features::lips_shine shine;
        const lips_shine_mask* e = nullptr;
        // The frames are kept until the checks are done because `e` points into the last one.
        // Holding them by unique_ptr keeps their addresses fixed while the vector grows.
        std::vector<std::unique_ptr<frame_data>> frames;
        for (const auto& image : r.frames) {
            frames.push_back(std::make_unique<frame_data>());
            e = run(shine, *frames.back(), drawn_mask(closed_mouth), image);
        }
        ASSERT_NE(e, nullptr) << r.what;
        EXPECT_FLOAT_EQ(e->min_brightness, r.min) << r.what;
        EXPECT_FLOAT_EQ(e->max_brightness, r.max) << r.what;
    }
}

TEST(lips_shine, brightness_range_follows_the_image_and_its_mirroring) {
    const auto mask = drawn_mask(closed_mouth);
    // Columns of the marked mask pixels inside the 3-pixel border.
    int lo = 96, hi = -1;
    // k is the row and l the column. lo and hi start beyond opposite ends, so the first marked
    // pixel sets both.
    for (int k = 3; k < 93; ++k)
        for (int l = 3; l < 93; ++l)
            if (mask.data[std::size_t(k) * 96 + std::size_t(l)]) lo = std::min(lo, l), hi = std::max(hi, l);
    ASSERT_LT(lo, hi);
    // Grey equals the column number, so the measured range tells directly which image columns were
    // read.
    const auto column = [](int x, int) { return static_cast<uint8_t>(x); };
    for (const bool mirrored : {false, true}) {
        features::lips_shine shine;
        frame_data frame;
        const auto image = rgb_image(96, 96, column, mirrored);
        auto m = mask;
        m.basis_transform = image.image_basis();
        const auto* e = run(shine, frame, m, image);
        ASSERT_NE(e, nullptr);
        // When mirrored, mask column l is expected to read stored column 95 - l, which also swaps
        // the two ends: lo = 18 and hi = 78 become the range 17..77.
        const int want_min = mirrored ? 95 - hi : lo;
        const int want_max = mirrored ? 95 - lo : hi;
        EXPECT_FLOAT_EQ(e->min_brightness, static_cast<float>(want_min) * scale) << mirrored;
        EXPECT_FLOAT_EQ(e->max_brightness, static_cast<float>(want_max) * scale) << mirrored;
    }
}

TEST(lips_shine, a_mask_of_six_pixels_records_no_brightness) {
    features::lips_shine shine;
    frame_data small, next;
    const auto* e = run(shine, small,
                        drawn_mask(
                            [](cv::Mat& m) {
                                // The two crossing rectangles mark a 4 x 4 square without its
                                // corners. In a 6 x 6 mask the 3-pixel border leaves nothing to
                                // measure (columns 3 up to but not including 3), while the shape
                                // is still large enough for an outline.
                                m(cv::Rect(2, 1, 2, 4)).setTo(255);
                                m(cv::Rect(1, 2, 4, 2)).setTo(255);
                            },
                            6),
                        grey(200));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width, 24);
    EXPECT_GT(cv::countNonZero(as_mat(*e)), 0) << "the small mask has an outline";
    EXPECT_EQ(e->min_brightness, 0.f);
    EXPECT_EQ(e->max_brightness, 0.f);
    // (0, 0) entered the history.
    const auto* n = run(shine, next, drawn_mask(closed_mouth), grey(200));
    // (0 + 200) / 2 = 100. Unlike an empty mask, which leaves the history alone, this frame counts
    // as a measured one.
    EXPECT_FLOAT_EQ(n->max_brightness, 100.f * scale);
}

} // namespace
