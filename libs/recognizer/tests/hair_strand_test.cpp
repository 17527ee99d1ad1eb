// Hair strands from a drawn hair mask and picture: the strand space's size (the 256-short-side
// example, a box at the frame border, a sliver kept bounded), levels 0 to 4 ordered by the
// horizontal gradient, and a hair of fewer than five pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/features/other/hair_strand.hpp"
#include "vnt/types/frame_events.hpp"

namespace {

using namespace vnt;

// A grey RGB frame of luma `luma(x)` with a frame-sized hair mask set inside `hair`.
std::shared_ptr<frame_data> hair_frame(int w, int h, cv::Rect hair, const std::function<uint8_t(int)>& luma) {
    std::shared_ptr<unsigned char> pixels(new unsigned char[std::size_t(w) * h * 3],
                                          std::default_delete<unsigned char[]>());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memset(pixels.get() + (std::size_t(y) * w + x) * 3, luma(x), 3);
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(
        bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                     image_format(uint32_t(w), uint32_t(h), camera_orientation::deg_0, false, 0, std::nullopt))));
    hair_mask_event mask(w, h, 0);
    mask.data.assign(std::size_t(w) * h, 0);
    cv::Mat m(h, w, CV_8UC1, mask.data.data());
    m(hair).setTo(255);
    mask.basis_transform = frame->get_data<full_image_t>().basis_transform;
    frame->add_new_data<hair_mask_event>(std::move(mask));
    return frame;
}

const hair_strands_mask_event* strands(const std::shared_ptr<frame_data>& frame) {
    features::hair_strand feature;
    feature.process_impl(*frame);
    return frame->try_get_data<hair_strands_mask_event>();
}

TEST(hair_strand, strand_space_has_a_256_short_side_and_stays_bounded_for_a_sliver) {
    struct row {
        const char* name;
        int w, h;
        cv::Rect hair;
        int cols, rows;
    };
    const std::vector<row> rows = {
        // From the left and top border the box grows by 1.2 of the hair's size: 60 x 240.
        {"at the border: 60 x 240 -> 256 x 1024", 640, 480, cv::Rect(0, 0, 50, 200), 256, 1024},
        // Inside: x = 100 - 10, right = 90 + 120 = 210 (120 wide); y 40 .. 160 of a 100-high hair.
        {"inside: 120 x 120 -> 256 x 256", 640, 480, cv::Rect(100, 50, 100, 100), 256, 256},
        {"a sliver one pixel wide stays within 1024", 1920, 1080, cv::Rect(500, 0, 1, 1080), 1, 1024},
    };
    for (const auto& r : rows) {
        const auto frame = hair_frame(r.w, r.h, r.hair, [](int x) { return uint8_t(x % 200); });
        const auto* event = strands(frame);
        ASSERT_NE(event, nullptr) << r.name;
        EXPECT_EQ(event->width, r.cols) << r.name;
        EXPECT_EQ(event->height, r.rows) << r.name;
        EXPECT_LE(std::size_t(event->width) * std::size_t(event->height), std::size_t(1024) * 1024) << r.name;
    }
    const auto empty = hair_frame(64, 48, cv::Rect(0, 0, 0, 0), [](int) { return uint8_t(0); });
    const auto* none = strands(empty);
    EXPECT_EQ(none, nullptr) << "no hair pixel: no event";
}

TEST(hair_strand, levels_follow_the_horizontal_gradient_and_tiny_hair_still_clusters) {
    // Luma rises over 40 pixels, falls over 40, and so on: rising flanks get high levels.
    const auto triangle = [](int x) {
        const int p = x % 80;
        return uint8_t(p < 40 ? 40 + p * 4 : 40 + (80 - p) * 4);
    };
    const auto frame = hair_frame(640, 480, cv::Rect(160, 100, 320, 280), triangle);
    const auto* event = strands(frame);
    ASSERT_NE(event, nullptr);
    const std::set<int> values(event->data.begin(), event->data.end());
    EXPECT_LE(*values.rbegin(), 4);
    EXPECT_GE(values.size(), 3u);
    // Strand space: box x 128 .. 512 (384 wide), y 72 .. 408 (336): scale 256 / 336.
    const point2d rising = event->basis_transform * (frame->get_data<full_image_t>().basis_transform.inverse() *
                                                     point2d{float(160 + 20), 240.f});
    const point2d falling = event->basis_transform * (frame->get_data<full_image_t>().basis_transform.inverse() *
                                                      point2d{float(160 + 60), 240.f});
    const auto level = [&](point2d p) {
        return int(event->data.at(std::size_t(int(p.y)) * std::size_t(event->width) + std::size_t(int(p.x))));
    };
    EXPECT_GT(level(rising), level(falling));

    const auto tiny_frame = hair_frame(64, 48, cv::Rect(20, 20, 2, 1), triangle);
    const auto* tiny = strands(tiny_frame);
    ASSERT_NE(tiny, nullptr) << "two hair pixels and the five zero samples";
    for (const auto v : tiny->data) EXPECT_LE(v, 4);
}

} // namespace
