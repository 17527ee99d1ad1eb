/*
 * Every operation goes straight to the implementation the handle owns, which alone decides what it
 * does. A move hands that pointer over and leaves the source null, fit only for destruction or a
 * new assignment.
 */
#include "vnt/audio_player/audio_unit.hpp"

#include <utility>

namespace vnt {

audio_unit::impl::~impl() = default;

audio_unit::audio_unit(std::unique_ptr<impl> implementation) : m_impl(std::move(implementation)) {}
audio_unit::audio_unit(audio_unit&&) noexcept = default;
audio_unit& audio_unit::operator=(audio_unit&&) noexcept = default;
audio_unit::~audio_unit() = default;

void audio_unit::play(bool loop) { m_impl->play(loop); }
void audio_unit::stop() { m_impl->stop(); }
void audio_unit::pause() { m_impl->pause(); }
void audio_unit::resume() { m_impl->resume(); }
void audio_unit::set_volume(float volume) { m_impl->set_volume(volume); }
bool audio_unit::is_valid() const { return m_impl->is_valid(); }

} // namespace vnt
