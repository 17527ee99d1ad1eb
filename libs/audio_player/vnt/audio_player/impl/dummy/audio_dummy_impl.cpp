/*
 * Serves any request with a fresh silent unit, so no file is touched.
 */
#include "vnt/audio_player/impl/dummy/audio_dummy_impl.hpp"

namespace vnt {

audio_unit audio_manager_dummy_impl::create_unit(const std::string&, std::int64_t, std::int64_t) {
    return audio_unit(std::make_unique<audio_unit_dummy_impl>());
}

} // namespace vnt
