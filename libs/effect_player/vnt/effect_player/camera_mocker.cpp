#include "vnt/effect_player/camera_mocker.hpp"

#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "vnt/types/conversion.hpp"
#include "vnt/types/not_owning_shared.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/video_player/video_player.hpp"
#include "vnt/video_player/video_track.hpp"

namespace vnt {

struct camera_mocker::collected_frames {
    std::vector<video_track::frame> frames;
};

namespace {

std::string resolved_path(const std::string& path) {
    return scoped_singleton<resource_manager>::instance().get_absolute_url(path, true, true).path();
}

// An 8-bit image over the frame's pixels, which stay owned by the frame.
full_image_t image_of(video_track::frame& frame) {
    const auto [width, height] = frame.get_size();
    image_format format;
    format.width = static_cast<uint32_t>(width);
    format.height = static_cast<uint32_t>(height);
    format.orientation = camera_orientation::deg_0;
    const auto pixel_format =
        frame.get_swizzle() != 0 ? interfaces::pixel_format::bgra : interfaces::pixel_format::rgba;
    data_t pixels = frame.get_pixel_data();
    return full_image_t(bpc8_image_t(not_owning_shared(pixels.data.get()), pixel_format, format));
}

} // namespace

camera_mocker::camera_mocker(video_player& player, const std::string& path)
    : m_frames(std::make_unique<collected_frames>()), m_video_player(player), m_last_advance(video_clock::now_us()) {
    const auto file = utf8_to_path(path);
    if (match_extesions(file, ".png", ".jpg", ".jpeg"))
        mock_image(path);
    else if (match_extesions(file, ".mov", ".mp4"))
        mock_video(path);
}

camera_mocker::~camera_mocker() = default;

void camera_mocker::mock_image(const std::string& path) { m_image = full_image_t::load(resolved_path(path), false); }

void camera_mocker::mock_video(const std::string& path) {
    // The track reports whether it opened before its constructor returns, so playback starts once
    // the player holds it.
    auto opened = std::make_shared<std::atomic<bool>>(false);
    auto track = std::make_unique<video_track>(
        resolved_path(path), [opened](bool ok) { opened->store(ok); }, 1, video_track::name_origin::host);
    m_track = m_video_player.add_track(std::move(track));
    if (opened->load()) m_track->set_playback(0, video_track::end_of_stream, false);
    image_format format;
    format.width = 1;
    format.height = 1;
    format.orientation = camera_orientation::deg_0;
    const unsigned char transparent[4] = {0, 0, 0, 0};
    m_image = full_image_t(bpc8_image_t(color_plane_vector(std::vector<unsigned char>(transparent, transparent + 4)),
                                        interfaces::pixel_format::rgba, format));
}

full_image_t camera_mocker::frame_at(std::uint32_t index) const { return image_of(m_frames->frames[index]); }

full_image_t camera_mocker::get_mocked_frame() {
    if (!m_track) return m_image;
    auto& frames = m_frames->frames;
    // A track that reached the end still holds its last decoded frames until they are due.
    if (m_track->is_playing() || m_track->has_queued_frames()) {
        video_track::frame frame = m_track->get_frame();
        if (frame.is_empty()) return frames.empty() ? m_image : frame_at(m_frame_index - 1);
        frames.push_back(std::move(frame));
        return frame_at(m_frame_index++);
    }
    if (frames.empty()) return m_image;
    return replay();
}

full_image_t camera_mocker::replay() {
    const auto count = static_cast<std::uint32_t>(m_frames->frames.size());
    // Playback leaves the index one past the newest frame: the replay starts from that frame.
    if (m_frame_index >= count) m_frame_index = count - 1;
    const std::uint64_t rate = m_track->get_frame_rate();
    // Without a frame rate the period is infinite and the replay stays on one frame.
    if (rate == 0) return frame_at(m_frame_index);
    const auto period_ms = static_cast<std::int64_t>(1000.0 / static_cast<double>(rate));
    const std::int64_t now = video_clock::now_us();
    if (now - m_last_advance < period_ms * 1000) return frame_at(m_frame_index);
    m_last_advance = now;
    m_frame_index = (m_frame_index + 1) % count;
    return frame_at(m_frame_index);
}

} // namespace vnt
