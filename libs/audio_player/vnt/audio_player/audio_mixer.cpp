#include "vnt/audio_player/audio_mixer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "vnt/audio_player/audio_decoder.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {
namespace {

struct track_state {
    std::uint64_t position = 0; // index into the track's interleaved buffer
    double start_time = 0;      // ms on the base track's time line from which positions count
    bool looped = false;
};

// channels x rate x ms / 1000 samples, truncated, clamped to [0, limit] and rounded down to whole
// frames.
std::uint64_t sample_index(const audio_sample& s, double ms, std::uint64_t limit) {
    const double index = double(s.channels) * double(s.sample_rate) * ms / 1000.0;
    std::uint64_t i = 0;
    if (index >= double(limit))
        i = limit;
    else if (index > 0)
        i = static_cast<std::uint64_t>(index);
    return i - i % s.channels;
}

} // namespace

audio_mixer::audio_mixer() : logged_object("audio_mixer") {}
audio_mixer::~audio_mixer() = default;

void audio_mixer::trim(audio_sample& sample, double start_ms, double end_ms) {
    if (start_ms == 0 && end_ms == 0) return;
    if (sample.channels == 0) {
        sample.buffer.clear();
        return;
    }
    const std::uint64_t n = sample.buffer.size();
    const std::uint64_t last = end_ms == 0 ? n - n % sample.channels : sample_index(sample, end_ms, n);
    const std::uint64_t first = std::min(sample_index(sample, start_ms, n), last);
    sample.buffer.erase(sample.buffer.begin(), sample.buffer.begin() + std::ptrdiff_t(first));
    sample.buffer.resize(last - first);
}

void audio_mixer::mix(audio_sample& base, std::vector<sound_event> events, float volume) {
    VNT_CHECK_MSG(base.channels > 0, "audio mixer: the base track has no channels");
    VNT_CHECK_MSG(base.sample_rate > 0, "audio mixer: the base track has no sample rate");
    const std::uint64_t channels = base.channels;
    m_logger.debug("base track info %d %d %lu", int(base.channels), int(base.sample_rate),
                   static_cast<unsigned long>(base.buffer.size()));

    std::unordered_map<std::string, audio_sample> tracks;
    std::unordered_map<std::string, track_state> states;
    std::vector<float> frame(channels);
    std::size_t next_event = 0;
    audio_decoder decoder;
    const std::uint64_t frames = base.buffer.size() / channels;
    const double rate = double(base.sample_rate);

    auto start = [&](const sound_event& e, double t) {
        m_logger.debug("%s start %d %f", e.sound.c_str(), int(e.loop), t);
        std::optional<audio_sample> decoded;
        try {
            decoded = decoder.decode(e.sound);
        } catch (...) {
            return; // the decoder and the resource manager log their own errors
        }
        if (!decoded) return;
        m_logger.debug("track info %d %d %lu", int(decoded->channels), int(decoded->sample_rate),
                       static_cast<unsigned long>(decoded->buffer.size()));
        trim(*decoded, e.start_ms, e.end_ms);
        if (decoded->buffer.empty() || decoded->channels == 0 || decoded->sample_rate == 0) {
            tracks.erase(e.sound);
            states.erase(e.sound);
            return;
        }
        tracks[e.sound] = std::move(*decoded);
        auto& state = states[e.sound];
        state.looped = e.loop;
        state.start_time = t;
    };
    auto stop = [&](const sound_event& e, double t) {
        m_logger.debug("%s stop/pause %d %f", e.sound.c_str(), int(e.end_ms == 0), t);
        tracks.erase(e.sound);
        if (e.end_ms == 0) states.erase(e.sound);
    };

    for (std::uint64_t f = 0; f < frames; ++f) {
        if (tracks.empty() && next_event >= events.size()) break;
        const double t = double(f) * 1000.0 / rate;
        while (next_event < events.size() && t >= double(events[next_event].offset_ms)) {
            const auto& e = events[next_event];
            if (e.play)
                start(e, t);
            else
                stop(e, t);
            ++next_event;
        }
        if (tracks.empty()) continue;

        std::int16_t* out = base.buffer.data() + f * channels;
        for (std::uint64_t c = 0; c < channels; ++c) frame[c] = float(out[c]);

        for (auto it = tracks.begin(); it != tracks.end();) {
            const audio_sample& track = it->second;
            track_state& s = states[it->first];
            const std::uint64_t ct = track.channels;
            const std::uint64_t n = track.buffer.size();
            const double elapsed = (t - s.start_time) * double(track.sample_rate) + 100.0;
            const std::uint64_t end = elapsed > 0 ? std::uint64_t(std::int64_t(elapsed) / 1000) * ct : 0;
            // An end before the position (a pause's kept position beyond a new start's end) adds
            // nothing; the frame count would wrap (to 0 for one channel).
            const std::uint64_t count = end >= s.position ? (end - s.position) / ct + 1 : 0;
            for (std::uint64_t c = 0; count > 0 && c < std::min(channels, ct); ++c) {
                std::int64_t total = 0;
                for (std::uint64_t at = s.position; at <= end; at += ct) {
                    std::uint64_t i = at + c;
                    if (i >= n) {
                        if (!s.looped) break;
                        i %= n;
                    }
                    total += track.buffer[i];
                }
                frame[c] += float(total) * volume / float(count);
            }
            s.position = end;
            if (s.position >= n) {
                if (!s.looped) {
                    m_logger.debug("%s finished %f", it->first.c_str(), t);
                    states.erase(it->first);
                    it = tracks.erase(it);
                    continue;
                }
                s.position %= n;
                s.start_time = t - double(s.position / ct) * 1000.0 / double(track.sample_rate);
            }
            ++it;
        }

        for (std::uint64_t c = 0; c < channels; ++c)
            out[c] = static_cast<std::int16_t>(std::clamp(frame[c], -32768.0f, 32767.0f));
    }
}

} // namespace vnt
