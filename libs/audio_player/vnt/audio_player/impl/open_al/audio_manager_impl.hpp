#pragma once
// The OpenAL audio manager: one context of its own on the default device, which every OpenAL
// manager of the process shares. The device is opened by the first manager that finds none and
// closed when the last manager that counted itself closes; a manager whose open found no device
// still counts (and runs on without a context: its units are made, and every call they make
// reports OpenAL's error).
//
// Every unit call, and create_unit, first makes its manager's context current for the calling
// thread (alcSetThreadContext), so units of two managers never act on each other's sources.
//
// Threads: managers are created and destroyed one at a time (the device and its use count are
// plain process-wide values); units are used on the thread that drives the audio tracks.
// Engine-internal: nothing here is exported from libarlume.so.
#include <AL/alc.h>

#include "vnt/audio_player/audio_manager.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

// How the managers open and close the shared device: alcOpenDevice and alcCloseDevice, unless a
// test replaces them (the real library cannot fail one open and pass the next).
struct open_al_device_functions {
    ALCdevice* (*open)(const ALCchar* name);
    ALCboolean (*close)(ALCdevice* device);
};
// The functions in use; tests set them while no manager exists.
open_al_device_functions& open_al_device_seam();

class audio_manager_impl final : public audio_manager::impl, public logged_object {
public:
    // Runs open.
    audio_manager_impl();
    // Runs close.
    ~audio_manager_impl() override;

    audio_unit create_unit(const std::string& path, std::int64_t start_ms, std::int64_t end_ms) override;
    // true: open (nothing when the manager holds a context); false: close.
    void set_enabled(bool enabled) override;

    // Null when the manager has none.
    ALCcontext* context() const { return m_context; }
    // The process-wide device's use count (for tests).
    static int use_count();

private:
    void open();
    void close();

    ALCcontext* m_context = nullptr;
    bool m_counted = false; // this manager's open raised the use count
};

} // namespace vnt
