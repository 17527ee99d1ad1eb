/*
 * Builds the resource records, commands and devices from which the GL tests assemble a frame. A
 * test fills fxr::resources with passes, shaders and drawables made by the builders, hands it to
 * make_device, then runs commands from begin, draw and blit that refer to those records by index.
 * The two encoding shaders write a pixel's own position into its colour, so a test can tell from a
 * pixel read back where it came from. Creating a device needs the context and entry points that
 * the fixture's SetUp puts in place.
 */
#pragma once
// Shared pieces of the render framework's GL tests: the fixture (EGL context plus the engine's
// GL entry points), host framebuffers of any size, shader texts and small resource builders.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fxr/fx_gpu.hpp>
#include <fxr/fxr_gl/fx_gpu.hpp>

#include "vnt/test/gl_context.hpp"
#include "vnt/test/host_framebuffer.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"

namespace fxr_test {

class fxr_gl_test : public vnt::test::gl_test {
protected:
    void SetUp() override {
        // The base goes first, so that its context exists when the entry points are loaded.
        gl_test::SetUp();
        vnt::gl::load_functions();
    }
};

using vnt::test::host_framebuffer;

// A triangle covering the whole target, from gl_VertexID alone (a drawable without vertex source).
inline const char* const fullscreen_vs = R"(#version 300 es
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));
    gl_Position = vec4(p, 0.0, 1.0);
})";

// std::to_string prints six decimals, so 1 becomes 1.000000. Equal colours give identical text,
// which the program sharing test relies on.
inline std::string solid_fs(float r, float g, float b, float a) {
    return "#version 300 es\nprecision highp float;\nout vec4 color;\nvoid main() { color = vec4(" + std::to_string(r) +
           ", " + std::to_string(g) + ", " + std::to_string(b) + ", " + std::to_string(a) + "); }\n";
}

// Column x encoded exactly in red (x & 255) and green (x >> 8), and smoothly in blue (x / 1279).
inline const char* const columns_fs = R"(#version 300 es
precision highp float;
out vec4 color;
void main() {
    int x = int(gl_FragCoord.x);
    color = vec4(float(x & 255) / 255.0, float(x >> 8) / 255.0, gl_FragCoord.x / 1280.0, 1.0);
})";

// Row y encoded in red (y & 255) and green (y >> 8).
inline const char* const rows_fs = R"(#version 300 es
precision highp float;
out vec4 color;
void main() {
    int y = int(gl_FragCoord.y);
    color = vec4(float(y & 255) / 255.0, float(y >> 8) / 255.0, 0.0, 1.0);
})";

// fallback_ keeps its default; a test that wants a fallback sets the index afterwards.
inline fxr::shader shader_of(std::string name, std::string vertex, std::string fragment) {
    fxr::shader s;
    s.name_ = std::move(name);
    s.vertex_source_ = std::move(vertex);
    s.fragment_source_ = std::move(fragment);
    s.topology_ = fxr::topology::triangles;
    s.color_write_ = true;
    s.depth_write_ = true;
    return s;
}

// A texture of -1 leaves the attachment without a texture; other values index the textures of the
// resources. The tests also use this for depth attachments by passing a depth format.
inline fxr::attachment color_attachment(fxr::attachment_format format = fxr::attachment_format::rgba8,
                                        std::int32_t texture = -1, std::array<float, 4> clear = {0, 0, 0, 1}) {
    fxr::attachment a;
    a.format_ = format;
    a.clear_value_ = clear;
    a.load_op_ = fxr::load_op::clear;
    a.store_op_ = fxr::store_op::store;
    a.texture_ = texture;
    return a;
}

inline fxr::render_pass pass_of(std::uint32_t width, std::uint32_t height,
                                std::vector<fxr::attachment> colors = {color_attachment()}) {
    fxr::render_pass p;
    p.width_ = width;
    p.height_ = height;
    p.color_attachments_ = std::move(colors);
    return p;
}

// A drawable of the fullscreen triangle (no vertex source, not indexed).
inline fxr::drawable_info fullscreen_drawable() {
    // Vertices 0, 1 and 2 of fullscreen_vs land at (-1, -1), (3, -1) and (-1, 3), a triangle that
    // encloses the clip square.
    fxr::drawable_info d;
    d.count_ = 3;
    return d;
}

inline fxr::render_command begin(std::uint32_t pass, std::uint64_t mask = 1) {
    fxr::render_command c;
    c.mask_ = mask;
    c.kind_ = fxr::command_kind::begin_pass;
    c.target_ = pass;
    return c;
}

inline fxr::render_command draw(std::uint32_t pipeline, std::uint32_t drawable, std::uint64_t mask = 1,
                                std::uint32_t instances = 0, std::uint32_t draw_id = 0) {
    // target_ is a drawable index here, while begin and blit store a pass index in it.
    fxr::render_command c;
    c.mask_ = mask;
    c.kind_ = fxr::command_kind::draw;
    c.pipeline_ = pipeline;
    c.target_ = drawable;
    c.instances_ = instances;
    c.draw_id_ = draw_id;
    return c;
}

inline fxr::render_command blit(std::uint32_t pass, std::uint64_t mask = 1) {
    fxr::render_command c;
    c.mask_ = mask;
    c.kind_ = fxr::command_kind::blit;
    c.target_ = pass;
    return c;
}

inline std::unique_ptr<vnt::fxr::fx_gpu_gl_impl> make_device(std::uint32_t width, std::uint32_t height,
                                                             const fxr::resources& resources) {
    auto gpu = vnt::fxr::create_gpu(width, height, resources);
    // static_cast makes no run-time check, so this depends on create_gpu returning the GL
    // implementation.
    return std::unique_ptr<vnt::fxr::fx_gpu_gl_impl>(static_cast<vnt::fxr::fx_gpu_gl_impl*>(gpu.release()));
}

inline GLint gl_int(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

inline GLint texture_parameter(GLenum target, GLuint texture, GLenum name) {
    // The texture stays bound to target afterwards.
    glBindTexture(target, texture);
    GLint v = 0;
    glGetTexParameteriv(target, name, &v);
    return v;
}

} // namespace fxr_test
