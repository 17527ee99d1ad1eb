#pragma once
// The engine's connection to the audio device: a move-only handle over one implementation, chosen
// once. The effect player makes one per player from its configuration's audio flag: true plays
// through OpenAL (one device shared by every manager of the process, one context per manager),
// false gives the silent implementation, whose units do nothing and are always valid. The scene's
// audio tracks ask it for one unit per sound file.
//
// Threads: managers are created and destroyed one at a time, by their effect players; units are
// made on the thread that drives the audio tracks. No lock. Every unit must be destroyed before
// the manager that made it. Engine-internal: nothing here is exported from libarlume.so.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/audio_player/audio_unit.hpp"

namespace vnt {

class audio_manager {
public:
    // The implementations' interface, in this slot order.
    class impl {
    public:
        // A unit for the sound file at the resource path `path`, playing [start_ms, end_ms) of it
        // (0 for end_ms: to the end). A file that cannot be loaded gives an invalid unit; errors of
        // the resource lookup and vnt::resource_loading_error (undecodable Ogg data) propagate.
        virtual audio_unit create_unit(const std::string& path, std::int64_t start_ms, std::int64_t end_ms) = 0;
        // Opens (true) or closes (false) the connection to the device.
        virtual void set_enabled(bool enabled) = 0;
        virtual ~impl();
    };

    // The OpenAL implementation when `audio_enabled` is true (it opens the device at once), the
    // silent one when it is false.
    explicit audio_manager(bool audio_enabled);
    // Takes ownership of `implementation` (not null): test doubles come in here.
    explicit audio_manager(std::unique_ptr<impl> implementation);
    audio_manager(audio_manager&&) noexcept;
    audio_manager& operator=(audio_manager&&) noexcept;
    audio_manager(const audio_manager&) = delete;
    audio_manager& operator=(const audio_manager&) = delete;
    ~audio_manager();

    audio_unit create_unit(const std::string& path, std::int64_t start_ms, std::int64_t end_ms);
    void set_enabled(bool enabled);

private:
    std::unique_ptr<impl> m_impl;
};

} // namespace vnt
