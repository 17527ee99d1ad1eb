#pragma once
// The glTF import: free functions that turn a parsed glTF 2.0 model (a tinygltf::Model, see
// parse.hpp) into the engine's skinned-mesh records (skm_records.hpp) plus plain material and
// texture records and a KTX 1 blend-shape texture. The import reads no files; the caller owns every
// result, and nothing survives between calls but what the caller passes back in.
//
// Every mesh becomes skinned: a mesh node without a skin gets a one-joint skin of its own (the node,
// identity inverse bind matrix), so rigid meshes follow their node's animation through the same
// joint matrices. The model loader calls the steps in this order, and later steps rely on it:
//   1. build_hierarchy            the node tree of the first scene under a root of index -1
//   2. read_skins                 the model's skins, then one synthetic skin per unskinned mesh node
//   3. collect_joints             the joints of all skins once each, parents first (the bone order)
//   4. root->update_world()       world matrices of the rest pose
//   5. read_primitives            vertex lists, generated normals, tangents, the skin of each mesh
//   6. the loader's own transform on the root, then root->update_world() again
//   7. read_animations            every channel resampled at 30 per second
//   8. read_materials             material records with baked slot textures
//   9. (loader) default materials for primitives without one
//  10. build_geometry             one packed geometry grouped by material, and the blend-shape texture
//  11. bake_animations            joint matrices per frame (leaves the tree in the last baked pose)
//
// Errors: every failure throws under the engine error convention (vnt/utils/error.hpp) and names
// what failed and where (kind and index). read_primitives, read_animations and the tangent step
// first hand the bare message to `on_error`. A hostile model (indices out of range, reads past a
// buffer, a node graph that is not a forest or deeper than max_node_depth, more than max_joints
// joints) fails; it never crashes or makes a huge allocation. One thread at a time per model.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_precision.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "vnt/renderer_common/skm_records.hpp"

namespace tinygltf {
class Model;
}

namespace vnt::gltf {

// Bone indices are 8 bits.
inline constexpr size_t max_joints = 256;
// The steps recurse over the node tree.
inline constexpr int max_node_depth = 1024;
// Samples per second of resampled and baked animations.
inline constexpr int frames_per_second = 30;
inline constexpr uint64_t frame_duration_ns = 33333333;

using error_handler = std::function<void(const std::string& message)>;

// One node of the tree. Children own their nodes; the parent link is weak. World matrices change
// only through update_world_matrix and update_world.
class hierarchical_node : public std::enable_shared_from_this<hierarchical_node> {
public:
    // translate(translation) x mat4_cast(rotation) x scale(scale), glTF's T x R x S.
    glm::mat4 local_matrix() const;
    // world = parent's world x local, or local without a parent.
    void update_world_matrix();
    // This node's world matrix, then every child's subtree in order.
    void update_world();

    void set_translation(const glm::vec3& t) { m_translation = t; }
    void set_scale(const glm::vec3& s) { m_scale = s; }
    void set_rotation(const glm::quat& q) { m_rotation = q; }
    void set_index(int32_t index) { m_index = index; }
    void set_name(std::string name) { m_name = std::move(name); }
    void set_parent(const std::shared_ptr<hierarchical_node>& parent) { m_parent = parent; }
    void add_child(std::shared_ptr<hierarchical_node> child) { m_children.push_back(std::move(child)); }

