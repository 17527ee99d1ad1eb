#pragma once
// The pictures of the start-up: the page's background picture, downloaded over https, and the
// frame the virtual camera shows while no camera runs.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "glimmerly/services/build_settings.hpp"

namespace glimmerly {

inline constexpr int virtual_camera_width = 1920;
inline constexpr int virtual_camera_height = 1080;

// "https://" + host + "/background2.png"; empty for an empty host.
std::string backgroundPictureAddress(std::string_view host = build_settings::picture_host);

// Downloads the background picture of the build's picture host, verified with the certificate
// bundle beside the executable (libcurl's own when there is none), and decodes it with its alpha
// channel. An empty picture when the data is not a picture; the decoder's exception when no
// data arrived; std::runtime_error naming the address when the picture's header claims more
// pixels than the engine's picture limit (before anything is decoded). Without a picture host the download is skipped, logged, and the result is empty.
cv::Mat downloadBackgroundImage();
// The same from `address` (empty: skipped), with `ca_file` (empty: libcurl's own bundle).
cv::Mat downloadBackgroundImage(const std::string& address, const std::string& ca_file);

// The no-camera picture composed over black as packed blue, green, red rows of width x height
// pixels (fractions dropped). A picture of another size is scaled to it; one that is empty or not
// 8-bit with 1, 3 or 4 channels gives a black frame.
std::unique_ptr<std::uint8_t[]> makeNoCameraFrame(const cv::Mat& picture, int width = virtual_camera_width,
                                                  int height = virtual_camera_height);

} // namespace glimmerly
