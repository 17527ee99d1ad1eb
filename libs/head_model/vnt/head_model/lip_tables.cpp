#include "vnt/head_model/lip_tables.hpp"

#include "vnt/head_model/blend_columns.hpp"

namespace frx {

namespace {

constexpr std::array<blend_row, lip_blend_count> lip_blend_rows = {{
#include "vnt/head_model/generated/lip_blend.inc"
}};
// Either the generator has not run yet (every row zero) or it wrote every row: a short file would
// leave zero rows at the end.
static_assert(lip_blend_rows.front().vertex == 0 || lip_blend_rows.back().vertex != 0,
              "generated/lip_blend.inc holds fewer rows than the table");

} // namespace

constinit const std::array<int, lip_blend_count> lip_blend_vertices = blend_vertices(lip_blend_rows);
constinit const std::array<int, 3 * lip_blend_count> lip_blend_controls = blend_controls(lip_blend_rows);
constinit const std::array<float, 3 * lip_blend_count> lip_blend_weights = blend_weights(lip_blend_rows);

} // namespace frx
