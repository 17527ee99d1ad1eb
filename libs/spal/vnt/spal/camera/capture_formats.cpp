/*
 * Decides which of a device's offers to use and what its frames become. One table, scanned from
 * the top, maps a source fourcc to the delivered format, and a fourcc without a row counts as
 * unreadable. GetBestMatchedCapability() makes one pass over the offers with CompareCapability(),
 * in which a later criterion counts only when all earlier ones tie.
 */
#include "vnt/spal/camera/capture_formats.hpp"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "vnt/utils/error.hpp"

namespace {

// Every format the capture device can read is delivered as packed NV12 (converted with libyuv
// where needed). Webcams use both motion-JPEG fourccs for the same per-frame JPEG stream.
constexpr MediaFormatConfiguration kFormatTable[] = {
    {V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_NV12, PIXEL_FORMAT_NV12},
    {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, PIXEL_FORMAT_NV12},
    {V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_NV12, PIXEL_FORMAT_NV12},
    {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_NV12, PIXEL_FORMAT_NV12},
    {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_NV12, PIXEL_FORMAT_NV12},
    {V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_NV12, PIXEL_FORMAT_NV12},
    {V4L2_PIX_FMT_JPEG, V4L2_PIX_FMT_NV12, PIXEL_FORMAT_NV12},
};

constexpr VideoPixelFormat kPreference[] = {
    PIXEL_FORMAT_NV12,   PIXEL_FORMAT_I420,    VideoPixelFormat(2),  VideoPixelFormat(7), VideoPixelFormat(8),
    VideoPixelFormat(9), VideoPixelFormat(12), VideoPixelFormat(10), PIXEL_FORMAT_MJPEG,
};

// The rank is the index in kPreference, 0 being the best. A format that is not listed gets 9, the
// array's length, and so ranks behind all listed ones.
long preference_position(VideoPixelFormat format) {
    auto it = std::find(std::begin(kPreference), std::end(kPreference), format);
    return std::distance(std::begin(kPreference), it);
}

} // namespace

bool GetMediaFormatConfigurationFromSourceFourcc(uint32_t fourcc, MediaFormatConfiguration* out) {
    for (const auto& entry : kFormatTable) {
        if (entry.source_fourcc == fourcc) {
            *out = entry;
            return true;
        }
    }
    return false;
}

bool GetPixelFormatFromSourceFourcc(uint32_t fourcc, VideoPixelFormat* out) {
    MediaFormatConfiguration config;
    if (!GetMediaFormatConfigurationFromSourceFourcc(fourcc, &config)) return false;
    *out = config.pixel_format;
    return true;
}

int GetSinkFourcc(const v4l2_format& source, uint32_t* sink_fourcc, bool* pass_through) {
    // `fmt` is a union, and its `pix` member is the valid one only for this buffer type.
    if (source.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    MediaFormatConfiguration config;
    if (!GetMediaFormatConfigurationFromSourceFourcc(source.fmt.pix.pixelformat, &config)) return -EINVAL;
    *sink_fourcc = config.sink_fourcc;
    *pass_through = config.sink_fourcc == source.fmt.pix.pixelformat;
    return 0;
}

bool GetFrameSizeFromFormat(const v4l2_format& format, gfx::Size* size) {
    if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return false;
    size->SetWidthAndHeight(static_cast<int>(format.fmt.pix.width), static_cast<int>(format.fmt.pix.height));
    return true;
}

bool ComparePixelFormatPreference(const VideoPixelFormat& lhs, const VideoPixelFormat& rhs) {
    return preference_position(lhs) < preference_position(rhs);
}

// For a request of 1280x720, 640x720 beats 1280x800: its height matches exactly, so the width is
// not looked at.
bool CompareCapability(const VideoCaptureFormat& requested, const VideoCaptureFormat& lhs,
                       const VideoCaptureFormat& rhs) {
    const int diff_height_lhs = std::abs(lhs.frame_size.height() - requested.frame_size.height());
    const int diff_height_rhs = std::abs(rhs.frame_size.height() - requested.frame_size.height());
    if (diff_height_lhs != diff_height_rhs) return diff_height_lhs < diff_height_rhs;

    const int diff_width_lhs = std::abs(lhs.frame_size.width() - requested.frame_size.width());
    const int diff_width_rhs = std::abs(rhs.frame_size.width() - requested.frame_size.width());
    if (diff_width_lhs != diff_width_rhs) return diff_width_lhs < diff_width_rhs;

    // An unknown rate is stored as 0, so for a request of 30 it is 30 away, as far as an offer of
    // 60.
    const float diff_rate_lhs = std::fabs(lhs.frame_rate - requested.frame_rate);
    const float diff_rate_rhs = std::fabs(rhs.frame_rate - requested.frame_rate);
    if (diff_rate_lhs != diff_rate_rhs) return diff_rate_lhs < diff_rate_rhs;

    // Every row of kFormatTable delivers NV12, so offers built from it tie here and their order in
    // the list decides.
    return ComparePixelFormatPreference(lhs.pixel_format, rhs.pixel_format);
}

// The result refers into `capabilities`, so it must not be used after that list is gone or the
// element is erased.
const CapabilityV4L2& GetBestMatchedCapability(const VideoCaptureFormat& requested,
                                               const std::list<CapabilityV4L2>& capabilities) {
    VNT_CHECK(!capabilities.empty());
    const CapabilityV4L2* best = &capabilities.front();
    for (const auto& capability : capabilities) {
        // The comparison is strict, so an equal offer does not replace an earlier one.
        if (CompareCapability(requested, capability.supported_format, best->supported_format)) best = &capability;
    }
    return *best;
}

const char* FourccText(uint32_t fourcc, char (&buffer)[5]) {
    for (int i = 0; i < 4; ++i) {
        // The first character is in the lowest byte: 0x56595559 yields 59, 55, 59, 56 in hex,
        // which reads YUYV.
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
        // Bytes outside printable ASCII become '?', which keeps control characters out of the log.
        buffer[i] = (c >= 32 && c < 127) ? c : '?';
    }
    buffer[4] = '\0';
    return buffer;
}
