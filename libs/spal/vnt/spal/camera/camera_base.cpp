/*
 * Runs a test camera's frame loop. start() launches a single thread that calls the derived
 * update_image_content() and then sleeps for what is left of the period, until stop_capture() sets
 * the stop flag and joins. The flag and the period are atomic, since other threads may change them
 * while the loop runs.
 */
#include "vnt/spal/camera/camera_base.hpp"

#include <exception>

#include "vnt/utils/logger.hpp"

namespace vnt {

namespace {

const logger& log() {
    static const logger instance("camera_video_mocker");
    return instance;
}

// Microseconds per frame, rounded down: 30 gives 33333, and 0 counts as 1 and gives 1000000.
long period_for(unsigned int frame_rate) { return 1000000L / long(frame_rate ? frame_rate : 1); }

} // namespace

camera_base::camera_base(std::function<void(full_image_t)> callback) : m_callback(std::move(callback)) {}

camera_base::~camera_base() = default;

void camera_base::abort() { m_stop = true; }

camera_base_mocker::camera_base_mocker(const std::function<void(full_image_t)>& callback, unsigned int frame_rate)
    : camera_base(callback), m_frame_period_us(period_for(frame_rate)) {}

// The derived part is already destroyed here, so a thread still running could call the pure
// virtual update_image_content().
camera_base_mocker::~camera_base_mocker() { stop_capture(); }

void camera_base_mocker::set_frame_rate(unsigned int frame_rate) { m_frame_period_us = period_for(frame_rate); }

void camera_base_mocker::start() {
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { thread_func(); });
}

void camera_base_mocker::stop_capture() {
    abort();
    if (m_thread.joinable()) m_thread.join();
}

void camera_base_mocker::thread_func() {
    using clock = std::chrono::steady_clock;
    while (!m_stop) {
        const auto begin = clock::now();
        try {
            update_image_content();
        } catch (const std::exception& e) {
            // The thread goes on: a failing frame (or frame callback) must not end the process.
            log().error("Frame update failed: %s", e.what());
        } catch (...) {
            log().error("Frame update failed");
        }
        const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - begin);
        // A period of 33333 with 10000 spent sleeps 23333; a frame that overran starts the next
        // one at once.
        const auto remainder = std::chrono::microseconds(m_frame_period_us.load()) - spent;
        if (remainder.count() > 0) std::this_thread::sleep_for(remainder);
    }
}

} // namespace vnt
