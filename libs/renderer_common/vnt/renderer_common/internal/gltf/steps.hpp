#pragma once
// The smaller pieces of the glTF import that its steps share and its tests check one by one:
// accessor reading, node making, the packing of vertex fields, animation resampling, texture baking
// and the naming of materials and texture files. Errors as in gltf.hpp.
#include <cstdint>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "vnt/renderer_common/internal/gltf/gltf.hpp"

namespace vnt::gltf {

// ---- checked look-ups ---------------------------------------------------------------------------

// list[index], or an engine error "gltf: <kind> <index> out of range (<size> in the model)".
template <typename T>
const T& checked(const std::vector<T>& list, int64_t index, const char* kind);
[[noreturn]] void fail_out_of_range(const char* kind, int64_t index, size_t size);

template <typename T>
const T& checked(const std::vector<T>& list, int64_t index, const char* kind) {
    if (index < 0 || static_cast<uint64_t>(index) >= list.size()) fail_out_of_range(kind, index, list.size());
    return list[static_cast<size_t>(index)];
}

// Calls on_error (when set) with the message, then throws it under the engine error convention.
[[noreturn]] void fail(const error_handler& on_error, const std::string& message, const char* file, int line);
#define VNT_GLTF_FAIL(on_error, message) ::vnt::gltf::fail((on_error), (message), __FILE__, __LINE__)

// ---- accessors ----------------------------------------------------------------------------------

// An accessor resolved to its bytes. Every element it names lies inside its buffer view and the
// view inside its buffer (checked by accessor_data).
struct accessor_data {
    const tinygltf::Accessor* accessor = nullptr;
    const tinygltf::BufferView* view = nullptr;
    const tinygltf::Buffer* buffer = nullptr;
    const uint8_t* first = nullptr; // buffer data + view byteOffset + accessor byteOffset
    size_t view_length = 0;
    size_t stride = 0;
};

// Refuses an accessor index out of range, an accessor without a buffer view (sparse-only), an
// unknown component or element type, an impossible byte stride, and a read past the view or the
// buffer.
accessor_data resolve_accessor(const tinygltf::Model& model, int accessor_index);

// Appends the accessor's elements converted to the destination type: components beyond the
// accessor's count are 0, extra components are dropped; normalized integers become floats in
// [0, 1] (unsigned) or [-1, 1] (signed) when the destination holds floats.
void read_accessor(std::vector<uint32_t>& out, const accessor_data& data);
void read_accessor(std::vector<float>& out, const accessor_data& data);
void read_accessor(std::vector<glm::vec2>& out, const accessor_data& data);
void read_accessor(std::vector<glm::vec3>& out, const accessor_data& data);
void read_accessor(std::vector<glm::quat>& out, const accessor_data& data);
void read_accessor(std::vector<glm::u16vec4>& out, const accessor_data& data);
void read_accessor(std::vector<glm::vec4>& out, const accessor_data& data);
void read_accessor(std::vector<glm::mat4>& out, const accessor_data& data);

// ---- nodes --------------------------------------------------------------------------------------

// The node with its subtree. `reached` (one flag per model node) refuses a node met twice; depth is
// the new node's depth below the root (1 for a scene's root node).
node_ptr make_node(const tinygltf::Model& model, int node_index, const node_ptr& parent, std::vector<bool>& reached,
                   int depth);

// The tree's node of every model node index (empty for nodes outside the tree), from one walk.
std::vector<node_ptr> nodes_by_index(const node_ptr& root, size_t model_node_count);

// ---- vertex packing -----------------------------------------------------------------------------

// 65535 for exactly 1.0, else the 16-bit value of fract(u) x 65535 rounded.
uint16_t pack_uv(float u);
// clamp(w, 0, 1) x 255 rounded.
uint8_t pack_weight(float w);
// The four weight bytes: w1..w3 from the last three components and w0 = 255 - w1 - w2 - w3.
// Weights summing above 1 are scaled to sum 1 first, so w0 never wraps.
std::array<uint8_t, 4> pack_weights(const glm::vec4& w);

// ---- animations ---------------------------------------------------------------------------------

// Appends samples at 0, 1/30, 2/30, ... strictly before the last key time; before the first key
// time the first key holds. Linear for vectors, spherical (shortest way) for quaternions; with
// `step`, each sample holds the last key at or before it.
void resample_keys(std::vector<glm::vec3>& out, const std::vector<glm::vec3>& keys, const std::vector<float>& times,
                   bool step = false);
void resample_keys(std::vector<glm::quat>& out, const std::vector<glm::quat>& keys, const std::vector<float>& times,
                   bool step = false);
// Poses the tree for every frame of the animation and appends the joints' skinning matrices.
void bake_animation(const animation& a, const std::vector<joint>& joints, const node_ptr& root, skm::animation& out);
// The first three rows of m, row by row.
skm::bone_key to_bone_key(const glm::mat4& m);

// ---- textures and names -------------------------------------------------------------------------

float srgb_to_linear(float c);
float linear_to_srgb(float c);
// The 4 bytes of a 1x1 RGBA texture of the factor.
std::array<uint8_t, 4> factor_pixel(const glm::vec4& factor, bool force_red, bool srgb);
// 16- or 32-bit unsigned values to 8 bits, rounded.
std::vector<uint8_t> convert_to_8bit(const uint16_t* values, size_t count);
std::vector<uint8_t> convert_to_8bit(const uint32_t* values, size_t count);
// The slot's texture with the factor baked in, or a 1x1 texture of the factor when the slot has no
// image. `names_in_use` collects the file names made unique here.
texture read_texture(const tinygltf::Model& model, int texture_index, const glm::vec4& factor, bool force_red,
                     bool srgb, std::vector<std::string>& names_in_use);
// Replaces the characters file systems refuse (< > : " / \ | ? *), makes the name unique in the
// list and adds it.
std::string make_unique_file_name(std::string name, std::vector<std::string>& names_in_use);
// Replaces punctuation by '_', names an empty name "unnamed_mat_<counter>", makes it unique in the
// list and adds it.
void make_unique_material_name(std::string& name, std::vector<std::string>& names_in_use, int& unnamed_counter);

} // namespace vnt::gltf
