/*
 * Turns one sound file into an OpenAL source playing a single static buffer. The constructor
 * decodes the file, trims it to the requested range and uploads the result once, so later calls
 * only change the state of the source. Each public operation first makes the manager's context
 * current, because source and buffer ids mean something only there, and then logs any error OpenAL
 * raised.
 */
#include "vnt/audio_player/impl/open_al/audio_unit_impl.hpp"

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "vnt/audio_player/audio_decoder.hpp"
#include "vnt/audio_player/audio_mixer.hpp"

namespace vnt {

audio_unit_impl::audio_unit_impl(ALCcontext* context, std::string path, std::int64_t start_ms, std::int64_t end_ms)
    : logged_object("audio_unit_impl"), m_context(context), m_path(std::move(path)) {
    make_current();
    alGenSources(1, &m_source);
    alGenBuffers(1, &m_buffer);
    std::optional<audio_sample> decoded;
    try {
        decoded = audio_decoder().decode(m_path);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the source and
        // buffer are freed here.
        release();
        throw;
    }
    if (decoded) audio_mixer::trim(*decoded, double(start_ms), double(end_ms));
    // Checked after the trim, so a range starting beyond the end of the sound also makes the unit
    // invalid. The source stays without a buffer until the destructor frees both.
    if (!decoded || decoded->buffer.empty()) {
        m_valid = false;
        return;
    }
    const audio_sample& samples = *decoded;
    const ALenum format = samples.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    // The size is in bytes, two per sample: 1000 stereo frames are 2000 samples, or 4000 bytes.
    alBufferData(m_buffer, format, samples.buffer.data(), ALsizei(samples.buffer.size() * 2),
                 ALsizei(samples.sample_rate));
    report("alBufferData( m_buffer, format, samples.buffer.data(), ALsizei(samples.buffer.size() * 2), "
           "samples.sample_rate )",
           __LINE__);
    alSourcei(m_source, AL_BUFFER, ALint(m_buffer));
    report("alSourcei(m_source, AL_BUFFER, ALint(m_buffer))", __LINE__);
    alSourcef(m_source, AL_GAIN, default_volume);
    report("alSourcef(m_source, AL_GAIN, default_volume)", __LINE__);
}

audio_unit_impl::~audio_unit_impl() {
    make_current();
    release();
}

void audio_unit_impl::release() {
    // The source goes first, since OpenAL refuses to delete a buffer still attached to one. Zeroed
    // ids make a second release do nothing.
    if (m_source != 0) {
        alDeleteSources(1, &m_source);
        report("alDeleteSources(1, &m_source)", __LINE__);
        m_source = 0;
    }
    if (m_buffer != 0) {
        alDeleteBuffers(1, &m_buffer);
        report("alDeleteBuffers(1, &m_buffer)", __LINE__);
        m_buffer = 0;
    }
}

void audio_unit_impl::make_current() const { alcSetThreadContext(m_context); }

void audio_unit_impl::report(const char* call, int line) const {
    // Reading the error also clears it, so each report must directly follow the call it names.
    const ALenum error = alGetError();
    if (error == AL_NO_ERROR) return;
    const ALchar* text = alGetString(error);
    char fallback[32];
    if (!text) {
        std::snprintf(fallback, sizeof fallback, "AL error 0x%x", unsigned(error));
        text = fallback;
    }
    m_logger.error("%s failed: %s. Here: %s:%d", call, text, __FILE__, line);
}

void audio_unit_impl::play(bool loop) {
    make_current();
    alSourcei(m_source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    report("alSourcei(m_source, AL_LOOPING, loop)", __LINE__);
    alSourcePlay(m_source);
    report("alSourcePlay(m_source)", __LINE__);
}

void audio_unit_impl::stop() {
    make_current();
    alSourceStop(m_source);
    report("alSourceStop(m_source)", __LINE__);
}

ALint audio_unit_impl::source_state() const {
    // If the query fails, 0 remains, which is neither AL_PLAYING nor AL_PAUSED, so pause and
    // resume then do nothing.
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    report("alGetSourcei(m_source, AL_SOURCE_STATE, &state)", __LINE__);
    return state;
}

void audio_unit_impl::pause() {
    make_current();
    if (source_state() != AL_PLAYING) return;
    alSourcePause(m_source);
    report("alSourcePause(m_source)", __LINE__);
}

void audio_unit_impl::resume() {
    make_current();
    // Without this test alSourcePlay would restart a playing sound from its beginning and start a
    // stopped one.
    if (source_state() != AL_PAUSED) return;
    alSourcePlay(m_source);
    report("alSourcePlay(m_source)", __LINE__);
}

void audio_unit_impl::set_volume(float volume) {
    make_current();
    alSourcef(m_source, AL_GAIN, volume);
    report("alSourcef(m_source, AL_GAIN, volume)", __LINE__);
}

} // namespace vnt
