#pragma once
// The FFmpeg decoder behind the video tracks of files, and the pieces of it that are pure
// functions (the display rotation, the frame rate, the picture size limits and the checks on the
// names of videos) so they can be tested on their own.
//
// Files open through libavformat with only the "file" protocol and the demuxers of the effect
// containers allowed, and only after the resolved file is found to be a regular file inside the
// resource folder that served it. Pictures larger than 8192 on a side or 7680x4320 in area are
// refused at opening and at every picture.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vnt/video_player/video_track.hpp"

namespace vnt::ffmpeg_video {

inline constexpr int max_side = 8192;
inline constexpr std::int64_t max_area = std::int64_t{7680} * 4320;

// The demuxers a video file may use.
inline constexpr const char* format_whitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,flv,mpegts,asf,gif";

// Opens the file; failures are logged under "video_texture(<path>)" and reported through the
// callback. With `host_path` unset (names from effects), a name that is absolute, carries a scheme
// or has a ".." segment fails like a missing file.
std::unique_ptr<video_track::p_impl> open_file(const std::string& path, std::function<void(bool)> loading_callback,
                                               int filtering, bool host_path);
// Always throws the engine error "only android supports loading resources by descriptor".
[[noreturn]] void open_descriptor(int fd);

// An end marker: timestamp end_of_stream, size 0 x 0, filtering 1, no pixels.
video_track::frame make_end_marker();
// A frame over packed RGBA rows of width x height.
video_track::frame make_frame(std::vector<std::uint8_t> pixels, std::uint64_t timestamp, int width, int height,
                              int filtering);

// Display rotation in degrees, clockwise: a "rotate" tag that is a whole number other than "0"
// wins; otherwise the display matrix (nine 16.16/2.30 fixed-point values) decides, negated; a
// matrix that holds no rotation, or neither, gives 0. Either argument may be null.
double rotation_degrees(const char* rotate_tag, const std::int32_t* display_matrix);

// Whole frames per second: the average rate, else the real base rate, else 0 (a zero or negative
// rate counts as missing).
std::uint64_t frame_rate_of(int avg_num, int avg_den, int r_num, int r_den);

// True when a picture of this size may be decoded.
bool picture_size_allowed(int width, int height);

// True for a name an effect may give: relative, without a scheme and without a ".." segment.
bool effect_video_name_allowed(const std::string& name);

} // namespace vnt::ffmpeg_video
