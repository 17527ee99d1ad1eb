#pragma once
// The engine's camera layer for hosts: a camera hands every frame it produces, as a
// `vnt::full_image_t`, to the frame callback given at construction. No engine code creates one.
//
// Exported: hosts create the computer's cameras with create_camera_device, receive them as
// camera_base and destroy them; camera_base_mocker is the base of hosts' own test cameras.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vnt/types/full_image.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

struct camera_device_description {
    std::string id;
};

class VNT_EXPORT camera_base {
public:
    explicit camera_base(std::function<void(full_image_t)> callback);

    virtual void set_device_by_index(unsigned int index) = 0;
    virtual void set_device_by_id(const std::string& id) = 0;
    virtual void start() = 0;
    virtual ~camera_base();

protected:
    // Asks the camera to stop; returns at once.
    virtual void abort();

    std::function<void(full_image_t)> m_callback;
    std::atomic<bool> m_stop{false};
    std::vector<camera_device_description> m_devices;
};

// A test camera that produces frames on a thread of its own at a fixed rate.
class VNT_EXPORT camera_base_mocker : public camera_base {
public:
    // A rate of 0 is taken as 1 frame per second.
    camera_base_mocker(const std::function<void(full_image_t)>& callback, unsigned int frame_rate);
    ~camera_base_mocker() override;

    // The running thread uses the new period from its next cycle on.
    void set_frame_rate(unsigned int frame_rate);
    std::chrono::microseconds frame_period() const { return std::chrono::microseconds(m_frame_period_us.load()); }

protected:
    // Starts the capture thread; once in a camera's life.
    void start() override;
    // Sets the stop flag and waits for the capture thread; derived destructors call it first.
    void stop_capture();

private:
    // Produces one frame and hands it to the frame callback.
    virtual void update_image_content() = 0;
    void thread_func();

    std::atomic<long> m_frame_period_us;
    std::thread m_thread;
};

// The V4L2 camera with that index (the numbering of enumerate_video_capture_devices), already
// capturing; throws std::runtime_error as the camera's constructor does when it cannot start.
VNT_EXPORT std::shared_ptr<camera_base> create_camera_device(std::function<void(full_image_t)> callback,
                                                             unsigned int device_index);

} // namespace vnt
