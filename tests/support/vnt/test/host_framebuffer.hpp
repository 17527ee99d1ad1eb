#pragma once
// An RGBA8 framebuffer standing for the host's, for the engine's GL tests (on the engine's GL entry
// points, loaded by the test's fixture).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vnt/utils/gl/gl.hpp"

namespace vnt::test {

// Bound for drawing from its construction, with the viewport over all of it; unbound when it dies.
class host_framebuffer {
public:
    host_framebuffer(int width, int height) : m_width(width), m_height(height) {
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
        glGenFramebuffers(1, &m_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        glViewport(0, 0, width, height);
    }
    ~host_framebuffer() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &m_fbo);
        glDeleteTextures(1, &m_texture);
    }
    host_framebuffer(const host_framebuffer&) = delete;
    host_framebuffer& operator=(const host_framebuffer&) = delete;

    GLuint fbo() const { return m_fbo; }
    void bind() const { glBindFramebuffer(GL_FRAMEBUFFER, m_fbo); }
    // Binds it and fills it with one colour.
    void clear(float r, float g, float b, float a) const {
        bind();
        const float color[4] = {r, g, b, a};
        glClearBufferfv(GL_COLOR, 0, color);
    }
    // RGBA rows, bottom row first.
    std::vector<std::uint8_t> read() const {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(m_width) * m_height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    const std::uint8_t* pixel(const std::vector<std::uint8_t>& pixels, int x, int y) const {
        return &pixels[(static_cast<std::size_t>(y) * m_width + x) * 4];
    }
    // The RGBA of one pixel, (x, y) from the bottom left.
    std::array<int, 4> at(int x, int y) const {
        std::uint8_t p[4];
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    GLuint m_fbo = 0;
    GLuint m_texture = 0;
    int m_width;
    int m_height;
};

} // namespace vnt::test
