#pragma once
// Procedures the updaters share: the planes of a projection, the screen mapping of a frame, the 4x4
// lift of a 2-D transformation, the right-handed field-of-view perspective and the scale split of a
// lift against a projection. Matrices are glm's, column-major, indexed [column][row].
#include <optional>
#include <utility>

#include <glm/mat4x4.hpp>

#include "vnt/types/transformation.hpp"

namespace vnt {

class scene;
class frame_data;

namespace update_math {

// (near, far) = (P[3][2] / (P[2][2] - 1), P[3][2] / (P[2][2] + 1)).
std::pair<float, float> planes(const glm::mat4& p);

// From camera-image pixels to the normalized device coordinates of the render surface (fitted by
// height); empty when the frame has no camera image or either rectangle has no area.
std::optional<transformation> screen_mapping(const scene& scene, const frame_data& frame);

// A maps (x, y) to (a x + c y + tx, b x + d y + ty); the lift acts on x and y the same way.
glm::mat4 lift(const transformation& a);

glm::mat4 perspective(float fovy, float width, float height, float near, float far);

// Moves the column lengths of f's first three columns from f into p.
void scale_split(glm::mat4& f, glm::mat4& p);

glm::mat4 to_mat4(const float* column_major);

} // namespace update_math
} // namespace vnt
