/*
 * Drives one optional audio unit from the settings a script makes on the track. Setters store
 * their values with or without a unit; load turns the range and volume into a new unit, and the
 * playback calls forward to it and keep the playing flag in step. Seconds become milliseconds on
 * the way out.
 */
#include "vnt/scene/internal/assets/audio_track.hpp"

#include <algorithm>
#include <cmath>

#include "vnt/audio_player/audio_manager.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"

namespace vnt::assets {

namespace {

// Seconds to whole milliseconds, truncated towards zero; positions a script set to NaN give 0 and
// huge ones stop at +-2^62 ms, so the conversion is always defined.
int64_t to_ms(float seconds) {
    // Multiplying in double keeps the float's exact value: 0.7f is slightly below 0.7, so it gives
    // 699, not 700.
    const double ms = std::trunc(double(seconds) * 1000.0);
    // Tested before the clamp, which would let NaN through to an undefined integer conversion.
    if (std::isnan(ms)) return 0;
    constexpr double limit = 4611686018427387904.0; // 2^62
    return int64_t(std::clamp(ms, -limit, limit));
}

} // namespace

audio_track::audio_track(asset_manager& manager) : m_asset_manager(&manager) {}

audio_track::~audio_track() = default;

void audio_track::set_volume(float volume) {
    m_volume = std::clamp(volume, 0.f, 1.f);
    // An effect volume of 0.5 and a track volume of 0.8 play at 0.4.
    if (m_unit) m_unit->set_volume(m_asset_manager->get_effect_volume() * m_volume);
}

void audio_track::load(const std::string& path) {
    if (m_audio_manager == nullptr) return;
    // Dropped before the new unit is requested, so a failed or throwing load cannot leave the old
    // sound playable.
    m_unit.reset();
    audio_unit unit = m_audio_manager->create_unit(path, to_ms(m_start_position), to_ms(m_end_position));
    if (!unit.is_valid()) return;
    unit.set_volume(m_asset_manager->get_effect_volume() * m_volume);
    m_unit.emplace(std::move(unit));
    m_current_track = path;
}

std::shared_ptr<interfaces::media> audio_track::as_media() { return shared_from_this(); }

void audio_track::play() {
    if (!m_unit) return;
    // Set before the notification, so a callback that asks the track already sees it playing.
    m_playing = true;
    m_asset_manager->notify_audio_play(m_current_track, m_looped, to_ms(m_start_position), to_ms(m_end_position));
    m_unit->play(m_looped);
}

void audio_track::pause() {
    if (!m_unit) return;
    m_playing = false;
    m_unit->pause();
}

void audio_track::resume() {
    if (!m_unit) return;
    m_playing = true;
    m_unit->resume();
}

void audio_track::stop() {
    if (!m_unit) return;
    m_playing = false;
    m_unit->stop();
}

} // namespace vnt::assets
