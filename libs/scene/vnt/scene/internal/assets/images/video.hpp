#pragma once
// The video texture: an image that shows the current frame of a video file and plays it through
// its media interface. Video decoding is not available in this build yet, so this form opens no
// file and makes no track: every load logs "video textures are not available yet: " + path and
// reports false to its listener (at the next update, or at once through load_and_report); the
// texture shows no frame, the size is 0 x 0, the rotation 0, and play, pause, resume and stop do
// nothing. The playback range, looping and the filtering mode are stored and returned as usual, and
// a load with a filtering mode other than POINT or LINEAR fails with "Unsupported texture filtering
// mode.". Descriptors are refused as the video player refuses them on this platform.
//
// Made by the asset manager for image type 5 and by the camera composer for its background video;
// used on the render thread. The video player is not owned.
#include <memory>
#include <optional>
#include <string>

#include "vnt/scene/interfaces/media.hpp"
#include "vnt/scene/interfaces/video.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/utils/logger.hpp"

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

    interfaces::image_type get_image_type() const override { return interfaces::image_type::VIDEO; }
    std::shared_ptr<interfaces::video> as_video() { return shared_from_this(); }
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }
    std::shared_ptr<interfaces::media> as_media() override { return shared_from_this(); }

    void set_video_player(video_player* player) { m_player = player; }

    std::string get_current_video() const override { return m_current_video; }
    int get_width() const override { return m_frame_width; }
    int get_height() const override { return m_frame_height; }
    void load(const std::string& path,
              const std::shared_ptr<interfaces::video_loading_result_listener>& listener) override;
    // The engine error "only android supports loading resources by descriptor"; the listener is
    // stored, the current video unchanged.
    void load_by_fd(int fd, const std::shared_ptr<interfaces::video_loading_result_listener>& listener) override;
    float get_rotation() override { return 0.f; }
    void set_filtering_mode(interfaces::texture_filtering_mode mode) override { m_filtering = mode; }
    interfaces::texture_filtering_mode get_filtering_mode() override { return m_filtering; }

    void set_start_position(float seconds) override { m_start = seconds; }
    void set_end_position(float seconds) override { m_end = seconds; }
    void set_looped(bool looped) override { m_looped = looped; }
    bool is_looped() const override { return m_looped; }
    float get_start_position() const override { return float(m_start); }
    float get_end_position() const override { return float(m_end); }
    bool is_playing() const override { return false; }
    void play() override {}
    void pause() override {}
    void stop() override {}
    void resume() override {}

    // Tells the listener a pending load result, once.
    void update(const frame_data& frame) override;

    // For the camera composer: load, then tell the listener the outcome at once; true when it did.
    bool load_and_report(const std::string& path,
                         const std::shared_ptr<interfaces::video_loading_result_listener>& listener);
    // Nothing to decode without a track.
    void fetch_frame() {}
    bool has_frame() const { return m_frame_shown; }

private:
    // The steps every load begins with: listener stored, filtering mode checked.
    void begin_load(const std::shared_ptr<interfaces::video_loading_result_listener>& listener);

    bool m_looped = false;
    double m_start = 0.0;
    double m_end = 0.0; // 0 or less: to the end
    std::string m_current_video;
    int m_frame_width = 0;
    int m_frame_height = 0;
    video_player* m_player = nullptr;
    std::optional<bool> m_pending;
    std::shared_ptr<interfaces::video_loading_result_listener> m_listener;
    bool m_frame_shown = false;
    interfaces::texture_filtering_mode m_filtering = interfaces::texture_filtering_mode::LINEAR;
    logger m_logger{"assets::video"};
};

} // namespace vnt::assets
