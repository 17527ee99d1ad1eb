#pragma once
// The in-memory records of a skinned mesh that the mesh assets, the mesh instance and the bone
// physics share: one animation (bone keys frame by frame), the list of named animations and the bone
// hierarchy. The file reader and writers of the skinned-mesh format fill and store them.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

namespace vnt::skm {

// The first three rows of a bone's affine transform, row by row (the translation is in floats 3, 7
// and 11).
using bone_key = std::array<float, 12>;

struct animation {
    uint64_t duration_ = 0;       // nanoseconds
    uint64_t frame_duration_ = 0; // nanoseconds between two frames
    std::vector<bone_key> keys_;  // frames_size_ x bone count keys, frame after frame
    uint32_t frames_size_ = 0;
};

using animation_list = std::vector<std::pair<std::string, animation>>;

// Empty vectors for a mesh without a skeleton; otherwise one entry per bone in each. A bone's parent
// index is at most its own index, and a root names itself as its parent.
struct hierarchy {
    std::vector<uint8_t> parent_indices_;
    std::vector<glm::mat4> bone_matrices_; // inverse bind matrices, column by column
    std::vector<std::string> bone_names_;
};

} // namespace vnt::skm
