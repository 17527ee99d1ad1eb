#pragma once
// The built-in eyelash mesh: every frame it rebuilds its 700 lash vertices (lash_builder.hpp) from the
// fitted model vertices of the face of its nearest face-tracker ancestor (the entity itself never
// counts) and replaces the whole dynamic stream, so its first upload must be the lashes geometry.
// Frames without a face result, without such an ancestor, with the face index out of range, with too
// few face vertices, or while the lash tables are not installed, upload nothing: the mesh keeps its
// last vertices. Nothing is reported. Used on the scene's thread.
#include "vnt/scene/internal/assets/mesh.hpp"

namespace vnt::assets {

class lashes_mesh : public mesh {
public:
    using mesh::mesh;
    void update(scene& scene, const frame_data& frame, entity& entity) override;
};

} // namespace vnt::assets
