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
    std::uint64_t position = 0; // the frame of the track up to which it has played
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

    // A playing sound and its play state (nodes of an unordered_map keep their place: the pointer
    // stays valid until the state is erased, which happens only together with the track).
    struct active_track {
        audio_sample sound;
        track_state* state = nullptr;
        std::uint64_t frames = 0;
    };
    std::unordered_map<std::string, active_track> tracks;
    std::unordered_map<std::string, track_state> states;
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
        auto& state = states[e.sound];
        state.looped = e.loop;
        state.start_time = t;
        const std::uint64_t whole_frames = decoded->buffer.size() / decoded->channels;
        tracks[e.sound] = active_track{std::move(*decoded), &state, whole_frames};
    };
    auto stop = [&](const sound_event& e, double t) {
        m_logger.debug("%s stop/pause %d %f", e.sound.c_str(), int(e.end_ms == 0), t);
        tracks.erase(e.sound);
        if (e.end_ms == 0) states.erase(e.sound);
    };

    const auto time_of = [rate](std::uint64_t f) { return double(f) * 1000.0 / rate; };
    // Within a block: the same time to a fraction of a ulp, which the +100 of the end position absorbs.
    const double ms_per_frame = 1000.0 / rate;
    // The first frame from `after` on whose time reaches `ms`.
    const auto first_frame_at = [&](double ms, std::uint64_t after) {
        std::uint64_t g = after;
        const double estimate = std::ceil(ms * rate / 1000.0);
        if (estimate > double(after)) g = estimate >= double(frames) ? frames : std::uint64_t(estimate);
        while (g > after && time_of(g - 1) >= ms) --g;
        while (g < frames && time_of(g) < ms) ++g;
        return g;
    };

    // Frames run in blocks between events: within a block every track adds its frames in turn (in
    // the map's order, as frame by frame), into a float copy of the base.
    constexpr std::uint64_t block_frames = 4096;
    std::vector<float> block(block_frames * channels);
    std::uint64_t f = 0;
    while (f < frames) {
        if (tracks.empty() && next_event >= events.size()) break;
        const double t = time_of(f);
        while (next_event < events.size() && t >= double(events[next_event].offset_ms)) {
            const auto& e = events[next_event];
            if (e.play)
                start(e, t);
            else
                stop(e, t);
            ++next_event;
        }
        std::uint64_t block_end = std::min(frames, f + block_frames);
        if (next_event < events.size())
            block_end = std::min(block_end, first_frame_at(double(events[next_event].offset_ms), f + 1));
        if (tracks.empty()) {
            f = block_end;
            continue;
        }

        std::int16_t* out = base.buffer.data() + f * channels;
        const std::uint64_t count_in_block = block_end - f;
        for (std::uint64_t i = 0; i < count_in_block * channels; ++i) block[i] = float(out[i]);

        for (auto it = tracks.begin(); it != tracks.end();) {
            const audio_sample& track = it->second.sound;
            track_state& s = *it->second.state;
            const std::int16_t* samples = track.buffer.data();
            const std::uint64_t ct = track.channels;
            const std::uint64_t n = it->second.frames; // positions count whole frames here
            const std::uint64_t used = std::min(channels, ct);
            const double track_rate = double(track.sample_rate);
            bool finished = false;
            for (std::uint64_t g = f; g < block_end; ++g) {
                const double tg = double(g) * ms_per_frame;
                float* mixed = block.data() + (g - f) * channels;
                // The frame up to which the sound has played at tg (the +100 absorbs rounding).
                const double elapsed = (tg - s.start_time) * track_rate + 100.0;
                const std::uint64_t end = elapsed > 0 ? std::uint64_t(std::int64_t(elapsed) / 1000) : 0;
                // An end before the position (a pause's kept position beyond a new start's end)
                // adds nothing; the frame count would wrap (to 0 for one channel).
                if (end >= s.position) {
                    const float k = float(end - s.position + 1);
                    for (std::uint64_t c = 0; c < used; ++c) {
                        std::int64_t total = 0;
                        if (end < n) { // the whole window lies inside the sound
                            for (std::uint64_t j = s.position; j <= end; ++j) total += samples[j * ct + c];
                        } else {
                            for (std::uint64_t j = s.position; j <= end; ++j) {
                                std::uint64_t at = j;
                                if (at >= n) {
                                    if (!s.looped) break;
                                    at %= n;
                                }
                                total += samples[at * ct + c];
                            }
                        }
                        mixed[c] += float(total) * volume / k;
                    }
                }
                s.position = end;
                if (s.position >= n) {
                    if (!s.looped) {
                        m_logger.debug("%s finished %f", it->first.c_str(), tg);
                        finished = true;
                        break;
                    }
                    s.position %= n;
                    s.start_time = tg - double(s.position) * 1000.0 / track_rate;
                }
            }
            if (finished) {
                states.erase(it->first);
                it = tracks.erase(it);
            } else {
                ++it;
            }
        }

        for (std::uint64_t i = 0; i < count_in_block * channels; ++i)
            out[i] = static_cast<std::int16_t>(std::clamp(block[i], -32768.0f, 32767.0f));
        f = block_end;
    }
}

} // namespace vnt
