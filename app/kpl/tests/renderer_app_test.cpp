#include "kpl_gl.hpp"

#include <vnt/kpl/renderer.hpp>

#include <chrono>
#include <thread>
#include <vector>

using namespace kpl_test;

namespace {

// 4 x 4: rows 0 and 1 (the bottom in GL) `bottom`, rows 2 and 3 `top`. Sampled at texel centres
// over a 4 x 4 viewport, linear filtering blends nothing.
GLuint make_colour_texture(rgba top, rgba bottom) {
    std::vector<std::uint8_t> pixels;
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 4; ++x) {
            const rgba& c = row < 2 ? bottom : top;
            pixels.insert(pixels.end(), c.begin(), c.end());
        }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

} // namespace

class texture_renderer : public context_test {};

TEST_F(texture_renderer, draws_a_texture_over_the_viewport_flipped_by_quad_0) {
    // Quad 0 puts texture row 0 at the top of the viewport.
    GLuint fb = 0, target = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, 4, 4);
    const GLuint source = make_colour_texture(red, blue);

    vnt::render::renderer renderer;
    renderer.init_resources();
    renderer.draw_texture(source);
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(pixel_at(pixels.data(), 16, 0, 0), red);  // GL bottom row shows the texture's top row
    EXPECT_EQ(pixel_at(pixels.data(), 16, 3, 3), blue); // GL top row shows its bottom row
    renderer.release_resources();
    GLint vertex_array = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    EXPECT_EQ(vertex_array, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    glDeleteTextures(1, &target);
    glDeleteTextures(1, &source);
}

TEST(texture_renderer_idle, destroying_a_renderer_never_started_makes_no_gl_call) {
    // No context is current on this thread: any GL call would be an error.
    glfwInit();
    ASSERT_EQ(glfwGetCurrentContext(), nullptr);
    const auto start = std::chrono::steady_clock::now();
    { vnt::render::renderer renderer; }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(texture_renderer, auto_render_presents_the_newest_texture) {
    GLFWwindow* window = context->native_window();
    const GLuint first = make_colour_texture(red, red);
    const GLuint second = make_colour_texture(green, green);
    glFinish();
    context->release_current();

    vnt::render::renderer renderer;
    renderer.set_viewport_size(1, 1);
    renderer.set_texture(first);
    renderer.set_texture(second);
    renderer.start_auto_render(window);
    // The loop builds its program, presents the second texture once and then only waits; the
    // margin covers shader compilation on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    renderer.stop_auto_render();
    EXPECT_EQ(glfwGetCurrentContext(), nullptr);

    context->make_current();
    std::uint8_t pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ((rgba{pixel[0], pixel[1], pixel[2], pixel[3]}), green);
    glDeleteTextures(1, &first);
    glDeleteTextures(1, &second);
}

TEST_F(texture_renderer, a_second_start_while_running_is_refused) {
    GLFWwindow* window = context->native_window();
    context->release_current();
    vnt::render::renderer renderer;
    renderer.start_auto_render(window);
    try {
        renderer.start_auto_render(window);
        FAIL() << "expected a refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "auto rendering already is runing");
    }
    renderer.stop_auto_render();
    // Stopped renderers can start again.
    renderer.start_auto_render(window);
    renderer.stop_auto_render();
    context->make_current();
}
