#pragma once
// The silent audio implementation, chosen when the host switched audio off: it calls no audio
// library, its units do nothing and are always valid (so audio tracks keep them).
//
// Engine-internal: nothing here is exported from libarlume.so.
#include "vnt/audio_player/audio_manager.hpp"

namespace vnt {

class audio_unit_dummy_impl final : public audio_unit::impl {
public:
    void play(bool loop) override {}
    void stop() override {}
    void pause() override {}
    void resume() override {}
    void set_volume(float volume) override {}
    bool is_valid() const override { return true; }
};

class audio_manager_dummy_impl final : public audio_manager::impl {
public:
    // Ignores all three arguments.
    audio_unit create_unit(const std::string& path, std::int64_t start_ms, std::int64_t end_ms) override;
    void set_enabled(bool enabled) override {}
};

} // namespace vnt
