#pragma once
// The render framework's resource description: plain records of every texture, render pass,
// shader (pipeline), vertex source, index source, drawable and uniform parameter of one effect,
// written before any GPU object exists and turned into GPU objects once by vnt::fxr::create_gpu.
// Records refer to one another only by their index in the lists of fxr::resources; the device's
// operations and the render commands take the same indices. Standard library only: no GL types.
#include <array>
#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fxr/render_command.hpp>

namespace fxr {

// Vertex attribute layouts. "int" attributes are read by shaders as integers.
enum class attrib_type : std::uint32_t {
    f32x1 = 0,
    f32x2 = 1,
    f32x3 = 2,
    f32x4 = 3,
    u32x1 = 4,
    u32x2 = 5,
    u32x3 = 6,
    u32x4 = 7,
    u16x2_norm = 8,
    u16x4_norm = 9,
    u8x4 = 10,
    u8x4_norm = 11,
    u2_10_10_10 = 12,
    u2_10_10_10_norm = 13,
    i2_10_10_10 = 14,
    i2_10_10_10_norm = 15,
};

// Size in bytes of one attribute; a code above 15 is a broken precondition and counts as 0.
constexpr std::uint32_t attrib_size(attrib_type type) {
    switch (type) {
    case attrib_type::f32x1:
        return 4;
    case attrib_type::f32x2:
        return 8;
    case attrib_type::f32x3:
        return 12;
    case attrib_type::f32x4:
        return 16;
    case attrib_type::u32x1:
        return 4;
    case attrib_type::u32x2:
        return 8;
    case attrib_type::u32x3:
        return 12;
    case attrib_type::u32x4:
        return 16;
    case attrib_type::u16x2_norm:
        return 4;
    case attrib_type::u16x4_norm:
        return 8;
    case attrib_type::u8x4:
    case attrib_type::u8x4_norm:
    case attrib_type::u2_10_10_10:
    case attrib_type::u2_10_10_10_norm:
    case attrib_type::i2_10_10_10:
    case attrib_type::i2_10_10_10_norm:
        return 4;
    }
    assert(false);
    return 0;
}

// Texel formats of attachments and texel uploads; bgra8, rgb10a2 and the depth formats are for
// attachments only, 7 is no format.
enum class attachment_format : std::uint32_t {
    r8 = 0,
    rg8 = 1,
    rgb8 = 2,
    rgba8 = 3,
    bgra8 = 4,
    r16f = 5,
    rg16f = 6,
    rgba16f = 8,
    rgb10a2 = 9,
    depth16 = 10,
    depth24 = 11,
    depth32f = 12,
};

enum class topology : std::uint32_t {
    points = 0,
    lines = 1,
    line_strip = 2,
    triangles = 3,
    triangle_strip = 4,
    triangle_fan = 5
};

// Depth comparison; none turns the depth test off.
enum class ztest : std::uint32_t { none = 0, less = 1, less_equal = 2, greater = 3, greater_equal = 4, equal = 5 };

// Blending, in the order of the scene's blending modes; off turns blending off.
enum class blend_mode : std::uint32_t {
    off = 0,
    alpha = 1,
    premul_alpha = 2,
    alpha_rgba = 3,
    screen = 4,
    add = 5,
    multiply = 6,
    min = 7,
    max = 8,
};

// What happens to an attachment when its pass begins. The OpenGL device clears on dont_care too.
enum class load_op : std::uint32_t { dont_care = 0, clear = 1, load = 2 };

// What happens to an attachment when its pass ends; discard lets the contents be dropped.
enum class store_op : std::uint32_t { discard = 0, store = 1 };

// Members of the uniform block.
enum class parameter_type : std::uint32_t { vec4 = 0, mat2x4 = 1, mat3x4 = 2, mat4x4 = 3 };

// Size of a parameter in the uniform block: 16, 32, 48 or 64 bytes; any other code takes 0 bytes.
constexpr std::uint32_t parameter_size(parameter_type type) {
    switch (type) {
    case parameter_type::vec4:
        return 16;
    case parameter_type::mat2x4:
        return 32;
    case parameter_type::mat3x4:
        return 48;
    case parameter_type::mat4x4:
        return 64;
    }
    return 0;
}

// Texture filter codes and wrap codes of fxr::texture_info.
inline constexpr std::uint32_t filter_nearest = 0;
inline constexpr std::uint32_t filter_linear = 1;
inline constexpr std::uint32_t wrap_clamp_to_edge = 0;
inline constexpr std::uint32_t wrap_repeat = 1;

// One texture. Its size and format come from its KTX data, from the pass that uses it as an
// attachment or from a later upload.
struct texture_info {
    std::uint32_t min_filter_ = 0;               // 1 linear, other nearest
    std::uint32_t mag_filter_ = 0;               // 1 linear, other nearest
    std::uint32_t mip_filter_ = 0;               // 1 linear, other nearest
    std::array<std::uint32_t, 3> wrap_{0, 0, 0}; // s, t, r: 0 clamp to edge, other repeat
    std::vector<std::uint8_t> data_;             // a complete KTX 1 file image; empty = no initial contents
    bool mipmaps_ = false;                       // keep a mip chain (generated where the data has one level)
    bool spare_flag_ = false;                    // copied from the scene; the device does not read it
};

struct attachment {
    attachment_format format_ = attachment_format::r8;
    std::array<float, 4> clear_value_{0.0f, 0.0f, 0.0f, 0.0f}; // depth attachment: element 0 is the depth
    load_op load_op_ = load_op::dont_care;
    store_op store_op_ = store_op::discard;
    std::int32_t texture_ = -1; // index into resources::textures_; -1 = lives only inside the pass
};

// One framebuffer with up to four colour attachments and an optional depth attachment.
struct render_pass {
    std::uint32_t width_ = 0;                   // 0 = derived from the frame size
    std::uint32_t height_ = 0;                  // 0 = derived from the frame size
    float scale_ = 0.0f;                        // factor on the frame size when width_ and height_ are both 0
    std::uint32_t samples_ = 1;                 // 1 = single-sampled; more = multisampled, resolved into the textures
    std::vector<attachment> color_attachments_; // at most 4
    std::optional<attachment> depth_attachment_;
};

struct sampler_texture {
    std::string name_;          // the sampler uniform's name in the program
    std::uint32_t texture_ = 0; // index into resources::textures_
};

// One pipeline: program, fixed-function state and sampler table (sampler i is texture unit i).
struct shader {
    std::string name_; // used in error messages
    std::string vertex_source_;
    std::string fragment_source_;
    topology topology_ = topology::points;
    ztest ztest_ = ztest::none;
    blend_mode blend_ = blend_mode::off;
    bool cull_ = false;
    bool coverage_ = false;
    bool depth_write_ = false;
    bool color_write_ = false;
    std::vector<sampler_texture> sampler_textures_; // at most 16
    // An optional pipeline: when its own cannot be built (a program that does not compile or link,
    // too many samplers), the device gives it a copy of the pipeline of this earlier shader and
    // reports it (fx_gpu::fallen_back) instead of failing. -1: none; a failure fails the device.
    std::int32_t fallback_ = -1;
};

// A static buffer, a dynamic buffer or both, each tightly interleaved. Attribute locations count
// from 0 over the dynamic attributes first, then the static ones.
struct vertex_source {
    std::uint32_t dynamic_vb_size_ = 0; // bytes of the dynamic buffer; 0 = none
    std::vector<std::uint8_t> static_data_;
    std::vector<attrib_type> dynamic_attribs_;
    std::vector<attrib_type> static_attribs_;
    std::vector<std::string> attrib_names_; // dynamic ones first; the device does not read them
};

struct index_source {
    std::vector<std::uint8_t> data_{0, 0};
    bool uint32_indices_ = false; // false = 16-bit indices
};

// What one draw command draws.
struct drawable_info {
    std::uint32_t vertex_source_idx_ = 0xFFFFFFFFu;
    std::uint32_t index_source_idx_ = 0xFFFFFFFFu; // not below the list's length = not indexed
    std::uint32_t count_ = 0;                      // vertices, or indices when indexed
    std::uint32_t first_ = 0;                      // first vertex, or first index (in elements)
};

// A member of the single uniform block; the block is the entries in list order, each taking its
// type's size, with nothing between them.
struct parameter_info {
    std::string name_;
    parameter_type type_ = parameter_type::vec4;
};

// Everything one effect draws with; an element's index in its list is its identity.
struct resources {
    std::vector<texture_info> textures_;
    std::vector<render_pass> passes_;
    std::vector<shader> shaders_;
    std::vector<vertex_source> vertex_sources_;
    std::vector<index_source> index_sources_;
    std::vector<drawable_info> drawables_;
    std::vector<parameter_info> parameters_;
    std::vector<render_command> commands_; // kept by the device; execute runs the caller's list
};

} // namespace fxr
