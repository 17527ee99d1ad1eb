/*
 * Compares vnt::platform::gpu_name() with the GL_RENDERER string, with and without a current
 * context, on the context that the gl_test fixture provides.
 */
#include <gtest/gtest.h>

#include <string>

#include "vnt/test/gl_context.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/platform.hpp"

namespace {

class platform_gl_test : public vnt::test::gl_test {};

TEST_F(platform_gl_test, gpu_name_is_the_renderer_of_the_current_context) {
    // Asked before the engine loaded its GL functions: the report resolves what it needs itself.
    const std::string name = vnt::platform::gpu_name();
    vnt::gl::load_functions();
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(name, renderer);
    EXPECT_FALSE(name.empty());
}

TEST_F(platform_gl_test, gpu_name_without_a_current_context_is_not_the_renderer) {
    vnt::gl::load_functions();
    // Copied into a string while the context is current, because GL may not be asked once it is
    // released.
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    gl().release_current();
    EXPECT_NE(vnt::platform::gpu_name(), renderer);
    // Makes the context current again so that the fixture ends as it began.
    gl().make_current();
}

} // namespace
