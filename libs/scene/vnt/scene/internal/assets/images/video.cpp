/*
 * Connects a track decoded by the video player to the image's texture. A load builds a track,
 * gives it to the player and keeps a plain pointer to it; update then reports the load result,
 * pulls a frame from the track and passes it to show_frame. Two pieces of state carry work from
 * one update to a later one: m_pending holds a load result not yet told, m_frame_pending marks a
 * frame taken but not yet shown. The player must be set before a load, and the playback range
 * after it.
 */
#include "vnt/scene/internal/assets/images/video.hpp"

#include <cmath>
#include <utility>

#include "vnt/utils/error.hpp"
#include "vnt/video_player/video_player.hpp"

namespace vnt::assets {

namespace {

// Seconds as unsigned microseconds: below 0 and NaN give 0, beyond the range all bits.
uint64_t to_microseconds(double seconds) {
    // Written as a negation because every comparison with NaN is false, so NaN also ends up here.
    if (!(seconds > 0.0)) return 0;
    const double us = std::floor(seconds * 1e6);
    // The constant is 2^64, the first value a uint64_t cannot hold; converting it or more would be
    // undefined behaviour. Below it, 1.5 seconds gives 1500000.
    if (us >= 18446744073709551616.0) return video_track::end_of_stream;
    return static_cast<uint64_t>(us);
}

} // namespace

video::video(std::string name, render_engine* engine) : image(std::move(name), engine, true) {}

video::~video() { drop_track(); }

void video::drop_track() {
    if (m_track && m_player) m_player->remove_track(m_track);
    // The player owns the track, so the pointer must not be used once the track is removed. Null
    // is what the other methods test for.
    m_track = nullptr;
}

void video::set_video_player(video_player* player) {
    // Setting the same player again must not drop the track that is loaded.
    if (player == m_player) return;
    drop_track();
    m_player = player;
}

int video::get_width() const {
    if (!m_track) return 0;
    return m_frame_width > 0 ? m_frame_width : m_track->get_size().first;
}

int video::get_height() const {
    if (!m_track) return 0;
    return m_frame_height > 0 ? m_frame_height : m_track->get_size().second;
}

float video::get_rotation() { return m_track ? m_track->get_rotation() : 0.f; }

std::function<void(bool)> video::begin_load(const std::shared_ptr<interfaces::video_loading_result_listener>& listener,
                                            int& filtering) {
    if (!m_player) VNT_THROW("video: no video player");
    // The old track goes before the filtering mode is checked, so a load refused for its mode
    // leaves the video without a track. Clearing m_pending keeps an earlier load's result from
    // reaching the new listener.
    drop_track();
    m_listener = listener;
    m_pending.reset();
    m_frame_shown = false;
    if (m_filtering == interfaces::texture_filtering_mode::POINT)
        filtering = 0;
    else if (m_filtering == interfaces::texture_filtering_mode::LINEAR)
        filtering = 1;
    else
        VNT_THROW("Unsupported texture filtering mode.");
    // The track reports while it is made, inside the load; a report after the video's end is lost.
    return [self = weak_from_this()](bool opened) {
        if (const auto owner = self.lock()) owner->m_pending = opened;
    };
}

void video::end_load(std::unique_ptr<video_track> track, std::string current) {
    m_track = m_player->add_track(std::move(track));
    // Each load resets the range to the whole video, so positions set before it are lost; m_looped
    // is kept. The end of -1 makes play run to the end of the stream.
    m_start = 0.0;
    m_end = -1.0;
    m_current_video = std::move(current);
}

void video::load(const std::string& path, const std::shared_ptr<interfaces::video_loading_result_listener>& listener) {
    int filtering = 1;
    auto report = begin_load(listener, filtering);
    end_load(std::make_unique<video_track>(path, std::move(report), filtering), path);
}

void video::load_by_fd(int fd, const std::shared_ptr<interfaces::video_loading_result_listener>& listener) {
    int filtering = 1;
    auto report = begin_load(listener, filtering);
    // The descriptor number stands in for the path: descriptor 7 is reported as "7".
    end_load(std::make_unique<video_track>(fd, std::move(report), filtering), std::to_string(fd));
}

bool video::load_and_report(const std::string& path,
                            const std::shared_ptr<interfaces::video_loading_result_listener>& listener) {
    load(path, listener);
    // With no result yet, nothing is told here and a later update reports it once it arrives.
    if (!m_pending || !m_listener) return false;
    const bool result = *m_pending;
    m_pending.reset();
    // Forgets the previous video's frame size, so a listener asking for the size during the call
    // gets the new track's.
    m_frame_width = 0;
    m_frame_height = 0;
    const auto told = m_listener; // the listener may load again, replacing itself
    told->on_video_loaded(result);
    return true;
}

void video::fetch_frame() {
    if (m_track) m_track->decode(true);
}

bool video::is_playing() const { return m_track && m_track->is_playing(); }

void video::play() {
    if (!m_track) return;
    // A range of 2 to 5 seconds is passed as 2000000 and 5000000 microseconds.
    m_track->set_playback(to_microseconds(m_start), m_end > 0.0 ? to_microseconds(m_end) : video_track::end_of_stream,
                          m_looped);
}

void video::pause() {
    if (m_track) m_track->pause();
}

void video::stop() {
    if (m_track) m_track->stop();
}

void video::resume() {
    if (m_track) m_track->resume();
}

void video::update(frame_data& /*frame*/) {
    if (!m_track) return;
    if (m_pending && m_listener) {
        const bool result = *m_pending;
        // Cleared before the call, so the result is told once even if the listener calls back into
        // this video.
        m_pending.reset();
        const auto told = m_listener;
        told->on_video_loaded(result);
        // The listener may have changed the player or started a load that failed, either of which
        // can leave no track.
        if (!m_track) return;
    }
    video_track::frame taken = m_track->get_frame();
    if (!taken.is_empty()) {
        m_frame = std::move(taken);
        const auto [width, height] = m_frame.get_size();
        m_frame_width = width;
        m_frame_height = height;
        if (!m_frame.is_ready()) {
            // The frame is kept and tested again at each update until it is ready or a newer one
            // replaces it; has_frame is false meanwhile.
            m_frame_pending = true;
            m_frame_shown = false;
            return;
        }
    } else if (!m_frame_pending || !m_frame.is_ready()) {
        // No new frame came, and either none is waiting or the waiting one is still not ready.
        return;
    }
    show_frame();
}

void video::show_frame() {
    switch (m_engine->get_backend_type()) {
    case interfaces::render_backend_type::opengl:
        // Not shown before the build: the first update after it shows this frame.
        if (!m_engine->is_built()) {
            // Without this mark, update would return early when no newer frame arrives, and this
            // one would not be shown after the build.
            m_frame_pending = true;
            return;
        }
        break;
    case interfaces::render_backend_type::external_surface:
        break;
    default:
        return;
    }
    m_frame_shown = true;
    interfaces::pixel_format_type format = interfaces::pixel_format_type::RGBA8;
    // The component order only selects the format label; the pixels are passed on unconverted.
    switch (m_frame.get_swizzle()) {
    case 0:
        break;
    case 1:
        format = interfaces::pixel_format_type::BGRA8;
        break;
    default:
        VNT_THROW("Unsupported video components swizzle.");
    }
    texture_desc desc;
    desc.width = static_cast<uint32_t>(m_frame_width);
    desc.height = static_cast<uint32_t>(m_frame_height);
    desc.format = format;
    desc.data = m_frame.get_pixel_data();
    desc.row_stride = static_cast<uint32_t>(m_frame.get_stride());
    if (m_engine->get_backend_type() == interfaces::render_backend_type::opengl) {
        desc.filtering = static_cast<uint32_t>(m_frame.get_filtering());
        m_engine->update_streamed_texture(get_texture_id(), desc);
        m_frame_pending = false;
        return;
    }
    // Uses the mode set now, so on this path a change takes effect with the next frame, without a
    // new load.
    desc.filtering = static_cast<uint32_t>(m_filtering);
    m_engine->update_texture(get_texture_id(), desc);
}

} // namespace vnt::assets
