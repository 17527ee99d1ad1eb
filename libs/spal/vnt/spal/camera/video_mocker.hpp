#pragma once
// A test camera that plays a video file in an endless loop, each frame delivered as NV12
// (full range, BT.601), orientation 0 degrees, flagged for mirroring.
//
// Engine-internal (not exported): engine tests use it; hosts make test cameras from camera_base_mocker.
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "vnt/spal/camera/camera_base.hpp"

namespace vnt {

class camera_video_mocker : public camera_base_mocker {
public:
    // Opens the video and starts the capture thread at the video's own rate. The region, if given,
    // is clipped to the frame and cut to even width and height; every frame is cut to it.
    camera_video_mocker(const std::function<void(full_image_t)>& callback, const std::string& path,
                        const std::optional<cv::Rect>& region);
    // The same, then the given rate replaces the video's from the thread's next cycle on.
    camera_video_mocker(const std::function<void(full_image_t)>& callback, unsigned int frame_rate,
                        const std::string& path, const std::optional<cv::Rect>& region);
    ~camera_video_mocker() override;

    void set_device_by_index(unsigned int index) override;
    void set_device_by_id(const std::string& id) override;

    unsigned int frame_width() const { return m_frame_width; }
    unsigned int frame_height() const { return m_frame_height; }

private:
    void start() override { camera_base_mocker::start(); }
    void update_image_content() override;

    unsigned int m_frame_width = 0;
    unsigned int m_frame_height = 0;
    unsigned int m_frame_size = 0;
    cv::VideoCapture m_capture;
    std::optional<cv::Rect> m_region;
    cv::Mat m_frame;
};

} // namespace vnt
