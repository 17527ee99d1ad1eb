#include "vnt/kpl/offscreen_render_target.hpp"

#include <iostream>
#include <vector>

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include "vnt/utils/gl/pack_invert.hpp"

namespace vnt::kpl {

namespace {

GLuint make_texture(std::uint32_t width, std::uint32_t height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

void delete_texture(GLuint& texture) {
    if (texture) glDeleteTextures(1, &texture);
    texture = 0;
}

std::shared_ptr<std::uint8_t> allocate(std::size_t size) {
    return std::shared_ptr<std::uint8_t>(new std::uint8_t[size], std::default_delete<std::uint8_t[]>());
}

} // namespace

std::shared_ptr<std::uint8_t> offscreen_render_target::pooled(std::size_t size) {
    // A buffer only the pool holds is free again. The pool keeps a few, enough for the frame being
    // read, the one the output works on and one waiting; beyond that a read gets a buffer of its own.
    constexpr std::size_t kept = 4;
    for (auto& held : m_read_buffers)
        if (held.size == size && held.data.use_count() == 1) return held.data;
    auto buffer = allocate(size);
    if (m_read_buffers.size() < kept) {
        m_read_buffers.push_back({buffer, size});
    } else {
        for (auto& held : m_read_buffers)
            if (held.data.use_count() == 1) {
                held = {buffer, size};
                break;
            }
    }
    return buffer;
}

offscreen_render_target::offscreen_render_target(std::shared_ptr<interfaces::render_context> context)
    : m_context(std::move(context)) {}

offscreen_render_target::~offscreen_render_target() {
    teardown();
    m_converter.reset();
    m_orientation_program.reset();
    m_context.reset();
}

void offscreen_render_target::setup(std::uint32_t width, std::uint32_t height) {
    m_width = width;
    m_height = height;
    std::call_once(m_setup_flag, [this] {
        m_context->init_gl();
        make_context_current();
        m_orientation_program = createShaderProgram(texture_vertex_shader, texture_fragment_shader);
        create_quad_buffers(4, m_vertex_array, m_vertex_buffer);
        glGenFramebuffers(1, &m_drawing_framebuffer);
        glGenFramebuffers(1, &m_oriented_framebuffer);
        GLint extensions = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
        m_pack_invert = gl::packs_inverted(extensions, [](unsigned i) { return glGetStringi(GL_EXTENSIONS, i); });
        release_context();
    });
}

void offscreen_render_target::teardown() {
    std::call_once(m_teardown_flag, [this] {
        make_context_current();
        // Names that were never made are skipped without asking GL, which may not even be loaded.
        if (m_vertex_buffer && glIsBuffer(m_vertex_buffer)) glDeleteBuffers(1, &m_vertex_buffer);
        m_vertex_buffer = 0;
        if (m_vertex_array && glIsVertexArray(m_vertex_array)) glDeleteVertexArrays(1, &m_vertex_array);
        m_vertex_array = 0;
        if (m_drawing_framebuffer && glIsFramebuffer(m_drawing_framebuffer))
            glDeleteFramebuffers(1, &m_drawing_framebuffer);
        m_drawing_framebuffer = 0;
        if (m_oriented_framebuffer && glIsFramebuffer(m_oriented_framebuffer))
            glDeleteFramebuffers(1, &m_oriented_framebuffer);
        m_oriented_framebuffer = 0;
        delete_textures();
        m_context->release_gl();
    });
}

void offscreen_render_target::delete_textures() {
    delete_texture(m_drawing_texture);
    delete_texture(m_oriented_texture);
}

void offscreen_render_target::resize(std::uint32_t width, std::uint32_t height) {
    m_width = width;
    m_height = height;
    m_rotated = false;
    m_upright_pending = false;
    m_engine_framebuffer = 0;
    make_context_current();
    delete_textures();
    release_context();
}

void offscreen_render_target::make_context_current() { m_context->make_current(); }

void offscreen_render_target::release_context() { m_context->release_current(); }

void offscreen_render_target::bind_for_drawing() {
    if (!m_drawing_texture) m_drawing_texture = make_texture(m_width, m_height);
    glBindFramebuffer(GL_FRAMEBUFFER, m_drawing_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_drawing_texture, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    m_upright_pending = false;
    m_engine_framebuffer = 0;
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        m_current_texture = m_drawing_texture;
        m_current_framebuffer = m_drawing_framebuffer;
    } else {
        std::cout << "[ERROR] Failed to make complete framebuffer object " << status << std::endl;
    }
}

void offscreen_render_target::use_engine_framebuffer(std::uint32_t framebuffer) {
    m_engine_framebuffer = framebuffer;
    if (framebuffer) m_current_framebuffer = framebuffer;
}

void offscreen_render_target::copy_engine_frame() {
    if (!m_engine_framebuffer) return;
    const auto width = static_cast<GLint>(m_width), height = static_cast<GLint>(m_height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_engine_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawing_framebuffer);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    m_engine_framebuffer = 0;
}

void offscreen_render_target::apply_orientation(std::uint32_t orientation) {
    if (orientation == 0) {
        // Upright needs no pass: the drawing texture, or the engine's framebuffer the engine left
        // the frame in, holds the picture with its rows in GL's order (bottom first). A read-back
        // flips the rows on the way out; the oriented texture is only drawn when someone asks for a
        // texture or a YUV read-back.
        if (m_rotated) {
            m_rotated = false;
            delete_texture(m_oriented_texture);
        }
        m_current_texture = m_drawing_texture;
        m_current_framebuffer = m_engine_framebuffer ? m_engine_framebuffer : m_drawing_framebuffer;
        m_upright_pending = true;
        // The rendering threads start on the frame now, while the caller does other work before
        // it reads the picture back.
        glFlush();
        return;
    }
    m_upright_pending = false;
    draw_oriented(orientation);
}

std::uint64_t offscreen_render_target::result_texture() {
    draw_pending_upright();
    return m_current_texture;
}

void offscreen_render_target::draw_pending_upright() {
    if (!m_upright_pending) return;
    m_upright_pending = false;
    draw_oriented(0);
}

void offscreen_render_target::draw_oriented(std::uint32_t orientation) {
    copy_engine_frame();
    glFlush();
    std::uint32_t quad = 0;
    bool rotated = m_rotated;
    switch (orientation) {
    case 0:
        quad = 0;
        rotated = false;
        break;
    case 1:
        quad = 1;
        rotated = true;
        break;
    case 2:
        quad = 2;
        rotated = false;
        break;
    case 3:
        quad = 3;
        rotated = true;
        break;
    default:
        break;
    }
    if (rotated != m_rotated) {
        m_rotated = rotated;
        delete_texture(m_oriented_texture);
    }
    const std::uint32_t width = output_width();
    const std::uint32_t height = output_height();
    if (!m_oriented_texture) m_oriented_texture = make_texture(width, height);

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_oriented_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_oriented_texture, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_drawing_texture);
        m_current_texture = m_oriented_texture;
        m_current_framebuffer = m_oriented_framebuffer;
        glDisable(GL_CULL_FACE);
    } else {
        std::cout << "[ERROR] Failed to make complete post processing framebuffer object " << status << std::endl;
    }
    m_orientation_program->use();
    glBindVertexArray(m_vertex_array);
    glDrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(quad * vertices_per_quad), vertices_per_quad);
    glBindVertexArray(0);
    m_orientation_program->unuse();
    glFlush();
}

