/*
 * Fetches a picture over https into memory, decodes it with OpenCV, and turns a decoded picture
 * into the raw bytes of a video frame. The download without arguments fills in the build's host
 * and the certificate bundle and passes both to the overload that does the work. Transport errors
 * are only reported there, so the outcome rests on the bytes that arrived. The frame builder does
 * not depend on the download and also accepts the empty picture that a skipped one returns.
 */
#include "glimmerly/services/background_picture.hpp"

#include "glimmerly/services/log_file.hpp"
#include "glimmerly/services/web_fetch.hpp"

#include <vnt/types/image_loading.hpp>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <iostream>

namespace glimmerly {

namespace {
constexpr long picture_connect_timeout_seconds = 10;
constexpr long picture_timeout_seconds = 60;
} // namespace

std::string backgroundPictureAddress(std::string_view host) {
    if (host.empty()) return {};
    return "https://" + std::string(host) + "/background2.png";
}

cv::Mat downloadBackgroundImage() { return downloadBackgroundImage(backgroundPictureAddress(), certificateBundle()); }

cv::Mat downloadBackgroundImage(const std::string& address, const std::string& ca_file) {
    if (address.empty()) {
        writeLog("background picture host not set: download skipped");
        return {};
    }
    fetch_request request;
    request.url = address;
    request.ca_file = ca_file;
    request.connect_timeout_seconds = picture_connect_timeout_seconds;
    request.timeout_seconds = picture_timeout_seconds;
    fetch_result result = fetchUrl(request);
    if (result.handle_failed) writeLog("Error initializing b image");
    if (!result.ok) std::cerr << "curl_easy_perform() failed: " << result.error << std::endl;
    // imdecode reads its input from a byte vector, so the body is copied out of the result first.
    std::vector<std::uint8_t> data(result.body.begin(), result.body.end());
    // The header first: a picture over the engine's size limit is refused before OpenCV allocates
    // for it, and one whose header the check cannot read is no picture. An empty buffer still goes
    // to OpenCV, which rejects it with its exception.
    if (!data.empty() && !vnt::check_picture_header(data, address)) return {};
    return cv::imdecode(data, cv::IMREAD_UNCHANGED);
}

std::unique_ptr<std::uint8_t[]> makeNoCameraFrame(const cv::Mat& picture, int width, int height) {
    // Widened before multiplying, so the product is not formed in int; 1920 x 1080 x 3 gives
    // 6220800 bytes.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    auto frame = std::make_unique<std::uint8_t[]>(size);
    std::memset(frame.get(), 0, size);
    // The loop below reads one byte per channel, so other depths stop here with the black frame.
    if (picture.empty() || picture.depth() != CV_8U) return frame;

    cv::Mat bgra;
    switch (picture.channels()) {
    case 1:
        cv::cvtColor(picture, bgra, cv::COLOR_GRAY2BGRA);
        break;
    case 3:
        cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
        break;
    case 4:
        // Shares the caller's pixels without copying; a resize to another size allocates a new
        // buffer, so the picture is not written to.
        bgra = picture;
        break;
    default:
        return frame;
    }
    if (bgra.cols != width || bgra.rows != height)
        cv::resize(bgra, bgra, cv::Size(width, height), 0, 0, cv::INTER_AREA);

    std::uint8_t* out = frame.get();
    for (int row = 0; row < height; ++row) {
        // Asked for per row, because the rows of a cv::Mat need not follow each other without
        // gaps.
        const std::uint8_t* in = bgra.ptr<std::uint8_t>(row);
        for (int column = 0; column < width; ++column, in += 4) {
            // Over black, blending is just a multiplication: alpha 128 and blue 200 give 100.39,
            // stored as 100, while alpha 255 keeps the colour.
            float alpha = in[3] / 255.0f;
            *out++ = static_cast<std::uint8_t>(in[0] * alpha);
            *out++ = static_cast<std::uint8_t>(in[1] * alpha);
            *out++ = static_cast<std::uint8_t>(in[2] * alpha);
        }
    }
    return frame;
}

} // namespace glimmerly
