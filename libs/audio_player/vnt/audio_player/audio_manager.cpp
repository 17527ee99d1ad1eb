#include "vnt/audio_player/audio_manager.hpp"

#include <utility>

namespace vnt {

audio_manager::impl::~impl() = default;

audio_manager::audio_manager(std::unique_ptr<impl> implementation) : m_impl(std::move(implementation)) {}
audio_manager::audio_manager(audio_manager&&) noexcept = default;
audio_manager& audio_manager::operator=(audio_manager&&) noexcept = default;
audio_manager::~audio_manager() = default;

audio_unit audio_manager::create_unit(const std::string& path, std::int64_t start_ms, std::int64_t end_ms) {
    return m_impl->create_unit(path, start_ms, end_ms);
}

void audio_manager::set_enabled(bool enabled) { m_impl->set_enabled(enabled); }

} // namespace vnt