std::shared_ptr<interfaces::pixel_buffer> offscreen_render_target::read_result(pixel_buffer_format format) {
    make_context_current();
    switch (format) {
    case pixel_buffer_format::bpc8_rgb:
    case pixel_buffer_format::bpc8_bgr:
    case pixel_buffer_format::bpc8_rgba:
    case pixel_buffer_format::bpc8_bgra:
        return read_rgb(format);
    case pixel_buffer_format::i420_bt601_full:
    case pixel_buffer_format::i420_bt601_video:
    case pixel_buffer_format::i420_bt709_full:
    case pixel_buffer_format::i420_bt709_video:
        return read_yuv(format);
    default:
        return {};
    }
}

std::shared_ptr<interfaces::pixel_buffer> offscreen_render_target::read_result_as_stored(pixel_buffer_format format) {
    if (format != pixel_buffer_format::bpc8_rgba && format != pixel_buffer_format::bpc8_bgra)
        return read_result(format);
    make_context_current();
    return read_rgb(format, true);
}

std::shared_ptr<interfaces::pixel_buffer> offscreen_render_target::read_rgb(pixel_buffer_format format,
                                                                            bool as_stored) {
    const std::uint32_t width = output_width();
    const std::uint32_t height = output_height();
    GLenum gl_format = GL_RGBA;
    int bytes = 4;
    switch (format) {
    case pixel_buffer_format::bpc8_rgb:
        gl_format = GL_RGB;
        bytes = 3;
        break;
    case pixel_buffer_format::bpc8_bgr:
        gl_format = GL_BGR;
        bytes = 3;
        break;
    case pixel_buffer_format::bpc8_bgra:
        gl_format = GL_BGRA;
        break;
    default:
        break;
    }
    const std::size_t size = std::size_t{width} * height * 4;
    auto buffer = pooled(size);
    // GL pads each row it writes to the pack alignment; record the stride it really used.
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    if (alignment < 1) alignment = 1;
    const std::int32_t row = static_cast<std::int32_t>(width) * bytes;
    const std::int32_t stride = (row + alignment - 1) / alignment * alignment;

    glBindFramebuffer(GL_FRAMEBUFFER, m_current_framebuffer);
    // Rows come bottom first from the drawing texture (upright without the pass). Where the driver
    // can, it writes them top first as it copies them out; otherwise libyuv takes them in reverse
    // through a negative stride while it converts or copies. Top-first rows are what the output
    // converts fastest (libyuv reading backwards costs a millisecond a 1080p frame).
    const bool inverted = m_upright_pending && m_pack_invert;
    if (inverted) glPixelStorei(gl::pack_invert_mesa, GL_TRUE);
    const bool flip = m_upright_pending && !inverted;
    const int four_stride = static_cast<int>(width) * 4;
    auto last_row_first = [&](std::uint8_t* rows) -> const std::uint8_t* {
        return flip ? rows + std::size_t{height - 1} * four_stride : rows;
    };
    const int source_stride = flip ? -four_stride : four_stride;
    if (bytes == 3) {
        // Drivers pack three-byte pixels slowly (Mesa does it pixel by pixel on the CPU): read the
        // four-byte layout GL stores anyway and drop the fourth byte with libyuv's vector code.
        thread_local std::vector<std::uint8_t> four_bytes;
        four_bytes.resize(std::size_t{width} * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                     gl_format == GL_BGR ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE, four_bytes.data());
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        // libyuv names layouts by their little-endian word: "ARGB" is B, G, R, A in memory, and
        // "RGB24" is B, G, R; the same drop of the fourth byte serves R, G, B, A to R, G, B.
        libyuv::ARGBToRGB24(last_row_first(four_bytes.data()), source_stride, buffer.get(), stride,
                            static_cast<int>(width), static_cast<int>(height));
    } else if (flip && !as_stored) {
        thread_local std::vector<std::uint8_t> bottom_first;
        bottom_first.resize(std::size_t{width} * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), gl_format, GL_UNSIGNED_BYTE,
                     bottom_first.data());
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        libyuv::ARGBCopy(last_row_first(bottom_first.data()), source_stride, buffer.get(), stride,
                         static_cast<int>(width), static_cast<int>(height));
    } else {
        glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), gl_format, GL_UNSIGNED_BYTE,
                     buffer.get());
    }
    if (inverted) glPixelStorei(gl::pack_invert_mesa, GL_FALSE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (flip && as_stored && bytes == 4)
        return interfaces::pixel_buffer::create_bottom_first({plane_data{buffer, size, stride}}, format,
                                                             static_cast<std::int32_t>(width),
                                                             static_cast<std::int32_t>(height));
    return interfaces::pixel_buffer::create({plane_data{buffer, size, stride}}, format,
                                            static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
}

std::shared_ptr<interfaces::pixel_buffer> offscreen_render_target::read_yuv(pixel_buffer_format format) {
    const int width = static_cast<int>(output_width());
    const int height = static_cast<int>(output_height());
    int standard = 0;
    int range = 0;
    switch (format) {
    case pixel_buffer_format::i420_bt601_video:
        range = 1;
        break;
    case pixel_buffer_format::i420_bt709_full:
        standard = 1;
        break;
    case pixel_buffer_format::i420_bt709_video:
        standard = 1;
        range = 1;
        break;
    default:
        break;
    }
    if (!m_converter) {
        m_converter = std::make_unique<rgb_to_yuv_converter>(0, 1, 0, false, 1);
        // Quad 4: keeps the row order of the result texture (its first row is the image's top row).
        m_converter->set_orientation(0, true);
    }
    m_converter->set_color_params(standard, range);
    draw_pending_upright();

    const int aligned = (width + 7) / 8 * 8;
    yuv_planes planes;
    planes.size = m_converter->buffer_size(width, height);
    planes.buffer = allocate(planes.size);
    m_converter->convert(static_cast<GLuint>(m_current_texture), width, height, planes);
    if (!planes.y) return {};

    const std::uint64_t tail = planes.size - static_cast<std::uint64_t>(planes.v - planes.buffer.get());
    // The plane pointers share the one allocation, which lives as long as any of them.
    return interfaces::pixel_buffer::create(
        {
            plane_data{std::shared_ptr<std::uint8_t>(planes.buffer, planes.y),
                       static_cast<std::uint64_t>(aligned) * static_cast<std::uint64_t>(height), planes.stride_y},
            plane_data{std::shared_ptr<std::uint8_t>(planes.buffer, planes.u), tail, planes.stride_u},
            plane_data{std::shared_ptr<std::uint8_t>(planes.buffer, planes.v), tail, planes.stride_v},
        },
        format, aligned, height);
}

std::shared_ptr<interfaces::offscreen_render_target>
interfaces::offscreen_render_target::create(std::shared_ptr<render_context> context) {
    return std::make_shared<kpl::offscreen_render_target>(std::move(context));
}

} // namespace vnt::kpl
