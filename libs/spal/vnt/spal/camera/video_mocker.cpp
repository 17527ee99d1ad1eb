/*
 * Plays a video file as if it were a camera. The constructor opens the file, settles the crop area
 * and frame sizes, and then starts the capture that the base class runs. update_image_content
 * reads a frame, crops it, converts it to I420 and interleaves the chroma into NV12 for the
 * callback. The sizes and region are fixed before the start, and capture is stopped before the
 * video is released.
 */
#include "vnt/spal/camera/video_mocker.hpp"

#include <opencv2/imgproc.hpp>

#include <stdexcept>

#include "vnt/types/conversion.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

namespace {

const logger& log() {
    static const logger instance("camera_video_mocker");
    return instance;
}

} // namespace

camera_video_mocker::camera_video_mocker(const std::function<void(full_image_t)>& callback, const std::string& path,
                                         const std::optional<cv::Rect>& region)
    : camera_base_mocker(callback, 30) {
    m_capture.open(path, cv::CAP_ANY);
    m_region = region;
    if (!m_capture.isOpened()) throw std::runtime_error("Unable to open " + path + " video file for capture");

    const int width = static_cast<int>(m_capture.get(cv::CAP_PROP_FRAME_WIDTH));
    const int height = static_cast<int>(m_capture.get(cv::CAP_PROP_FRAME_HEIGHT));
    // Without a region, odd sizes are cut to even ones too: the I420 conversion needs them.
    cv::Rect area = m_region ? *m_region : cv::Rect(0, 0, width, height);
    // Intersecting keeps the area inside the picture, and clearing the lowest bit makes sizes
    // even: 101x99 becomes 100x98. A region wholly outside becomes empty and is refused below.
    area &= cv::Rect(0, 0, width, height);
    area.width &= ~1;
    area.height &= ~1;
    // A 641x480 video without a region gets one of 640x480 here, so later frames are cropped to
    // match the stored sizes. An even-sized video keeps no region and is used whole.
    if (m_region || area.width != width || area.height != height) m_region = area;
    m_frame_width = static_cast<unsigned int>(area.width);
    m_frame_height = static_cast<unsigned int>(area.height);
    m_frame_size = m_frame_width * m_frame_height;
    if (m_frame_size == 0) VNT_THROW("The video " + path + " has no picture inside the region");

    // A video that does not know its rate keeps 30 frames per second.
    const unsigned int rate = static_cast<unsigned int>(m_capture.get(cv::CAP_PROP_FPS));
    if (rate > 0) set_frame_rate(rate);
    start();
}

camera_video_mocker::camera_video_mocker(const std::function<void(full_image_t)>& callback, unsigned int frame_rate,
                                         const std::string& path, const std::optional<cv::Rect>& region)
    : camera_video_mocker(callback, path, region) {
    // The delegated constructor has already started capture, so this changes the rate of a running
    // camera.
    set_frame_rate(frame_rate);
}

camera_video_mocker::~camera_video_mocker() {
    // Must come first: the capture uses m_capture and the override in this class, both of which
    // are about to go.
    stop_capture();
    if (m_capture.isOpened()) m_capture.release();
}

void camera_video_mocker::set_device_by_index(unsigned int) {
    log().warning("The feature to set device by index is unsupported.");
}

void camera_video_mocker::set_device_by_id(const std::string&) {
    log().warning("The feature to set device by id is unsupported.");
}

void camera_video_mocker::update_image_content() {
    m_capture >> m_frame;
    // At the end of the file this call rewinds and delivers nothing; the first frame follows on
    // the next call.
    if (m_frame.empty()) {
        m_capture.set(cv::CAP_PROP_POS_FRAMES, 0.0);
        return;
    }
    // The view holds its own reference to the source pixels, so the conversion can put its
    // differently shaped result into m_frame.
    cv::Mat view = m_region ? m_frame(*m_region) : m_frame;
    cv::cvtColor(view, m_frame, cv::COLOR_BGRA2YUV_I420);

    const size_t luma = m_frame_size;
    const size_t quarter = m_frame_size / 4;
    const unsigned char* y = m_frame.data;
    const unsigned char* u = y + luma;
    const unsigned char* v = u + quarter;
    // The planes are copied because m_frame is reused by the next call, while a receiver may keep
    // the image.
    std::vector<unsigned char> luma_plane(y, y + luma);
    std::vector<unsigned char> chroma_plane;
    chroma_plane.reserve(2 * quarter);
    // U and V samples alternate as U0 V0 U1 V1. A 640x480 frame has 76800 of each, giving 153600
    // chroma bytes.
    for (size_t i = 0; i < quarter; ++i) {
        chroma_plane.push_back(u[i]);
        chroma_plane.push_back(v[i]);
    }

    image_format format;
    format.width = m_frame_width;
    format.height = m_frame_height;
    format.orientation = camera_orientation::deg_0;
    format.require_mirroring = true;
    m_callback(full_image_t(
        yuv_image_t(color_plane_vector(std::move(luma_plane)), color_plane_vector(std::move(chroma_plane)), format)));
}

} // namespace vnt
