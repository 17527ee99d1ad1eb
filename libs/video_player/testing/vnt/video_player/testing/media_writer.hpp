#pragma once
// Test media: small video files made through libavcodec's "mpeg4" encoder and libavformat's
// muxers, with B-frames, an audio stream, a display matrix or a change of picture size as a case
// needs. Frame k is filled with a flat colour that tells its index (frame_colour), so a decoded
// picture can be recognised after lossy coding. Throws std::runtime_error when FFmpeg refuses.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vnt::test {

struct video_spec {
    std::string container = "mp4"; // a muxer name: "mp4", "mov", "mpegts", "matroska"
    int width = 64;
    int height = 48;
    int frames = 10;
    int fps = 30;
    int b_frames = 0;
    int gop = 10;
    bool video = true;                    // false: an audio stream alone (with audio set)
    bool audio = false;                   // an mp2 audio stream interleaved with the pictures
    std::optional<double> display_matrix; // counter-clockwise degrees stored as the display matrix
    std::string rotate_tag;               // the stream's "rotate" metadata when not empty
    bool textured = false;                // moving gradients and noise in place of flat colours
    int resize_at = -1;                   // from this frame on, pictures are resized_width x resized_height
    int resized_width = 32;               // (a second encoder in the same stream: "mpegts" only)
    int resized_height = 24;
};

void write_video(const std::filesystem::path& path, const video_spec& spec);

// The RGB colour frame k is filled with.
std::array<std::uint8_t, 3> frame_colour(int k);
// The index k whose colour is nearest to (r, g, b).
int frame_index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, int frames);

} // namespace vnt::test
