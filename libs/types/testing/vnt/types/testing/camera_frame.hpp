#pragma once
// Camera pictures for tests and benchmarks: an RGB picture (8 bits, 3 channels) as the image a camera
// hands over in one of its layouts, or as a frame holding that image.
//
//   auto frame = vnt::test::camera_frame(rgb, vnt::test::layout::nv12);
//
// RGB copies the pixels; NV12 and I420 are OpenCV's full-range BT.601 conversion of the picture
// (even width and height), as three planes or with U and V interleaved. Without a format the image
// is upright, unmirrored, of the picture's size.
#include <memory>

#include <opencv2/core.hpp>

#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::test {

enum class layout { rgb, nv12, i420 };

full_image_t camera_image(const cv::Mat& rgb, layout in, const image_format& format);
full_image_t camera_image(const cv::Mat& rgb, layout in);
std::shared_ptr<frame_data> camera_frame(const cv::Mat& rgb, layout in);

} // namespace vnt::test
