#pragma once
// A stand-in for a camera: frames from one picture file (".png", ".jpg", ".jpeg") or one video file
// (".mov", ".mp4"), extensions in any letter case. A picture gives the same image on every call. A
// video is played once through the engine's video player while its frames are collected (a 1x1
// transparent rgba placeholder stands in until the first one is due); then the collected frames
// repeat in a loop at the video's frame rate for as long as the mocker lives. Any other file gives
// empty images.
//
// Errors: a file the resource manager cannot find throws its error, a picture that cannot be
// decoded the decoder's, both out of the constructor; a video that cannot be opened gives the
// placeholder for ever. Threads: one at a time; the video player's decoding thread feeds the track.
// Memory: every collected frame is kept (four bytes per pixel) and returned images share it, so they
// are valid while the mocker lives.
//
// Exported whole: hosts create it over the engine's video player.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/types/full_image.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

class video_player;
class video_track;

class VNT_EXPORT camera_mocker {
public:
    // `player` must outlive the mocker; `path` is UTF-8, resolved through the resource manager.
    camera_mocker(video_player& player, const std::string& path);
    ~camera_mocker();
    camera_mocker(const camera_mocker&) = delete;
    camera_mocker& operator=(const camera_mocker&) = delete;

    full_image_t get_mocked_frame();

private:
    struct collected_frames;

    void mock_image(const std::string& path);
    void mock_video(const std::string& path);
    full_image_t frame_at(std::uint32_t index) const;
    full_image_t replay();

    full_image_t m_image;
    video_track* m_track = nullptr; // owned by the video player
    std::unique_ptr<collected_frames> m_frames;
    video_player& m_video_player;
    std::uint32_t m_frame_index = 0;
    std::int64_t m_last_advance; // microseconds of the video clock
};

} // namespace vnt
