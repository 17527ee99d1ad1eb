#pragma once
// Lips shine: what an effect needs to draw gloss on the lips. Every frame with a lips mask (the
// lips segmentation's byte mask of the first face) and a camera image, the mask is enlarged 4 x
// (bicubic), binarised at 127 and traced; the outer contour gives the upper and lower outer lip
// lines, a second contour (an open mouth) the inner ones, or the midline between the outer lines
// stands in for both inner lines when the mouth is closed. The published mask (a
// vnt::lips_shine_mask of 4w x 4h bytes in the lips mask's basis) is 255 on the ring between the
// outer lines, pulled 20 % towards the inner ones, and the inner lines, 0 elsewhere. Its two floats
// are the darkest and brightest max(R, G, B) under the lips mask in the camera image, averaged
// over the last two measured frames and scaled by 1.15 / 255.
//
// A frame whose mask yields no usable outline gets an all-zero event with brightness (0, 0) and
// leaves the brightness history alone; the history is never cleared. A mask whose size is not
// positive or whose data are shorter than its size is ignored (no event). Without a lips mask or
// an image, nothing is added.
//
// Threads: all state lives in the members and is touched only by process_impl, which the
// recognizer never runs for two frames at once.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/lip_geometry.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt::features {

class lips_shine : public base<lips_shine> {
public:
    using point_list = lip_geometry::point_list;

    lips_shine();

    void process_impl(frame_data& frame) override;

    // Rebuilds the four lip lines from m_mask_upscaled (binarised in place); false when no usable
    // outline was found.
    bool update_contours();

    // Splits a closed contour at its left and right corners into (upper line, lower line), both
    // running left to right with the corners at or near their ends; both empty when the corners
    // cannot be walked within twice the contour's length.
    std::pair<point_list, point_list> split_contour(const std::vector<cv::Point>& contour);

    // The lines of the last successful update, 201 points each, in pixels of m_mask_upscaled.
    const point_list& top_outer() const { return m_top_outer; }
    const point_list& bottom_outer() const { return m_bottom_outer; }
    const point_list& top_inner() const { return m_top_inner; }
    const point_list& bottom_inner() const { return m_bottom_inner; }

    // The enlarged mask (binarised once update_contours has run).
    cv::Mat& upscaled_mask() { return m_mask_upscaled; }

private:
    struct brightness_history {
        std::array<std::pair<uint8_t, uint8_t>, 2> entries{};
        int count = 0;
        int position = 0;
    };

    // The (min, max) brightness under the lips mask, (0, 0) when no pixel maps into the image.
    std::pair<uint8_t, uint8_t> measure_brightness(const full_image_t& image, int width, int height) const;

    std::array<float, 30> m_params_30{};
    std::array<float, 201> m_params_201{};
    cv::Mat m_mask;
    cv::Mat m_mask_upscaled;
    transformation m_mask_to_image;
    point_list m_first_side;
    point_list m_second_side;
    std::vector<cv::Point> m_contour;
    std::vector<int> m_labels;
    point_list m_top_outer;
    point_list m_bottom_outer;
    point_list m_top_inner;
    point_list m_bottom_inner;
    std::array<cv::Point, 402> m_outer_polygon{};
    std::array<cv::Point, 402> m_inner_polygon{};
    brightness_history m_brightness_history;
    std::vector<std::vector<cv::Point>> m_contours; // findContours' output, reused
};

} // namespace vnt::features
