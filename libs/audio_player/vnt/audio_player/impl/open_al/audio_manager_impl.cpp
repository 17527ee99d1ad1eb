/*
 * Opens and closes the process's one OpenAL device on behalf of its managers and gives each
 * manager a context on it. The constructor and set_enabled(true) lead to open, the destructor and
 * set_enabled(false) to close. Both can be repeated: open returns early while a context exists,
 * and close gives back a count only if this manager holds one.
 */
#include "vnt/audio_player/impl/open_al/audio_manager_impl.hpp"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alext.h>

#include <memory>

#include "vnt/audio_player/impl/open_al/audio_unit_impl.hpp"

namespace vnt {
namespace {

// Shared by every OpenAL manager of the process.
ALCdevice* g_device = nullptr;
int g_use_count = 0;

} // namespace

open_al_device_functions& open_al_device_seam() {
    static open_al_device_functions functions{&alcOpenDevice, &alcCloseDevice};
    return functions;
}

int audio_manager_impl::use_count() { return g_use_count; }

audio_manager_impl::audio_manager_impl() : logged_object("audio_manager_impl") { open(); }

audio_manager_impl::~audio_manager_impl() { close(); }

void audio_manager_impl::open() {
    if (m_context) return;
    if (!g_device) g_device = open_al_device_seam().open(nullptr);
    // A retry after a failed open comes through here again with m_counted set, so one manager
    // never adds more than 1.
    if (!m_counted) {
        ++g_use_count;
        m_counted = true;
    }
    if (!g_device) {
        m_logger.error("Failed to create ALC device");
        return;
    }
    if (const ALchar* vendor = alGetString(AL_VENDOR)) m_logger.info("AL_VENDOR: %s", vendor);
    if (const ALchar* renderer = alGetString(AL_RENDERER)) m_logger.info("AL_RENDERER: %s", renderer);
    const ALCchar* specifier = alcGetString(g_device, ALC_DEVICE_SPECIFIER);
    m_logger.info("ALC_DEVICE_SPECIFIER: %s", specifier ? specifier : "");
    m_context = alcCreateContext(g_device, nullptr);
    if (!m_context) {
        const ALCchar* text = alcGetString(g_device, alcGetError(g_device));
        m_logger.error("Failed to create ALC context: %s", text ? text : "");
    }
}

void audio_manager_impl::close() {
    if (m_context) {
        alcMakeContextCurrent(nullptr);
        // The thread's context is separate from the process-wide one and must not keep pointing at
        // a context about to be destroyed.
        if (alcGetThreadContext() == m_context) alcSetThreadContext(nullptr);
        alcDestroyContext(m_context);
    }
    m_context = nullptr;
    if (!m_counted) return;
    m_counted = false;
    // With two managers the first close takes the count from 2 to 1 and leaves the device open;
    // the second reaches 0 and closes it.
    if (--g_use_count > 0 || !g_device) return;
    if (!open_al_device_seam().close(g_device)) m_logger.error("Failed to close device");
    g_device = nullptr;
}

void audio_manager_impl::set_enabled(bool enabled) {
    if (enabled)
        open();
    else
        close();
}

audio_unit audio_manager_impl::create_unit(const std::string& path, std::int64_t start_ms, std::int64_t end_ms) {
    alcSetThreadContext(m_context);
    return audio_unit(std::make_unique<audio_unit_impl>(m_context, path, start_ms, end_ms));
}

} // namespace vnt
