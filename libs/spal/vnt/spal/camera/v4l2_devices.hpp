#pragma once
// The computer's cameras: the video nodes that capture single-planar video with streaming I/O,
// in the order of their node numbers. Enumeration, the availability check and capture all use
// this one numbering: index i is the i-th entry of `enumerate_video_capture_devices`.
//
// Exported: hosts list the cameras and check whether one is free.
#include <memory>
#include <string>
#include <vector>

#include "vnt/spal/camera/v4l2_io.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

struct video_capture_device {
    std::string path;     // "/dev/video2"
    std::string name;     // the driver's card name, bytes as the driver gives them
    std::string driver;   // "uvcvideo"
    std::string bus_info; // "usb-0000:00:14.0-1"
};

// True for a node that captures video (not metadata, not output only) with streaming I/O.
VNT_EXPORT bool is_video_capture_node(v4l2_handle& node, video_capture_device* description = nullptr);

// Every camera, ordered by node number. Nodes that cannot be opened or queried are left out.
VNT_EXPORT std::vector<video_capture_device> enumerate_video_capture_devices();

// Opens the camera with that index; nullptr with `*error` = -errno (-ENODEV for an index beyond
// the cameras) on failure.
VNT_EXPORT std::shared_ptr<v4l2_handle> open_video_capture_device(unsigned int index, int* error = nullptr);

// True when the camera with that index exists and can start capturing now; false when it is
// absent or held by another capture (in this or another process).
VNT_EXPORT bool is_video_capture_device_free(unsigned int index);

} // namespace vnt
