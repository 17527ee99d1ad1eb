#pragma once
// The video player of one effect player: owns every video track of it and keeps each playing
// track's small frame queue filled on one decoding thread, which sleeps while no track wants
// frames. The render thread takes frames from the tracks itself (video_track::get_frame).
//
// Threads: add_track and remove_track from any thread; start, stop and decode_step from the
// effect player's thread. Tracks are registered, and removed tracks destroyed, by the next pass of
// the decoding thread (or by decode_step while the thread is stopped), so a track is never destroyed
// while it is being decoded. A track whose decoding throws is logged under "video_player" and
// decodes no more; the others go on.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <cstdint>
#include <memory>

#include "vnt/video_player/video_track.hpp"

namespace vnt {

class video_player {
public:
    // Starts the decoding thread.
    video_player();
    // Stops the thread, then destroys every track still owned on the calling thread.
    ~video_player();
    video_player(const video_player&) = delete;
    video_player& operator=(const video_player&) = delete;

    // Takes ownership; returns the same pointer, valid until remove_track or the player's end.
    video_track* add_track(std::unique_ptr<video_track> track);
    // Schedules the track's destruction; a pointer the player does not own is ignored.
    void remove_track(video_track* track);
    // Starts the decoding thread if it is not running and resumes every registered track.
    void start();
    // Stops and joins the decoding thread and pauses every registered track.
    void stop();
    // One decoding step of every track on the calling thread (the elapsed time is not used); true
    // when a track is registered. Only while stopped: a running player raises std::logic_error.
    bool decode_step(std::uint64_t elapsed_ms, bool force);

    struct p_impl;

private:
    std::unique_ptr<p_impl> m_p_impl;
};

} // namespace vnt
