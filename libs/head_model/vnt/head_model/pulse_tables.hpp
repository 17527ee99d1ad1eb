#pragma once
// The head-mesh vertices whose colour the pulse feature samples: forehead band, nose bridge and upper
// cheeks, written by the head-model generator (generated/pulse_vertices.inc). Mirror pairs v, 3307 − v
// first, then the vertices on the centre line. Constants, read by any thread.
#include <array>
#include <cstdint>

namespace vnt::features {

inline constexpr std::size_t pulse_sample_count = 377;

inline constexpr std::array<std::int32_t, pulse_sample_count> pulse_sample_vertices = {
#include "vnt/head_model/generated/pulse_vertices.inc"
};
// A short generated file would leave zero entries at the end.
static_assert(pulse_sample_vertices.back() != 0, "generated/pulse_vertices.inc holds fewer entries than the table");

} // namespace vnt::features
