/*
 * Maps an OpenCV rectangle by way of pixel_rect, so both rectangle kinds round alike.
 */
#include "vnt/types/transformation_cv.hpp"

namespace vnt {

cv::Rect_<int> transform(const cv::Rect_<int>& rect, const transformation& t) {
    pixel_rect r = transform(pixel_rect(rect.x, rect.y, rect.width, rect.height), t);
    return {r.x, r.y, r.width, r.height};
}

} // namespace vnt
