#pragma once
// The render backend a host chooses for the process before it creates the effect player.
#include <cstdint>

namespace vnt::interfaces {

enum class render_backend_type : int32_t { opengl = 0, external_surface = 1 };

} // namespace vnt::interfaces
