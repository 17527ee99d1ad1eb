/*
 * Checks that the fixture's context is a core profile of version 3 or later, and that a colour
 * cleared into its framebuffer comes back through read_rgba as 64x64 RGBA bytes.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "vnt/test/gl_context.hpp"

namespace {

class gl_context_test : public vnt::test::gl_test {};

TEST_F(gl_context_test, gives_a_core_context_with_a_drawable_framebuffer) {
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_GE(major, 3);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);

    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    auto pixels = gl().read_rgba();
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[3], 255);
    // GL keeps an error until it is read, so this also covers the calls made inside read_rgba.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
