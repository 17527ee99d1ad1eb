#pragma once
// The video texture: an image that shows the current frame of a video file and plays it through its
// media interface. Each load makes a video track of the effect's video player, which owns it and
// decodes it on its own thread; once per frame `update` takes the track's newest frame and points
// the image's texture at it (OpenGL: the pixels stream into the texture with the track's filtering;
// the other backend uploads them as texture contents). A load reports its outcome once to the listener
// the caller gives: at the next update, or at once through load_and_report.
//
// The render engine takes streamed pictures only once built: before that frames are taken (the
// size follows them) but not shown, and the first update after the build shows the frame taken
// last. A video needs its player before its first load ("video: no video player" otherwise); names
// are refused by the video player as effect names (absolute, with a scheme or a ".." segment: "error
// open file", the listener told false). Playback positions below 0 (or NaN) play from 0.
//
// Made by the asset manager for image type 5 and by the camera composer for its background video;
// used on the render thread. The video player is not owned and outlives the video.
#include <memory>
#include <optional>
#include <string>

#include "vnt/scene/interfaces/media.hpp"
#include "vnt/scene/interfaces/video.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/video_player/video_track.hpp"

namespace vnt {
class video_player;
}

namespace vnt::assets {

class video : public image,
              public interfaces::video,
              public interfaces::media,
              public std::enable_shared_from_this<video> {
public:
    video(std::string name, render_engine* engine);
    // Removes the track from the player.
    ~video() override;

    interfaces::image_type get_image_type() const override { return interfaces::image_type::VIDEO; }
    std::shared_ptr<interfaces::video> as_video() override { return shared_from_this(); }
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }
    std::shared_ptr<interfaces::media> as_media() override { return shared_from_this(); }

    // A new player first removes the track from the old one.
    void set_video_player(video_player* player);

    std::string get_current_video() const override { return m_current_video; }
    // 0 without a track; the last frame taken, or the track's size while none was.
    int get_width() const override;
    int get_height() const override;
    void load(const std::string& path,
              const std::shared_ptr<interfaces::video_loading_result_listener>& listener) override;
    // The video player's engine error "only android supports loading resources by descriptor"; the
    // video has no track afterwards.
    void load_by_fd(int fd, const std::shared_ptr<interfaces::video_loading_result_listener>& listener) override;
    float get_rotation() override;
    // Checked at the next load: only POINT and LINEAR load.
    void set_filtering_mode(interfaces::texture_filtering_mode mode) override { m_filtering = mode; }
    interfaces::texture_filtering_mode get_filtering_mode() override { return m_filtering; }

    void set_start_position(float seconds) override { m_start = seconds; }
    void set_end_position(float seconds) override { m_end = seconds; }
    void set_looped(bool looped) override { m_looped = looped; }
    bool is_looped() const override { return m_looped; }
    float get_start_position() const override { return float(m_start); }
    float get_end_position() const override { return float(m_end); }
    bool is_playing() const override;
    // Plays the range from its start; without a track nothing happens (likewise pause, stop, resume).
    void play() override;
    void pause() override;
    void stop() override;
    void resume() override;

    // Tells the listener a pending load result, then shows the track's newest frame.
    void update(frame_data& frame) override;

    // For the camera composer: load, then tell the listener the outcome at once; true when it did.
    bool load_and_report(const std::string& path,
                         const std::shared_ptr<interfaces::video_loading_result_listener>& listener);
    // Decodes the track's next frame now (waiting while it still opens), so the next update has one.
    void fetch_frame();
    // True once an update handed a frame to the texture (since the last load).
    bool has_frame() const { return m_frame_shown; }

    // The track of the last load, owned by the player; null without one. For the engine's tests.
    video_track* get_track() const { return m_track; }

private:
    // The load steps before the track is made: the old track removed, the listener stored, the
    // filtering mode converted; returns the callback that keeps the load's result.
    std::function<void(bool)> begin_load(const std::shared_ptr<interfaces::video_loading_result_listener>& listener,
                                         int& filtering);
    void end_load(std::unique_ptr<video_track> track, std::string current);
    void drop_track();
    // Points the texture at the current frame (or uploads it).
    void show_frame();

    bool m_looped = false;
    double m_start = 0.0;
    double m_end = 0.0; // 0 or less: to the end
    std::string m_current_video;
    video_track::frame m_frame;
    int m_frame_width = 0;
    int m_frame_height = 0;
    video_player* m_player = nullptr;
    video_track* m_track = nullptr;
    std::optional<bool> m_pending;
    std::shared_ptr<interfaces::video_loading_result_listener> m_listener;
    bool m_frame_shown = false;
    bool m_frame_pending = false;
    interfaces::texture_filtering_mode m_filtering = interfaces::texture_filtering_mode::LINEAR;
};

} // namespace vnt::assets
