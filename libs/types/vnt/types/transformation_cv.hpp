#pragma once
// OpenCV companions of transformation.hpp for engine code that keeps its rectangles as cv::Rect.
// Not a host header: hosts see the engine's own pixel_rect only.
#include <opencv2/core/types.hpp>

#include "vnt/types/transformation.hpp"

namespace vnt {

// As transform(const pixel_rect&, const transformation&).
cv::Rect_<int> transform(const cv::Rect_<int>& rect, const transformation& t);

} // namespace vnt
