#pragma once
// A lips mask as the lips segmentation would give it, drawn from a face's 68 landmarks: the outer
// lip polygon (48-59) filled with 255 and the mouth opening (60-67) cleared, in a size x size grid
// over the lips' bounding box enlarged by a quarter of its larger side on every side. The basis
// maps the frame's upright space onto the grid, so the mask lines up with the image.
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/types/frame_events.hpp"

namespace vnt::test {

inline lips_mask_event lips_mask_from_landmarks(const std::vector<float>& landmarks, const full_image_t& image,
                                                int size = 96) {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (int i = 48; i < 68; ++i) {
        x0 = std::min(x0, landmarks[std::size_t(2 * i)]);
        x1 = std::max(x1, landmarks[std::size_t(2 * i)]);
        y0 = std::min(y0, landmarks[std::size_t(2 * i + 1)]);
        y1 = std::max(y1, landmarks[std::size_t(2 * i + 1)]);
    }
    const float side = std::max(x1 - x0, y1 - y0) * 1.5f;
    const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    const int s = std::max(1, static_cast<int>(std::lround(side)));
    const pixel_rect box(static_cast<int>(std::lround(cx - side * 0.5f)),
                         static_cast<int>(std::lround(cy - side * 0.5f)), s, s);
    const transformation to_mask(box, pixel_rect(0, 0, size, size), transformation::rotate_t::deg_0, false, false);

    auto polygon = [&](int first, int last) {
        std::vector<cv::Point> p;
        for (int i = first; i <= last; ++i) {
            const auto q =
                transform(point2d{landmarks[std::size_t(2 * i)], landmarks[std::size_t(2 * i + 1)]}, to_mask);
            p.emplace_back(static_cast<int>(std::lround(q.x)), static_cast<int>(std::lround(q.y)));
        }
        return std::vector<std::vector<cv::Point>>{p};
    };
    cv::Mat m = cv::Mat::zeros(size, size, CV_8UC1);
    cv::fillPoly(m, polygon(48, 59), cv::Scalar(255));
    cv::fillPoly(m, polygon(60, 67), cv::Scalar(0));

    lips_mask_event e;
    e.width = size;
    e.height = size;
    e.data.assign(m.data, m.data + std::size_t(size) * std::size_t(size));
    e.basis_transform = image.basis_transform >> to_mask;
    return e;
}

} // namespace vnt::test
