#pragma once
// One playable sound of an effect: a move-only handle over an implementation chosen by the audio
// manager that made it (OpenAL, or the silent one when audio is switched off). The handle forwards
// each operation to its implementation; destroying it releases the sound.
//
// Threads: a unit is created, driven and destroyed on the thread that drives the scene's audio
// tracks; it takes no lock. Engine-internal: nothing here is exported from libarlume.so.
#include <memory>

namespace vnt {

class audio_unit {
public:
    // The implementations' interface, in this slot order.
    class impl {
    public:
        // Starts the sound from the start of its range; `loop` sets whether it repeats (every call
        // sets it anew).
        virtual void play(bool loop) = 0;
        virtual void stop() = 0;
        // Pauses a playing sound; anything else is left alone.
        virtual void pause() = 0;
        // Plays a paused sound on; anything else is left alone.
        virtual void resume() = 0;
        // The gain, taken as it is (not clamped).
        virtual void set_volume(float volume) = 0;
        // False when the unit holds no sound (its file could not be loaded).
        virtual bool is_valid() const = 0;
        virtual ~impl();
    };

    // Takes ownership of `implementation`, which must not be null.
    explicit audio_unit(std::unique_ptr<impl> implementation);
    audio_unit(audio_unit&&) noexcept;
    audio_unit& operator=(audio_unit&&) noexcept;
    audio_unit(const audio_unit&) = delete;
    audio_unit& operator=(const audio_unit&) = delete;
    ~audio_unit();

    // Forwarded to the implementation; a unit that was moved from must not be used.
    void play(bool loop);
    void stop();
    void pause();
    void resume();
    void set_volume(float volume);
    bool is_valid() const;

private:
    std::unique_ptr<impl> m_impl;
};

} // namespace vnt
