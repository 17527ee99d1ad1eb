#pragma once
// What a capture device offers and how the best offer for a request is chosen.
// The device describes each (pixel format, frame size, frame rate) it can produce as a capability;
// the fourcc table says which packed format the capture device delivers for each source fourcc.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <cstdint>
#include <list>

struct v4l2_format;

// Pixel formats of delivered frames.
enum VideoPixelFormat : int32_t {
    PIXEL_FORMAT_UNKNOWN = 0,
    PIXEL_FORMAT_I420 = 1,
    PIXEL_FORMAT_NV12 = 6,
    PIXEL_FORMAT_MJPEG = 14,
};

namespace gfx {
class Size {
public:
    Size() = default;
    Size(int width, int height) : m_width(width), m_height(height) {}
    void SetWidthAndHeight(int width, int height) {
        m_width = width;
        m_height = height;
    }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool operator==(const Size&) const = default;

private:
    int m_width = 0;
    int m_height = 0;
};
} // namespace gfx

struct VideoCaptureFormat {
    VideoCaptureFormat() = default;
    VideoCaptureFormat(const gfx::Size& size, float rate, VideoPixelFormat format)
        : frame_size(size), frame_rate(rate), pixel_format(format) {}
    gfx::Size frame_size;
    float frame_rate = 0.0f;
    VideoPixelFormat pixel_format = PIXEL_FORMAT_UNKNOWN;
};

// One offer of a capture device: the position of the offer in the device's enumeration, what it
// delivers, and the source fourcc and frame interval to program into the device for it.
struct CapabilityV4L2 {
    CapabilityV4L2(int media_type_index, const VideoCaptureFormat& format, uint32_t fourcc, uint32_t interval_numerator,
                   uint32_t interval_denominator)
        : media_type_index(media_type_index), supported_format(format), source_fourcc(fourcc),
          interval_numerator(interval_numerator), interval_denominator(interval_denominator) {}
    int media_type_index;
    VideoCaptureFormat supported_format;
    uint32_t source_fourcc;
    uint32_t interval_numerator;
    uint32_t interval_denominator;
};

// One row of the fourcc table: what the device produces, what the capture device delivers.
struct MediaFormatConfiguration {
    uint32_t source_fourcc = 0;
    uint32_t sink_fourcc = 0;
    VideoPixelFormat pixel_format = PIXEL_FORMAT_UNKNOWN;
};

// The first table row whose source fourcc is `fourcc`; false when the fourcc is not in the table.
bool GetMediaFormatConfigurationFromSourceFourcc(uint32_t fourcc, MediaFormatConfiguration* out);
bool GetPixelFormatFromSourceFourcc(uint32_t fourcc, VideoPixelFormat* out);
// The delivered fourcc for a device format and whether frames pass through unconverted.
// 0, or -EINVAL for a fourcc outside the table.
int GetSinkFourcc(const v4l2_format& source, uint32_t* sink_fourcc, bool* pass_through);
// The frame size of a device format; false for a format that is not single-planar video capture.
bool GetFrameSizeFromFormat(const v4l2_format& format, gfx::Size* size);

// True when `lhs` is preferred to `rhs`: NV12, then I420, ..., then JPEG.
bool ComparePixelFormatPreference(const VideoPixelFormat& lhs, const VideoPixelFormat& rhs);
// True when `lhs` matches the request better than `rhs`: height, width, frame rate, pixel format.
bool CompareCapability(const VideoCaptureFormat& requested, const VideoCaptureFormat& lhs,
                       const VideoCaptureFormat& rhs);
// The best capability for a request; the earliest of equally good ones. The list must not be empty.
const CapabilityV4L2& GetBestMatchedCapability(const VideoCaptureFormat& requested,
                                               const std::list<CapabilityV4L2>& capabilities);

// "YUYV" style text of a fourcc, for messages.
const char* FourccText(uint32_t fourcc, char (&buffer)[5]);
