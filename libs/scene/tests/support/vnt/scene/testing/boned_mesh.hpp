#pragma once
// A mesh for tests of bone physics: a static mesh of the asset manager with one sub-geometry
// ("body"), an animation "idle" of one frame, a skeleton of two bones ("root", and "tip" one unit up
// in the animation) and a physics bones texture ("<name>_hierarchy"), so that a mesh instance of it
// has a physics simulator. Engine tests only.
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>

#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"

namespace vnt::test {

inline std::shared_ptr<assets::mesh> make_boned_mesh(asset_manager& assets, const std::string& name = "boned") {
    auto mesh = std::static_pointer_cast<assets::mesh>(assets.create_static_mesh(name));
    mesh->set_sub_geometries({"body"});
    skm::animation animation;
    animation.duration_ = 900;
    animation.frame_duration_ = 100;
    animation.frames_size_ = 1;
    animation.keys_ = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0}};
    mesh->set_animations({{"idle", animation}}, {std::static_pointer_cast<assets::texture>(assets.create_image(
                                                    "idle track", interfaces::image_type::TEXTURE))});
    skm::hierarchy hierarchy;
    hierarchy.parent_indices_ = {0, 0};
    hierarchy.bone_matrices_ = {glm::mat4(1.f), glm::mat4(1.f)};
    hierarchy.bone_names_ = {"root", "tip"};
    mesh->set_skeleton(2, hierarchy);
    mesh->set_physics_bones_texture(std::static_pointer_cast<assets::texture>(
        assets.create_image(name + "_hierarchy", interfaces::image_type::TEXTURE)));
    return mesh;
}

} // namespace vnt::test
