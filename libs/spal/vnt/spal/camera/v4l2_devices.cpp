/*
 * Finds the cameras among the video nodes and gives them a stable numbering. Listing and opening
 * both walk the backend's ordered node list and filter it through is_video_capture_node, so an
 * index from one is meant for the other; the two skip rules must stay identical. The availability
 * check opens a camera by the same index and briefly claims its buffer queue.
 */
#include "vnt/spal/camera/v4l2_devices.hpp"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

namespace vnt {

namespace {

// A driver may fill the whole array without a terminating zero, so the length is bounded by the
// array size.
std::string fixed_text(const __u8* text, size_t size) {
    const char* chars = reinterpret_cast<const char*>(text);
    return std::string(chars, strnlen(chars, size));
}

} // namespace

// On a false result the description is left untouched.
bool is_video_capture_node(v4l2_handle& node, video_capture_device* description) {
    v4l2_capability cap{};
    if (node.ioctl(VIDIOC_QUERYCAP, &cap) != 0) return false;
    // capabilities covers the whole physical device and device_caps just this node. A webcam's
    // metadata node can therefore list video capture in the first but not in the second.
    const __u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;
    if (description) {
        description->path = node.path();
        description->name = fixed_text(cap.card, sizeof(cap.card));
        description->driver = fixed_text(cap.driver, sizeof(cap.driver));
        description->bus_info = fixed_text(cap.bus_info, sizeof(cap.bus_info));
    }
    return true;
}

std::vector<video_capture_device> enumerate_video_capture_devices() {
    auto io = v4l2_io::current();
    std::vector<video_capture_device> devices;
    for (const auto& path : io->list_device_nodes()) {
        auto node = v4l2_handle::open(path, nullptr, io);
        if (!node) continue;
        video_capture_device device;
        if (is_video_capture_node(*node, &device)) devices.push_back(std::move(device));
    }
    return devices;
}

std::shared_ptr<v4l2_handle> open_video_capture_device(unsigned int index, int* error) {
    auto io = v4l2_io::current();
    unsigned int position = 0;
    for (const auto& path : io->list_device_nodes()) {
        int open_error = 0;
        auto node = v4l2_handle::open(path, &open_error, io);
        // Counted exactly as the enumeration counts: nodes that cannot be opened or are no cameras
        // are skipped. (Opening a camera that another capture holds does not fail.)
        if (!node || !is_video_capture_node(*node)) continue;
        // The position advances for cameras alone. With video0 a camera, video1 a metadata node
        // and video2 a camera, index 1 yields video2.
        if (position++ == index) {
            if (error) *error = 0;
            return node;
        }
    }
    if (error) *error = -ENODEV;
    return nullptr;
}

bool is_video_capture_device_free(unsigned int index) {
    auto node = open_video_capture_device(index);
    if (!node) return false;

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Reading the current format and setting the same one back lets the probe test ownership
    // without choosing a new format.
    if (node->ioctl(VIDIOC_G_FMT, &format) != 0) return false;
    // Setting a format and asking for buffers both fail with EBUSY while another file owns the
    // device's buffer queue.
    if (node->ioctl(VIDIOC_S_FMT, &format) != 0) return false;
    v4l2_requestbuffers request{};
    request.count = 1;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (node->ioctl(VIDIOC_REQBUFS, &request) != 0) return false;
    // A count of zero frees the probe's buffer. The result is not needed, since the handle closes
    // on return.
    request.count = 0;
    node->ioctl(VIDIOC_REQBUFS, &request);
    return true;
}

} // namespace vnt
