#pragma once
// The OpenGL GPU device: vnt::fxr::gl_device turns an fxr::resources description into GL objects
// (textures, passes, pipelines with their program cache, the uniform buffer, vertex and index
// buffers, vertex arrays shared by drawables of one (vertex source, index source) pair) and runs
// frames of render commands into them; vnt::fxr::fx_gpu_gl_impl is the fx_gpu over it that adds the
// frame size and the read-back. GL thread only; no locks.
//
// Each execute resets the GL state it relies on (depth test, culling, blending, masks, alpha to
// coverage, depth function) once, then applies pipelines by difference and binds a vertex array
// only when it changes. Construction failures propagate as std::runtime_error and release what was
// built, except a pipeline with a fallback, which takes a copy of its fallback's (fallen_back()). Indices beyond the lists make an operation or command do nothing; the first such case of a
// device logs one warning under the tag "fx_gpu".
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <fxr/fx_gpu.hpp>
#include <fxr/fxr_gl/glraii.hpp>
#include <fxr/fxr_gl/pipeline.hpp>
#include <fxr/fxr_gl/rpass.hpp>
#include <fxr/fxr_gl/texture.hpp>
#include <fxr/fxr_gl/ubo.hpp>

#include "vnt/utils/logger.hpp"

namespace vnt::fxr {

struct gl_vertex_buffers {
    gl_buffer_handle dynamic_vb_; // 0 when the source has no dynamic buffer
    gl_buffer_handle static_vb_;  // 0 when the source has neither static data nor static attributes
    std::uint32_t dynamic_size = 0;
};

struct gl_drawable {
    std::uint32_t count = 0;
    std::uint32_t first = 0; // first vertex, or the byte offset of the first index when indexed
    GLenum index_type = 0;   // 0 not indexed, GL_UNSIGNED_SHORT or GL_UNSIGNED_INT
    GLuint vertex_array = 0; // not owned
};

// Declares one attribute of the given type at a location of the bound vertex array and buffer.
// Packed 10-10-10-2 attributes that are not normalized are read as float values of the integers.
void declare_attribute(GLuint location, ::fxr::attrib_type type, GLsizei stride, std::uintptr_t offset);

class gl_device {
public:
    gl_device(std::uint32_t width, std::uint32_t height, const ::fxr::resources& resources);
    gl_device(const gl_device&) = delete;
    gl_device& operator=(const gl_device&) = delete;

    void resize(std::uint32_t width, std::uint32_t height);
    void set_external_texture(std::uint32_t texture, std::uint32_t name);
    void update_texture(std::uint32_t texture, ::fxr::attachment_format format, std::uint32_t width,
                        std::uint32_t height, std::uint32_t depth, std::uint32_t row_pitch, const void* texels);
    void update_streamed_texture(std::uint32_t texture, ::fxr::attachment_format format, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t row_pitch, std::uint32_t filtering,
                                 const void* texels);
    void load_ktx_texture(std::uint32_t texture, const std::uint8_t* file, std::uint32_t size);
    void update_dynamic_vertices(std::uint32_t vertex_source, const void* data);
    void upload_mesh_buffers(std::uint32_t vertex_source, const void* vertex_data, std::uint32_t vertex_bytes,
                             std::uint32_t index_source, const void* index_data, std::uint32_t index_bytes);
    void set_index_range(std::uint32_t drawable, std::uint32_t count, std::uint32_t first, std::uint32_t index_size);
    void update_uniform_block(std::uint32_t parameter, const void* value);
    void set_sampler_texture(std::uint32_t shader, std::uint32_t sampler, std::uint32_t texture);
    // Runs the selected commands and presents the last pass into the framebuffer bound for drawing
    // at the call, over the viewport (x, y, width, height). With `leave`, a last pass that the
    // present would copy unchanged (gl_render_pass::framebuffer_as_presented) stays unpresented and
    // left_framebuffer() names it.
    void execute(GLint x, GLint y, GLsizei width, GLsizei height, const std::vector<::fxr::render_command>& commands,
                 std::uint64_t mask, bool leave = false);
    // Presents the last pass (if any) into framebuffer over (0, 0, width, height) and binds it for drawing.
    void blit_to_framebuffer(GLuint framebuffer, std::uint32_t width, std::uint32_t height);

    // The pass current when the last execute ended; null before and after an execute that began none.
    gl_render_pass* last_pass() { return m_last_pass < 0 ? nullptr : &m_passes[static_cast<std::size_t>(m_last_pass)]; }
    // The framebuffer the last execute left unpresented, or 0.
    GLuint left_framebuffer() const { return m_left_framebuffer; }

