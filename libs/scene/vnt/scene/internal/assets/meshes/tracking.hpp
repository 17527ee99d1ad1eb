#pragma once
// What the meshes that follow recognition results share: finding the tracker above a mesh
// instance's entity, and the screen transformation that places result-space points on the render
// surface, in the 4 x 4 layout the landmark shaders receive. Used on the scene's thread.
#include <cstdint>
#include <memory>

#include "vnt/scene/interfaces/component.hpp"
#include "vnt/scene/interfaces/records.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt {
class entity;
}

namespace vnt::assets {

// The nearest ancestor of `e` with a component of `type`, starting at its parent (never `e` itself);
// empty when the walk passes the root.
std::shared_ptr<entity> find_tracker(const entity& e, interfaces::component_type type);
// The face index of a face-tracker entity: its tracker's face's index, -1 without a face.
int32_t face_index_of(const entity& tracker);
// The face index of the nearest face-tracker ancestor of `e`, or -1 with none.
int32_t find_tracked_face_index(const entity& e);

// The result space (whose basis transformation maps image space into it) to the surface's normalized
// device coordinates, with the camera image of `image_rect` fitted by height into a surface of
// `fx_width` x `fx_height`. Both rectangles must have a positive size (engine error otherwise).
transformation screen_transformation(const transformation& result_basis, const pixel_rect& image_rect,
                                     uint32_t fx_width, uint32_t fx_height);
// The transposed 3 x 3 values, each group of three followed by 0, then a last group of four zeros.
interfaces::mat4x4 screen_matrix(const transformation& t);

} // namespace vnt::assets
