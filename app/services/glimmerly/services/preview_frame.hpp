#pragma once
// The page's preview of a processed frame: mirrored left to right and JPEG-encoded.
#include <string>

#include <opencv2/core.hpp>

namespace glimmerly {

class preview_server;

inline constexpr int preview_jpeg_quality = 90;

// The picture flipped around its vertical axis and encoded as JPEG of quality 90 (a four-channel
// picture without its alpha). The input is not changed.
std::string encodePreviewFrame(const cv::Mat& picture);

// Encodes the picture and hands it to the application's preview server (any thread).
void sendPreviewFrame(const cv::Mat& picture);
// The same to a given server.
void sendPreviewFrame(const cv::Mat& picture, preview_server& server);

} // namespace glimmerly
