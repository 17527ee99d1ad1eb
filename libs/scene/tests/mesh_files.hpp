#pragma once
// Mesh files written for the configuration tests.
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/test/temp_dir.hpp"

namespace vnt::test {

// A ".skm2" mesh of one triangle per sub-geometry; with bones, two of them with a hierarchy and an
// animation "idle", so a mesh instance of it gets a physics simulator.
inline void write_mesh(const temp_dir& dir, const std::string& name, const std::vector<std::string>& sub_geometries,
                       bool bones = false) {
    skm::geometry g;
    g.vertices_.resize(3);
    for (std::size_t i = 0; i < sub_geometries.size(); ++i) {
        g.indices16_.insert(g.indices16_.end(), {0, 1, 2});
        g.sub_geometries_.push_back({uint32_t(3 * i), 3, 0});
    }
    g.sub_geometry_names_ = sub_geometries;
    skm::animation_list animations;
    if (bones) {
        g.bones_size_ = 2;
        skm::animation idle;
        idle.duration_ = 100;
        idle.frame_duration_ = 100;
        idle.frames_size_ = 1;
        idle.keys_ = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0}};
        animations.emplace_back("idle", idle);
    }
    const auto path = (dir / name).string();
    skm::write(path.c_str(), g, animations);
    if (bones) {
        skm::hierarchy h;
        h.parent_indices_ = {0, 0};
        h.bone_matrices_ = {glm::mat4(1.f), glm::mat4(1.f)};
        h.bone_names_ = {"root", "tip"};
        skm::append_hierarchy(path.c_str(), h);
    }
}

} // namespace vnt::test
