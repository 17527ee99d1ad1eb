#pragma once
// The OpenAL audio unit: one source with one buffer that holds the whole decoded range of one
// sound file ([start, end) in milliseconds, trimmed to whole frames exactly as the mixer trims a
// recorded sound). A new unit plays at gain 0.7. A file that decodes to nothing, or a range that is
// empty, gives an invalid unit with no buffer attached.
//
// Every OpenAL call that can fail is followed by an error query; a failure is logged at ERROR under
// "audio_unit_impl" with the call's text, OpenAL's error text ("AL error 0x<hex>" when OpenAL has
// none, as without a context) and this file's name and line, and the operation goes on.
//
// Every call first makes the owning manager's context (null when it has none) current for the
// calling thread. The unit must be destroyed before that context.
// Engine-internal: nothing here is exported from libarlume.so.
#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>
#include <string>

#include "vnt/audio_player/audio_unit.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class audio_unit_impl final : public audio_unit::impl, public logged_object {
public:
    static constexpr float default_volume = 0.7f;

    // Decodes the file (vnt::audio_decoder); errors of decoding propagate, after the source and
    // buffer names made so far are deleted.
    audio_unit_impl(ALCcontext* context, std::string path, std::int64_t start_ms, std::int64_t end_ms);
    ~audio_unit_impl() override;

    void play(bool loop) override;
    void stop() override;
    void pause() override;
    void resume() override;
    void set_volume(float volume) override;
    bool is_valid() const override { return m_valid; }

    // OpenAL's names, for tests; 0 when none.
    ALuint source() const { return m_source; }
    ALuint buffer() const { return m_buffer; }

private:
    void make_current() const;
    void release();
    // Logs the pending OpenAL error, if any, with `call` and the line.
    void report(const char* call, int line) const;
    ALint source_state() const;

    ALCcontext* m_context;
    std::string m_path;
    ALuint m_source = 0;
    ALuint m_buffer = 0;
    bool m_valid = true;
};

} // namespace vnt
