#pragma once
// A pipeline of the OpenGL device: one linked program with its fixed-function state and its table
// of up to sixteen sampler textures (sampler i is texture unit i), built from an fxr::shader record.
// Applying a pipeline over the previous one changes only the enables, blend, depth function and
// program that differ; depth and colour masks and texture bindings are always set (a sampler without
// a texture gets none on its unit's 2D and cube-map targets). Programs are shared through the
// device's cache, keyed by the two stage texts. GL thread only.
//
// Construction throws std::runtime_error "Too many samplers in shader named '<name>'", "unknown
// topology", "unknown ztest", "unknown blend" or the program's "<name>: <GL info log>".
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fxr/resources.hpp>
#include <fxr/fxr_gl/glraii.hpp>
#include <fxr/fxr_gl/texture.hpp>

namespace vnt::fxr {

// One linked program of the cache. The texts are views of the shader records and are compared
// only while the device is built.
struct gl_program_entry {
    std::uint32_t hash = 0;
    std::string_view vertex_source;
    std::string_view fragment_source;
    gl_program_handle program;
};

GLenum topology_mode(::fxr::topology topology);
GLenum depth_function(::fxr::ztest ztest);

class gl_pipeline {
public:
    static constexpr std::uint32_t cull_bit = 1, blend_bit = 2, depth_write_bit = 4, color_write_bit = 8,
                                   depth_test_bit = 16, coverage_bit = 32;

    // The state of a frame's start: no program, triangles, GL_LESS, (ONE, ZERO) with FUNC_ADD,
    // depth and colour writes on.
    gl_pipeline() = default;
    gl_pipeline(const ::fxr::shader& record, std::vector<gl_program_entry>& program_cache);

    void apply(const gl_pipeline& previous, const std::vector<gl_texture>& textures, std::uint32_t draw_id) const;
    // Returns false (changing nothing) when sampler is not below the pipeline's sampler count.
    bool set_sampler_texture(std::uint32_t sampler, std::uint32_t texture);

    GLenum topology() const { return m_topology; }
    GLuint program() const { return m_program; }
    GLint draw_id_location() const { return m_draw_id_location; }
    std::uint32_t flags() const { return m_flags; }
    GLenum depth_function() const { return m_depth_function; }
    std::uint32_t samplers_size() const { return samplers_size_; }
    std::uint32_t sampler_texture(std::uint32_t sampler) const { return m_sampler_textures[sampler]; }

private:
    GLenum m_topology = GL_TRIANGLES;
    GLuint m_program = 0;
    GLint m_draw_id_location = -1;
    GLenum m_depth_function = GL_LESS;
    GLenum m_blend_src_rgb = GL_ONE;
    GLenum m_blend_dst_rgb = GL_ZERO;
    GLenum m_blend_src_alpha = GL_ONE;
    GLenum m_blend_dst_alpha = GL_ZERO;
    GLenum m_blend_equation = GL_FUNC_ADD;
    std::uint32_t m_flags = depth_write_bit | color_write_bit;
    std::array<std::uint32_t, 16> m_sampler_textures{};
    std::uint32_t samplers_size_ = 0;
};

} // namespace vnt::fxr
