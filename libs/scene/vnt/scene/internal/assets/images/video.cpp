#include "vnt/scene/internal/assets/images/video.hpp"

#include "vnt/utils/error.hpp"

namespace vnt::assets {

video::video(std::string name, render_engine* engine) : image(std::move(name), engine, true) {}

void video::begin_load(const std::shared_ptr<interfaces::video_loading_result_listener>& listener) {
    m_listener = listener;
    m_frame_shown = false;
    if (m_filtering != interfaces::texture_filtering_mode::POINT &&
        m_filtering != interfaces::texture_filtering_mode::LINEAR)
        VNT_THROW("Unsupported texture filtering mode.");
}

void video::load(const std::string& path, const std::shared_ptr<interfaces::video_loading_result_listener>& listener) {
    begin_load(listener);
    m_logger.warning("video textures are not available yet: %s", path.c_str());
    m_pending = false;
    m_start = 0.0;
    m_end = -1.0;
    m_current_video = path;
}

void video::load_by_fd(int, const std::shared_ptr<interfaces::video_loading_result_listener>& listener) {
    begin_load(listener);
    VNT_THROW("only android supports loading resources by descriptor");
}

void video::update(const frame_data&) {
    if (m_pending && m_listener) {
        const bool result = *m_pending;
        m_pending.reset();
        m_listener->on_video_loaded(result);
    }
}

bool video::load_and_report(const std::string& path,
                            const std::shared_ptr<interfaces::video_loading_result_listener>& listener) {
    load(path, listener);
    if (!m_pending || !m_listener) return false;
    const bool result = *m_pending;
    m_pending.reset();
    m_frame_width = 0;
    m_frame_height = 0;
    m_listener->on_video_loaded(result);
    return true;
}

} // namespace vnt::assets
