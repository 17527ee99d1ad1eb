#pragma once
// Decoding of an image resource into an OpenCV matrix without copying the pixels: the matrix is a
// header over stb_image's decoded bytes, valid only while the returned owner lives (take a deep copy
// to keep the image). Rows are packed, 8 bits per channel, with the file's own channel count and
// order (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; red first, not OpenCV's blue first).
//
// Errors: a missing resource manager or resource fails as the resource manager does; bytes that do
// not decode raise std::runtime_error "Cannot decode image <name>: <stb's reason>". Any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <opencv2/core/mat.hpp>

namespace vnt {

using image_owner = std::unique_ptr<uint8_t, std::function<void(uint8_t*)>>;

// `name` is a resource path or URL (UTF-8).
std::pair<cv::Mat, image_owner> load_cv_mat(const std::string& name);

} // namespace vnt
