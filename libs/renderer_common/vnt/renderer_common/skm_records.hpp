#pragma once
// The in-memory records of a skinned mesh that the mesh assets, the mesh instance and the bone
// physics share: the geometry (vertices, indices, sub-geometries), one animation (bone keys frame by
// frame), the list of named animations and the bone hierarchy. The ".skm2" reader and writers
// (internal/io/skm.hpp) fill and store them; every record's memory layout is its layout in the file,
// so whole blocks are copied in one piece.
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace vnt::skm {

// One vertex, 32 bytes. The normal and tangent are packed words (see pack_normal); in a tangent bits
// 30-31 hold the bitangent sign. uv is value / 65535, a bone weight value / 255.
struct vertex {
    std::array<float, 3> position_;
    uint32_t normal_;
    uint32_t tangent_;
    std::array<uint16_t, 2> uv_;
    std::array<uint8_t, 4> bone_indices_;
    std::array<uint8_t, 4> bone_weights_;
    bool operator==(const vertex&) const = default;
};
static_assert(sizeof(vertex) == 32 && std::is_trivially_copyable_v<vertex> && std::is_standard_layout_v<vertex>);

// The index range drawn with one material; reserved_ is kept as read and means nothing.
struct sub_geometry {
    uint32_t first_index_;
    uint32_t index_count_;
    uint32_t reserved_;
    bool operator==(const sub_geometry&) const = default;
};
static_assert(sizeof(sub_geometry) == 12 && std::is_trivially_copyable_v<sub_geometry>);

// Meshes of at most this many vertices carry 16-bit indices, larger ones 32-bit indices.
inline constexpr uint32_t max_vertices_for_16bit_indices = 65536;

// Exactly one index list is in use: indices16_ when vertices_ holds at most 65536 vertices,
// indices32_ otherwise; the other stays empty. sub_geometry_names_ normally holds one name per
// sub-geometry, in the same order.
struct geometry {
    std::vector<vertex> vertices_;
    std::vector<uint16_t> indices16_;
    std::vector<uint32_t> indices32_;
    std::vector<sub_geometry> sub_geometries_;
    uint32_t bones_size_ = 0;
    std::vector<std::string> sub_geometry_names_;
    bool uses_32bit_indices() const { return vertices_.size() > max_vertices_for_16bit_indices; }
    bool operator==(const geometry&) const = default;
};

// Packed normal and tangent words: x, y and z in bits 0-9, 10-19 and 20-29, each a 10-bit
// two's-complement q standing for q / 511; bits 30-31 a 2-bit two's-complement w. Components are
// clamped to [-1, 1] (NaN packs as 0); unpacking divides by 511 without clamping.
uint32_t pack_normal(const glm::vec3& n);
// A tangent with its bitangent sign: bits 30-31 are 01 for a positive sign, 11 otherwise.
uint32_t pack_tangent(const glm::vec3& t, float sign);
glm::vec3 unpack_xyz(uint32_t packed);

// The first three rows of a bone's affine transform, row by row (the translation is in floats 3, 7
// and 11).
using bone_key = std::array<float, 12>;

struct animation {
    uint64_t duration_ = 0;       // nanoseconds
    uint64_t frame_duration_ = 0; // nanoseconds between two frames
    std::vector<bone_key> keys_;  // frames_size_ x bone count keys, frame after frame
    uint32_t frames_size_ = 0;
    bool operator==(const animation&) const = default;
};

using animation_list = std::vector<std::pair<std::string, animation>>;

// Empty vectors for a mesh without a skeleton; otherwise one entry per bone in each. A bone's parent
// index is at most its own index, and a root names itself as its parent.
struct hierarchy {
    std::vector<uint8_t> parent_indices_;
    std::vector<glm::mat4> bone_matrices_; // inverse bind matrices, column by column
    std::vector<std::string> bone_names_;
    bool operator==(const hierarchy&) const = default;
};

using mesh_data = std::tuple<geometry, animation_list, hierarchy>;

} // namespace vnt::skm
