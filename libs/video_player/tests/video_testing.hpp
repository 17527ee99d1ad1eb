#pragma once
// Helpers of the video player's tests: a scripted decoder and a resource manager over a temporary
// folder (the clock the test steps is in the testing library).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/video_player/internal/video_track-ffmpeg.hpp"
#include "vnt/video_player/testing/stepped_clock.hpp"
#include "vnt/video_player/video_track.hpp"

namespace vnt::test {

// What a scripted decoder saw, shared with the test after the track owns the decoder.
struct decoder_log {
    std::mutex mutex;
    std::vector<std::uint64_t> seeks;
    std::vector<std::string> decoded; // the decoder names, one per decode_next_frame
    int pauses = 0;
    int stops = 0;
    std::vector<std::uint64_t> seeks_copy() {
        std::lock_guard lock(mutex);
        return seeks;
    }
    std::size_t decoded_count() {
        std::lock_guard lock(mutex);
        return decoded.size();
    }
};

// Frames at the given timestamps (1x1 pixels), then end markers; seek goes to the last frame at or
// before the position (a key frame before it). Throws from decode_next_frame once `throw_at` frames
// were given, when set.
class scripted_decoder : public video_track::p_impl {
public:
    scripted_decoder(std::vector<std::uint64_t> timestamps, std::uint64_t duration, std::shared_ptr<decoder_log> log,
                     std::string name = "d", int load_state = ready, std::function<void(bool)> callback = {})
        : p_impl(1, std::move(callback)), m_timestamps(std::move(timestamps)), m_log(std::move(log)),
          m_name(std::move(name)) {
        m_duration = duration;
        m_frame_rate = 50;
        m_width = 1;
        m_height = 1;
        set_load_state(load_state);
    }
    int throw_at = -1;

    video_track::frame decode_next_frame() override {
        {
            std::lock_guard lock(m_log->mutex);
            m_log->decoded.push_back(m_name);
        }
        if (throw_at >= 0 && m_given >= throw_at) throw std::runtime_error("broken picture");
        ++m_given;
        if (m_next >= m_timestamps.size()) return ffmpeg_video::make_end_marker();
        return ffmpeg_video::make_frame({1, 2, 3, 4}, m_timestamps[m_next++], 1, 1, 1);
    }
    float get_rotation() const override { return 0; }
    void seek(std::uint64_t position) override {
        {
            std::lock_guard lock(m_log->mutex);
            m_log->seeks.push_back(position);
        }
        m_next = 0;
        while (m_next + 1 < m_timestamps.size() && m_timestamps[m_next + 1] <= position) ++m_next;
    }
    void on_pause() override {
        std::lock_guard lock(m_log->mutex);
        ++m_log->pauses;
    }
    void on_stop() override {
        std::lock_guard lock(m_log->mutex);
        ++m_log->stops;
    }

private:
    std::vector<std::uint64_t> m_timestamps;
    std::shared_ptr<decoder_log> m_log;
    std::string m_name;
    std::size_t m_next = 0;
    int m_given = 0;
};

// Timestamps 0, step, 2 step, ... (count of them).
inline std::vector<std::uint64_t> evenly(int count, std::uint64_t step) {
    std::vector<std::uint64_t> out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint64_t>(i) * step);
    return out;
}

// Waits for a condition; the time limit only guards against a hang.
inline bool eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// A resource manager that serves the test's folder (and absolute names through "file:///").
class resource_fixture {
public:
    resource_fixture() {
        m_manager.add_url_scheme_handler("file");
        m_manager.add_base_url("file://" + m_dir.path().string() + "/effect/");
        m_manager.add_base_url("file:///");
        std::filesystem::create_directories(m_dir.path() / "effect");
    }
    // The effect folder, where relative names are found.
    std::filesystem::path effect() const { return m_dir.path() / "effect"; }
    std::filesystem::path outside() const { return m_dir.path(); }

private:
    temp_dir m_dir;
    resource_manager m_manager;
};

} // namespace vnt::test
