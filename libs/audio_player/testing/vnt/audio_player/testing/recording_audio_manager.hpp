#pragma once
// Test double of the audio manager: an implementation that plays nothing and records every call
// that reaches it or one of its units, in order, for tests of the code that drives audio units
// (the scene's audio tracks). Paths can be marked to give invalid units or to make create_unit
// throw, as a file that cannot be loaded does.
//
//   auto recording = std::make_shared<vnt::test::audio_recording>();
//   vnt::audio_manager manager(std::make_unique<vnt::test::recording_audio_manager>(recording));
//   ... drive the track ...
//   EXPECT_EQ(recording->calls[1].what, "play");
//
// Header-only; links with vnt_audio_player. Not thread-safe (neither is the real one).
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/audio_player/audio_manager.hpp"

namespace vnt::test {

// One recorded call.
struct audio_call {
    // "create_unit", "set_enabled" (manager); "play", "stop", "pause", "resume", "set_volume",
    // "destroy" (unit).
    std::string what;
    int unit = -1;             // the unit's index in creation order; -1 for set_enabled
    std::string path;          // create_unit
    std::int64_t start_ms = 0; // create_unit
    std::int64_t end_ms = 0;   // create_unit
    bool flag = false;         // play: the loop flag; set_enabled: its argument
    float volume = 0;          // set_volume
};

struct audio_recording {
    std::vector<audio_call> calls;
    std::set<std::string> invalid_paths;  // create_unit gives an invalid unit for these
    std::set<std::string> throwing_paths; // create_unit throws std::runtime_error("cannot load <path>")
    int units_made = 0;

    // The calls named `what`, in order.
    std::vector<audio_call> of(const std::string& what) const {
        std::vector<audio_call> found;
        for (const auto& call : calls)
            if (call.what == what) found.push_back(call);
        return found;
    }
};

class recording_audio_unit final : public audio_unit::impl {
public:
    recording_audio_unit(std::shared_ptr<audio_recording> recording, int index, bool valid)
        : m_recording(std::move(recording)), m_index(index), m_valid(valid) {}
    ~recording_audio_unit() override { add("destroy"); }

    void play(bool loop) override { add("play").flag = loop; }
    void stop() override { add("stop"); }
    void pause() override { add("pause"); }
    void resume() override { add("resume"); }
    void set_volume(float volume) override { add("set_volume").volume = volume; }
    bool is_valid() const override { return m_valid; }

private:
    audio_call& add(const char* what) {
        audio_call call;
        call.what = what;
        call.unit = m_index;
        m_recording->calls.push_back(call);
        return m_recording->calls.back();
    }

    std::shared_ptr<audio_recording> m_recording;
    int m_index;
    bool m_valid;
};

class recording_audio_manager final : public audio_manager::impl {
public:
    explicit recording_audio_manager(std::shared_ptr<audio_recording> recording) : m_recording(std::move(recording)) {}

    audio_unit create_unit(const std::string& path, std::int64_t start_ms, std::int64_t end_ms) override {
        audio_call call;
        call.what = "create_unit";
        call.path = path;
        call.start_ms = start_ms;
        call.end_ms = end_ms;
        if (m_recording->throwing_paths.count(path)) {
            m_recording->calls.push_back(call);
            throw std::runtime_error("cannot load " + path);
        }
        call.unit = m_recording->units_made++;
        m_recording->calls.push_back(call);
        return audio_unit(std::make_unique<recording_audio_unit>(m_recording, call.unit,
                                                                 m_recording->invalid_paths.count(path) == 0));
    }

    void set_enabled(bool enabled) override {
        audio_call call;
        call.what = "set_enabled";
        call.flag = enabled;
        m_recording->calls.push_back(call);
    }

private:
    std::shared_ptr<audio_recording> m_recording;
};

} // namespace vnt::test
