#pragma once
// Move-only owners of one OpenGL object name each, one kind per object type, through which the
// OpenGL device owns every buffer, framebuffer, program, renderbuffer, texture and vertex array it
// creates. A handle deletes its object when destroyed, when moved into, or when reset; 0 means no
// object. Use only on the thread whose GL context is current.
#include <cassert>
#include <utility>

#include "vnt/utils/gl/gl.hpp"

namespace vnt::fxr {

template <class Deleter>
class gl_handle {
public:
    gl_handle() = default;
    explicit gl_handle(GLuint h) : m_h(h) {}
    gl_handle(const gl_handle&) = delete;
    gl_handle& operator=(const gl_handle&) = delete;
    gl_handle(gl_handle&& other) noexcept : m_h(std::exchange(other.m_h, 0)) {}
    gl_handle& operator=(gl_handle&& other) noexcept {
        assert(this != &other);
        if (this != &other) {
            destroy();
            m_h = std::exchange(other.m_h, 0);
        }
        return *this;
    }
    ~gl_handle() { destroy(); }

    // Deletes the object held and holds h; resetting to the name already held is refused.
    void reset(GLuint h = 0) {
        assert(h == 0 || h != m_h);
        if (h != 0 && h == m_h) return;
        destroy();
        m_h = h;
    }
    // The address a generation call (glGenBuffers and the like) writes a new name into; only while empty.
    GLuint* gen_address() {
        assert(m_h == 0);
        return &m_h;
    }
    GLuint get() const { return m_h; }
    explicit operator bool() const { return m_h != 0; }

private:
    void destroy() {
        if (m_h != 0) Deleter::destroy(m_h);
        m_h = 0;
    }
    GLuint m_h = 0;
};

struct gl_buffer_deleter {
    static void destroy(GLuint h) { glDeleteBuffers(1, &h); }
};
struct gl_framebuffer_deleter {
    static void destroy(GLuint h) { glDeleteFramebuffers(1, &h); }
};
struct gl_program_deleter {
    static void destroy(GLuint h) { glDeleteProgram(h); }
};
struct gl_renderbuffer_deleter {
    static void destroy(GLuint h) { glDeleteRenderbuffers(1, &h); }
};
struct gl_texture_deleter {
    static void destroy(GLuint h) { glDeleteTextures(1, &h); }
};
struct gl_vertex_array_deleter {
    static void destroy(GLuint h) { glDeleteVertexArrays(1, &h); }
};

using gl_buffer_handle = gl_handle<gl_buffer_deleter>;
using gl_framebuffer_handle = gl_handle<gl_framebuffer_deleter>;
using gl_program_handle = gl_handle<gl_program_deleter>;
using gl_renderbuffer_handle = gl_handle<gl_renderbuffer_deleter>;
using gl_texture_handle = gl_handle<gl_texture_deleter>;
using gl_vertex_array_handle = gl_handle<gl_vertex_array_deleter>;

} // namespace vnt::fxr