    const glm::vec3& translation() const { return m_translation; }
    const glm::vec3& scale() const { return m_scale; }
    const glm::quat& rotation() const { return m_rotation; }
    const glm::mat4& world_matrix() const { return m_world_matrix; }
    const std::string& name() const { return m_name; }
    const std::vector<std::shared_ptr<hierarchical_node>>& children() const { return m_children; }
    int32_t index() const { return m_index; }
    // Empty for the root.
    std::shared_ptr<hierarchical_node> parent() const { return m_parent.lock(); }

private:
    std::weak_ptr<hierarchical_node> m_parent;
    std::vector<std::shared_ptr<hierarchical_node>> m_children;
    int32_t m_index = -1;
    glm::vec3 m_translation{0.f};
    glm::vec3 m_scale{1.f};
    glm::quat m_rotation{1.f, 0.f, 0.f, 0.f}; // glm stores (x, y, z, w); this is the identity
    glm::mat4 m_world_matrix{1.f};
    std::string m_name;
};

using node_ptr = std::shared_ptr<hierarchical_node>;

struct skin {
    std::vector<glm::mat4> inverse_bind_matrices; // one per joint
    std::vector<node_ptr> joints;
    int32_t node = -1; // -1 for a skin of the model; the mesh node's index for a synthetic one
};

struct joint {
    glm::mat4 inverse_bind_matrix{1.f};
    node_ptr node;
};

struct blend_shape {
    std::vector<glm::vec3> positions; // offsets, one per vertex of the primitive
    std::vector<glm::vec3> normals;
};

// Every per-vertex list has the vertex count once the primitive is complete.
struct primitive {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec2> uvs;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec4> tangents; // direction in x, y, z; handedness sign in w
    std::vector<glm::vec4> weights;
    std::vector<glm::u16vec4> joints; // slots into the joint list of the mesh's skin
    std::vector<blend_shape> blend_shapes;
    std::vector<uint32_t> indices; // three per triangle
    int32_t material = -1;
};

// One per glTF node that carries a mesh (a mesh used by two nodes gives two records).
struct mesh {
    int32_t skin = -1; // position in the list of read_skins
    std::vector<primitive> primitives;
};

// Element k of each list is the value at k / 30 s; an empty list does not drive that property.
struct animation_track {
    std::vector<glm::vec3> translations;
    std::vector<glm::vec3> scales;
    std::vector<glm::quat> rotations;
};

struct animation {
    std::string name;
    std::vector<animation_track> tracks; // tracks[i] animates nodes[i]
    std::vector<node_ptr> nodes;         // each node once
};

// 8-bit pixels, rows in decoded order, channels interleaved.
struct texture {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0; // 1 to 4
    std::string name;      // a file name; empty for a 1x1 texture made from a factor alone
};

enum material_workflow : int32_t { metallic_roughness = 0, specular_glossiness = 1, transmission = 2 };

struct material {
    std::string name; // unique within the model
    // Roles: "normal", "emissive", "base_color", "metallic_roughness", "diffuse", "spec_gloss",
    // "transmissive".
    std::unordered_map<std::string, texture> textures;
    std::string alpha_mode; // empty (opaque), "alpha" (blended) or "mask" (cut-out)
    int32_t workflow = metallic_roughness;
    bool double_sided = false;
};

struct blend_shapes_texture {
    std::vector<uint8_t> ktx_data; // a KTX 1 file; empty when no primitive has morph targets
};

using baked_animations = std::vector<std::pair<std::string, skm::animation>>;

// The node tree of the model's first scene under a new root (index -1).
node_ptr build_hierarchy(const tinygltf::Model& model);
// The first node of the subtree with that glTF index, or empty; -1 finds the root.
node_ptr find_node(const node_ptr& node, int32_t index);
// The model's skins in model order, then one synthetic skin per mesh node without a skin that the
// tree holds (in node order).
std::vector<skin> read_skins(const tinygltf::Model& model, const node_ptr& root);
// Every joint once (with the first skin's inverse bind matrix), parents before children.
std::vector<joint> collect_joints(const std::vector<skin>& skins);
// One record per mesh node that the tree holds, in node order.
std::vector<mesh> read_primitives(const tinygltf::Model& model, const std::vector<skin>& skins,
                                  const error_handler& on_error, const node_ptr& root);
// Fills the primitive's tangents and rebuilds its vertex lists, blend shapes and indices: vertices
// come out in first-use order, unused ones are gone, and one whose corners got different tangent
// frames is split.
void generate_tangents(primitive& p, const error_handler& on_error);
// One record per animation that keeps a channel, in model order.
std::vector<animation> read_animations(const tinygltf::Model& model, const node_ptr& root,
                                       const error_handler& on_error);
std::vector<material> read_materials(const tinygltf::Model& model);
// Every primitive's material must name an entry of `materials`; others are not packed.
std::pair<skm::geometry, blend_shapes_texture> build_geometry(const std::vector<mesh>& meshes,
                                                              const std::vector<joint>& joints,
                                                              const std::vector<skin>& skins,
                                                              const std::vector<material>& materials);
// With `static_pose`, or without animations, one "static" frame; otherwise one entry per
// animation. Poses the tree in place.
baked_animations bake_animations(const std::vector<animation>& animations, const std::vector<joint>& joints,
                                 const node_ptr& root, bool static_pose);

} // namespace vnt::gltf
