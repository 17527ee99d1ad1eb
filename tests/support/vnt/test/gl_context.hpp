#pragma once
// A desktop-core OpenGL context on Mesa's surfaceless EGL platform, for tests that draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vnt::test {

// Owns an EGL display and a core-profile context made current on the constructing thread
// (no config, no surface), plus an RGBA8 framebuffer object of the given size bound for drawing.
class gl_context {
public:
    gl_context(int width = 64, int height = 64, int major = 4, int minor = 3);
    ~gl_context();
    gl_context(const gl_context&) = delete;
    gl_context& operator=(const gl_context&) = delete;

    void make_current();
    void release_current();
    unsigned framebuffer() const { return m_fbo; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Reads the framebuffer as tightly packed RGBA rows, bottom row first.
    std::vector<std::uint8_t> read_rgba() const;

private:
    void* m_display = nullptr;
    void* m_context = nullptr;
    unsigned m_fbo = 0;
    unsigned m_color = 0;
    int m_width;
    int m_height;
};

// GoogleTest fixture: a fresh context per test, current on the test thread.
class gl_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    gl_context& gl() { return *m_gl; }

private:
    std::unique_ptr<gl_context> m_gl;
};

} // namespace vnt::test
