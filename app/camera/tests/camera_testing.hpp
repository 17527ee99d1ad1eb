#pragma once
// Small helpers of the camera tests: fake cameras and a frame collector.
#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "glimmerly/camera/camera_devices.hpp"
#include "glimmerly/camera/v4l2_camera.hpp"
#include "vnt/spal/testing/fake_v4l2.hpp"

namespace glimmerly::test {

inline vnt::fake::camera offering(std::string name, std::vector<std::pair<uint32_t, uint32_t>> sizes,
                                  uint32_t fourcc = V4L2_PIX_FMT_YUYV) {
    vnt::fake::camera node;
    node.name = std::move(name);
    vnt::fake::format format{fourcc, {}};
    for (const auto& [width, height] : sizes) format.sizes.push_back({width, height});
    node.formats.push_back(format);
    return node;
}

// The log lines written.
struct lines {
    std::vector<std::string> text;
    log_writer writer() {
        return [this](const std::string& line) { text.push_back(line); };
    }
};

// Keeps the first `keep` frames it receives and counts them all.
struct frame_collector {
    explicit frame_collector(size_t keep = 0) : keep(keep) {}

    camera_frame_callback callback() {
        return [this](vnt::full_image_t image) {
            std::lock_guard<std::mutex> guard(lock);
            if (kept.size() < keep) kept.push_back(std::move(image));
            ++count;
            changed.notify_all();
        };
    }
    // Waits (as a failure guard only) until `n` frames have arrived.
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return count >= n; });
    }
    size_t frames() {
        std::lock_guard<std::mutex> guard(lock);
        return count;
    }

    size_t keep;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<vnt::full_image_t> kept;
    size_t count = 0;
};

} // namespace glimmerly::test