    const std::vector<gl_program_entry>& program_cache() const { return m_program_cache; }
    const std::vector<gl_texture>& textures() const { return m_textures; }
    const std::vector<gl_render_pass>& passes() const { return m_passes; }
    const std::vector<gl_pipeline>& pipelines() const { return m_pipelines; }
    const std::vector<fallen_back_pipeline>& fallen_back() const { return m_fallen_back; }
    const std::vector<gl_vertex_buffers>& vertex_buffers() const { return vertex_bufs_; }
    const std::vector<gl_buffer_handle>& index_buffers() const { return m_index_buffers; }
    const std::vector<gl_drawable>& drawables() const { return m_drawables; }
    const std::vector<gl_vertex_array_handle>& vertex_arrays() const { return m_vertex_arrays; }
    const gl_uniform_buffer& uniform_buffer() const { return m_uniform_buffer; }
    const std::vector<::fxr::render_command>& commands() const { return m_commands; }

private:
    // False (after the device's one warning) when index is not below count.
    bool in_range(const char* operation, std::uint32_t index, std::size_t count);
    void warn_once(const char* format, const char* operation, std::uint32_t index);
    // Whether a draw of the pass begun by commands[begin] samples the colour of a pass marked in
    // `drawn` (indexed by pass).
    bool samples_drawn(const std::vector<::fxr::render_command>& commands, std::size_t begin, std::uint64_t mask,
                       const std::vector<bool>& drawn) const;
    // Whether the selected command after commands[draw] is a draw (in the same pass).
    static bool draw_follows(const std::vector<::fxr::render_command>& commands, std::size_t draw, std::uint64_t mask);

    std::vector<gl_program_entry> m_program_cache;
    std::vector<gl_texture> m_textures;
    std::vector<gl_render_pass> m_passes;
    std::vector<gl_pipeline> m_pipelines;
    std::vector<fallen_back_pipeline> m_fallen_back;
    gl_pipeline m_default_pipeline;
    std::vector<gl_vertex_buffers> vertex_bufs_;
    std::vector<gl_buffer_handle> m_index_buffers;
    std::vector<gl_drawable> m_drawables;
    std::vector<gl_vertex_array_handle> m_vertex_arrays;
    gl_uniform_buffer m_uniform_buffer;
    std::vector<::fxr::render_command> m_commands;
    int m_last_pass = -1;
    GLuint m_left_framebuffer = 0;
    logger m_logger{"fx_gpu"};
    bool m_warned = false;
    // The driver waits in a draw for queued work that draws a picture the draw samples: the device
    // waits for the frame's small passes before a pass that reads them (execute).
    bool m_waits_for_samplers = false;
    std::vector<bool> m_drawn_passes; // execute's, kept so that a frame allocates nothing
};

class fx_gpu_gl_impl final : public fx_gpu {
public:
    fx_gpu_gl_impl(std::uint32_t width, std::uint32_t height, const ::fxr::resources& resources);

    void resize(std::uint32_t width, std::uint32_t height) override;
    void set_external_texture(std::uint32_t texture, std::uint32_t native_name) override;
    void update_texture(std::uint32_t texture, ::fxr::attachment_format format, std::uint32_t width,
                        std::uint32_t height, std::uint32_t depth, std::uint32_t row_pitch,
                        const void* texels) override;
    void update_streamed_texture(std::uint32_t texture, ::fxr::attachment_format format, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t row_pitch, std::uint32_t filtering,
                                 const void* texels) override;
    void load_ktx_texture(std::uint32_t texture, const std::uint8_t* file, std::uint32_t size) override;
    void update_dynamic_vertices(std::uint32_t vertex_source, const void* data) override;
    void upload_mesh_buffers(std::uint32_t vertex_source, const void* vertex_data, std::uint32_t vertex_bytes,
                             std::uint32_t index_source, const void* index_data, std::uint32_t index_bytes,
                             std::uint32_t index_size) override;
    void set_index_range(std::uint32_t drawable, std::uint32_t count, std::uint32_t first,
                         std::uint32_t index_size) override;
    void update_uniform_block(std::uint32_t parameter, const void* value) override;
    void set_sampler_texture(std::uint32_t shader, std::uint32_t sampler, std::uint32_t texture) override;
    void execute(std::uint32_t width, std::uint32_t height, const std::vector<::fxr::render_command>& commands,
                 std::uint64_t mask, bool flag) override;
    int execute_and_read(const std::vector<::fxr::render_command>& commands, std::uint64_t mask,
                         std::uint8_t* rgba) override;
    void blit_to_framebuffer(std::uint32_t native_framebuffer, std::uint32_t width, std::uint32_t height) override;
    void set_leave_last_pass(bool leave) override { m_leave_last_pass = leave; }
    std::uint32_t left_framebuffer() override { return m_device.left_framebuffer(); }
    // The last pass's overlap with the frame is read (rows of frame width); the rest of the buffer
    // keeps its bytes; then the rows over the frame height are put top-down. Returns 1.
    int read_pixels(std::uint8_t* rgba) override;
    std::uintptr_t native_handle() override { return 0; }
    std::uint32_t current_framebuffer() override;
    void end_host_frame() override;
    std::vector<fallen_back_pipeline> fallen_back() const override { return m_device.fallen_back(); }

    gl_device& device() { return m_device; }

private:
    gl_device m_device;
    std::uint32_t m_width;
    std::uint32_t m_height;
    bool m_leave_last_pass = false;
    std::vector<std::uint8_t> m_row;
};

} // namespace vnt::fxr
