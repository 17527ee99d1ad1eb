#include "services/preview_frame.hpp"

#include "services/preview_server.hpp"

#include <opencv2/imgcodecs.hpp>

namespace glimmerly {

std::string encodePreviewFrame(const cv::Mat& picture) {
    cv::Mat mirrored;
    cv::flip(picture, mirrored, 1);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", mirrored, jpeg, {cv::IMWRITE_JPEG_QUALITY, preview_jpeg_quality});
    return std::string(jpeg.begin(), jpeg.end());
}

void sendPreviewFrame(const cv::Mat& picture) {
    postPreviewMessage(encodePreviewFrame(picture));
}

void sendPreviewFrame(const cv::Mat& picture, preview_server& server) {
    server.postPreviewMessage(encodePreviewFrame(picture));
}

} // namespace glimmerly
