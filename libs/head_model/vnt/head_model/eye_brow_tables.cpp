#include "vnt/head_model/eye_brow_tables.hpp"

#include "vnt/head_model/blend_columns.hpp"

namespace frx {

namespace {

constexpr std::array<blend_row, eye_blend_count> eye_blend_rows = {{
#include "vnt/head_model/generated/eye_blend.inc"
}};
// Either the generator has not run yet (every row zero) or it wrote every row: a short file would
// leave zero rows at the end.
static_assert(eye_blend_rows.front().vertex == 0 || eye_blend_rows.back().vertex != 0,
              "generated/eye_blend.inc holds fewer rows than the table");

} // namespace

constinit const std::array<int, eye_blend_count> eye_blend_vertices = blend_vertices(eye_blend_rows);
constinit const std::array<int, 3 * eye_blend_count> eye_blend_controls = blend_controls(eye_blend_rows);
constinit const std::array<float, 3 * eye_blend_count> eye_blend_weights = blend_weights(eye_blend_rows);

} // namespace frx
