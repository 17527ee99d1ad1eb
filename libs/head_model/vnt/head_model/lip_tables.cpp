#include "vnt/head_model/lip_tables.hpp"

#include "vnt/head_model/blend_columns.hpp"

namespace frx {

namespace {

constexpr std::array<blend_row, lip_blend_count> lip_blend_rows = {{
#include "vnt/head_model/generated/lip_blend.inc"
}};

} // namespace

constinit const std::array<int, lip_blend_count> lip_blend_vertices = blend_vertices(lip_blend_rows);
constinit const std::array<int, 3 * lip_blend_count> lip_blend_controls = blend_controls(lip_blend_rows);
constinit const std::array<float, 3 * lip_blend_count> lip_blend_weights = blend_weights(lip_blend_rows);

} // namespace frx
