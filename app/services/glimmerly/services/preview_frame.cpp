#include "glimmerly/services/preview_frame.hpp"

#include "glimmerly/services/preview_server.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <libyuv/planar_functions.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace glimmerly {

namespace {

// libjpeg reports errors through a callback that must not return; it jumps back here instead
// (no C++ exception may cross libjpeg's C frames).
struct jpeg_error_handler {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<jpeg_error_handler*>(info->err)->back, 1);
}

// libjpeg's output goes straight into the message text, in growing steps.
struct string_destination {
    jpeg_destination_mgr manager;
    std::string* out;
};

constexpr size_t destination_step = 64 * 1024;

void startDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<string_destination*>(info->dest);
    bool ready = true;
    try {
        dest->out->resize(destination_step);
    } catch (...) {
        ready = false;
    }
    if (!ready) ERREXIT(info, JERR_OUT_OF_MEMORY);
    dest->manager.next_output_byte = reinterpret_cast<JOCTET*>(dest->out->data());
    dest->manager.free_in_buffer = dest->out->size();
}

boolean growDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<string_destination*>(info->dest);
    size_t used = dest->out->size();
    bool grown = true;
    try {
        dest->out->resize(used + destination_step);
    } catch (...) {
        grown = false; // no exception may unwind through libjpeg: report it the libjpeg way
    }
    if (!grown) ERREXIT(info, JERR_OUT_OF_MEMORY);
    dest->manager.next_output_byte = reinterpret_cast<JOCTET*>(dest->out->data() + used);
    dest->manager.free_in_buffer = destination_step;
    return TRUE;
}

void finishDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<string_destination*>(info->dest);
    dest->out->resize(dest->out->size() - dest->manager.free_in_buffer);
}

// Mirrors one row of 1, 3 or 4 channels into `row`, dropping an alpha channel.
void mirrorRow(const uchar* source, int width, int channels, uchar* row) {
    if (channels == 1) {
        for (int x = 0; x < width; ++x) row[x] = source[width - 1 - x];
        return;
    }
    const uchar* pixel = source + static_cast<size_t>(width - 1) * channels;
    for (int x = 0; x < width; ++x, pixel -= channels, row += 3) {
        row[0] = pixel[0];
        row[1] = pixel[1];
        row[2] = pixel[2];
    }
}

// For one or three channels the mirror is made one row at a time as libjpeg takes the rows. The settings are those of
// cv::imencode(".jpg") with quality 90, so the bytes are the same as encoding a flipped copy.
// Four-channel pictures are mirrored whole by libyuv's vector code into a buffer kept for the
// next picture, and libjpeg takes their rows as they are (the fourth byte skipped).
bool encodeMirroredJpeg(const cv::Mat& picture, std::string& out) {
    const int channels = picture.channels();
    // Rows go to libjpeg in bands of one MCU row (16 rows at 4:2:0).
    constexpr int band = 16;
    const bool four = channels == 4;
    const size_t row_bytes = static_cast<size_t>(picture.cols) * (channels == 1 ? 1 : four ? 4 : 3);
    thread_local std::vector<uchar> rows_buffer;
    thread_local std::vector<uchar> mirrored;
    if (four) {
        mirrored.resize(row_bytes * static_cast<size_t>(picture.rows));
        libyuv::ARGBMirror(picture.data, static_cast<int>(picture.step), mirrored.data(), static_cast<int>(row_bytes),
                           picture.cols, picture.rows);
    } else {
        rows_buffer.resize(row_bytes * band);
    }

    jpeg_compress_struct info{};
    jpeg_error_handler errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    string_destination destination{};
    destination.out = &out;
    if (setjmp(errors.back)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = growDestination;
    destination.manager.term_destination = finishDestination;
    info.dest = &destination.manager;
    info.image_width = static_cast<JDIMENSION>(picture.cols);
    info.image_height = static_cast<JDIMENSION>(picture.rows);
    info.input_components = channels == 1 ? 1 : four ? 4 : 3;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : four ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, preview_jpeg_quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[band];
    if (!four)
        for (int i = 0; i < band; ++i) rows[i] = rows_buffer.data() + row_bytes * i;
    for (int y = 0; y < picture.rows; y += band) {
        const int count = std::min(band, picture.rows - y);
        for (int i = 0; i < count; ++i) {
            if (four)
                rows[i] = mirrored.data() + row_bytes * static_cast<size_t>(y + i);
            else
                mirrorRow(picture.ptr<uchar>(y + i), picture.cols, channels, rows[i]);
        }
        for (int written = 0; written < count;)
            written +=
                static_cast<int>(jpeg_write_scanlines(&info, rows + written, static_cast<JDIMENSION>(count - written)));
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

std::string encodePreviewFrame(const cv::Mat& picture) {
    std::string jpeg;
    const int channels = picture.channels();
    if (picture.depth() == CV_8U && (channels == 1 || channels == 3 || channels == 4) && !picture.empty() &&
        encodeMirroredJpeg(picture, jpeg))
        return jpeg;
    // Anything else goes the general way: a flipped copy, then OpenCV's encoder.
    cv::Mat mirrored;
    cv::flip(picture, mirrored, 1);
    std::vector<uchar> bytes;
    cv::imencode(".jpg", mirrored, bytes, {cv::IMWRITE_JPEG_QUALITY, preview_jpeg_quality});
    return std::string(bytes.begin(), bytes.end());
}

void sendPreviewFrame(const cv::Mat& picture) { postPreviewMessage(encodePreviewFrame(picture)); }

void sendPreviewFrame(const cv::Mat& picture, preview_server& server) {
    server.postPreviewMessage(encodePreviewFrame(picture));
}

} // namespace glimmerly
