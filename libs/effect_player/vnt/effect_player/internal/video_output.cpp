/*
 * Turns an effect's drawn pixels and noted sounds into what a host can store. Pixels are reordered
 * in place, four bytes at a time; a recording is measured from its last sound event, and a
 * zero-filled track is made for a given length.
 */
#include "vnt/effect_player/internal/video_output.hpp"

#include <algorithm>

#include "vnt/utils/error.hpp"

namespace vnt {

using interfaces::pixel_format;

namespace {

constexpr std::uint32_t recording_channels = 2;
constexpr std::uint32_t recording_rate = 32000;

bool drawable(pixel_format format) {
    return format == pixel_format::argb || format == pixel_format::bgra || format == pixel_format::rgba;
}

} // namespace

void check_video_output_format(pixel_format requested) {
    if (!drawable(requested)) VNT_THROW_ARGUMENT("Unssupported output format. Supported \"bgra, argb\"");
}

void convert_pixel_order(unsigned char* pixels, std::size_t pixel_count, pixel_format requested,
                         pixel_format produced) {
    if (requested == produced) return;
    check_video_output_format(requested);
    if (!drawable(produced)) VNT_THROW_ARGUMENT("Unssupported internal format.");
    // With equal and undrawable formats ruled out, three pairs remain. Swaps and reversals undo
    // themselves, so one loop serves both directions; only rgba with argb needs a separate
    // rotation each way.
    const auto pair = [&](pixel_format a, pixel_format b) {
        return (requested == a && produced == b) || (requested == b && produced == a);
    };
    unsigned char* const end = pixels + pixel_count * 4;
    if (pair(pixel_format::rgba, pixel_format::bgra)) {
        for (auto* p = pixels; p != end; p += 4) std::swap(p[0], p[2]);
    } else if (pair(pixel_format::argb, pixel_format::bgra)) {
        for (auto* p = pixels; p != end; p += 4) std::reverse(p, p + 4);
    } else if (requested == pixel_format::argb) { // from rgba: R G B A -> A R G B
        for (auto* p = pixels; p != end; p += 4) std::rotate(p, p + 3, p + 4);
    } else { // rgba from argb: A R G B -> R G B A
        for (auto* p = pixels; p != end; p += 4) std::rotate(p, p + 1, p + 4);
    }
}

int64_t recorded_audio_length(const std::vector<sound_event>& events) {
    if (events.empty()) return 0;
    const auto& last = events.back();
    // A sound started at offset 4000 that plays from 500 to 2500 gives 4000 + 2000 = 6000 ms; a
    // stop at 6000 gives 6000.
    if (last.play && last.end_ms != 0)
        return static_cast<int64_t>(static_cast<double>(last.offset_ms) + (last.end_ms - last.start_ms));
    return last.offset_ms;
}

audio_sample silent_recording(int64_t length_ms) {
    if (length_ms < 0) VNT_THROW_ARGUMENT("Recorded audio length must not be negative: " + std::to_string(length_ms));
    // 128 bytes a millisecond; a WAV file holds less than 4 GiB of samples.
    if (length_ms > 0xFFFFFFFFll / 128)
        VNT_THROW_ARGUMENT("Recorded audio of " + std::to_string(length_ms) + " ms is too long for a WAV file");
    audio_sample sample;
    sample.channels = recording_channels;
    sample.sample_rate = recording_rate;
    // 1500 ms gives 48000 frames, or 96000 samples. Multiplying by the rate before dividing by
    // 1000 keeps single milliseconds: 1 ms is 32 frames.
    sample.buffer.assign(static_cast<std::size_t>(length_ms * recording_rate / 1000 * recording_channels), 0);
    return sample;
}

} // namespace vnt
