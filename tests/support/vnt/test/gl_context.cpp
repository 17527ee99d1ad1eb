/*
 * Gives tests an OpenGL core context without a window, drawing into a texture-backed framebuffer
 * that read_rgba copies back to memory. The constructor opens the display, creates the context,
 * makes it current and only then builds the framebuffer, because GL calls act on the current
 * context. gl_test holds one gl_context per test, from SetUp to TearDown.
 */
#include "vnt/test/gl_context.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vnt::test {

namespace {
EGLDisplay surfaceless_display() {
    // An extension function, so its address has to be asked for at run time and may be null.
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) throw std::runtime_error("eglGetPlatformDisplayEXT is missing");
    EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) throw std::runtime_error("no surfaceless EGL display");
    return display;
}
} // namespace

gl_context::gl_context(int width, int height, int major, int minor) : m_width(width), m_height(height) {
    // The final 0 keeps a value already in the environment. It is set before the display is opened
    // so that the driver can see it.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    EGLDisplay display = surfaceless_display();
    EGLint egl_major = 0, egl_minor = 0;
    // Initialising a display that is already initialised is allowed, so several contexts can
    // follow one another in a process.
    if (!eglInitialize(display, &egl_major, &egl_minor)) throw std::runtime_error("eglInitialize failed");
    m_display = display;
    if (!eglBindAPI(EGL_OPENGL_API)) throw std::runtime_error("eglBindAPI(EGL_OPENGL_API) failed");
    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           major,   EGL_CONTEXT_MINOR_VERSION, minor, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No config is needed, as the context is never bound to an EGL surface.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
        throw std::runtime_error("eglCreateContext failed: " + std::to_string(eglGetError()));
    m_context = context;
    make_current();

    glGenTextures(1, &m_color);
    glBindTexture(GL_TEXTURE_2D, m_color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default filter expects mipmaps, and with level 0 alone the texture would be incomplete
    // for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &m_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_color, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("test framebuffer is incomplete");
    // There is no surface to take an initial viewport size from.
    glViewport(0, 0, width, height);
    // Empties the error queue, so that a test's own glGetError doesn't report something left from
    // the setup.
    while (glGetError() != GL_NO_ERROR) {}
}

gl_context::~gl_context() {
    if (m_context) {
        // Another context, or none, may be current by now, and the names below belong to this one.
        make_current();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &m_fbo);
        glDeleteTextures(1, &m_color);
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
    }
    // The display stays initialised: other contexts of the process may share it.
}

void gl_context::make_current() {
    if (!eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context))
        throw std::runtime_error("eglMakeCurrent failed");
}

void gl_context::release_current() { eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

std::vector<std::uint8_t> gl_context::read_rgba() const {
    std::vector<std::uint8_t> pixels(static_cast<size_t>(m_width) * m_height * 4);
    GLint previous = 0;
    // Only the read binding is changed and put back, so a test can call this while drawing to its
    // own framebuffer.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
    // Rows are packed without padding, to match the vector's size. This setting stays in the
    // context afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL returns the bottom row first.
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return pixels;
}

void gl_test::SetUp() { m_gl = std::make_unique<gl_context>(); }
void gl_test::TearDown() { m_gl.reset(); }

} // namespace vnt::test
