#include "services/preview_frame.hpp"

#include "services/preview_server.hpp"

#include <opencv2/imgcodecs.hpp>

namespace glimmerly {

namespace {
// The flip of a full frame is bound by memory speed: done in bands on OpenCV's threads, it
// takes a fraction of the time of one thread.
void mirrorInBands(const cv::Mat& picture, cv::Mat& mirrored) {
    mirrored.create(picture.size(), picture.type());
    const int bands = 4;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            int first = picture.rows * band / bands;
            int last = picture.rows * (band + 1) / bands;
            cv::Mat target = mirrored.rowRange(first, last);
            cv::flip(picture.rowRange(first, last), target, 1);
        }
    });
}
} // namespace

std::string encodePreviewFrame(const cv::Mat& picture) {
    // Kept per thread: a fresh 6 MB picture for every frame costs more in page faults than
    // the flip itself.
    thread_local cv::Mat mirrored;
    thread_local std::vector<uchar> jpeg;
    mirrorInBands(picture, mirrored);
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
