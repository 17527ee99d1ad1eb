/*
 * Checks on a live GL context that the engine's loader fills the glad function pointers and that
 * calls made through them reach that context, also when a second test runs the loader again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vnt/effect_player/utility.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/gl/gl.hpp"

namespace {

class utility_gl_test : public vnt::test::gl_test {};

TEST_F(utility_gl_test, load_gl_functions_makes_the_engine_gl_calls_work) {
    ASSERT_NO_THROW(vnt::utility::load_gl_functions());
    // Checked before use, because a call through a null pointer would crash the program instead of
    // failing the test.
    ASSERT_NE(glad_glGetIntegerv, nullptr);
    ASSERT_NE(glad_glGetStringi, nullptr);
    ASSERT_NE(glad_glDeleteTextures, nullptr);
    // The loaded calls reach the context: the framebuffer the test bound is the one GL reports.
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<unsigned>(bound), gl().framebuffer());
    GLint extensions = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
    ASSERT_GT(extensions, 0);
    EXPECT_GT(std::strlen(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, 0))), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(utility_gl_test, loading_again_in_a_new_context_works) {
    vnt::utility::load_gl_functions();
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    auto pixels = gl().read_rgba();
    // Red 0 beside green 255 shows the clear colour itself, not merely some bright pixel.
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 255);
}

} // namespace
