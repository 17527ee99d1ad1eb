#pragma once
// Shared by the tests that need the application's render context (a hidden GLFW window, so they
// run under a display: label "app").
#include <vnt/kpl/interfaces/offscreen_render_target.hpp>
#include <vnt/kpl/interfaces/render_context.hpp>

#include <glad/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

namespace kpl_test {

using rgba = std::array<std::uint8_t, 4>;

constexpr rgba red{255, 0, 0, 255};
constexpr rgba green{0, 255, 0, 255};
constexpr rgba blue{0, 0, 255, 255};
constexpr rgba white{255, 255, 255, 255};
constexpr rgba black{0, 0, 0, 255};

// Fills a rectangle of the bound draw framebuffer (GL coordinates: y = 0 is the bottom row).
inline void fill(int x, int y, int width, int height, rgba color) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
    glClearColor(color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f, color[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// Paints the bound draw framebuffer as an image whose top-left quarter is red, top-right green,
// bottom-left blue and bottom-right white ("top" being the high rows, as the engine draws).
inline void paint_quadrants(int width, int height) {
    const int hw = width / 2, hh = height / 2;
    fill(0, hh, hw, height - hh, red);
    fill(hw, hh, width - hw, height - hh, green);
    fill(0, 0, hw, hh, blue);
    fill(hw, 0, width - hw, hh, white);
}

// A render context made on the test thread, with GL loaded and current.
class context_test : public ::testing::Test {
protected:
    void SetUp() override {
        context = vnt::kpl::interfaces::render_context::create();
        context->init_gl();
    }
    void TearDown() override {
        context->release_current();
        context.reset();
    }
    std::shared_ptr<vnt::kpl::interfaces::render_context> context;
};

// A render target over a fresh context, set up at the given size and left current.
class target_test : public ::testing::Test {
protected:
    void make(std::uint32_t width, std::uint32_t height) {
        context = vnt::kpl::interfaces::render_context::create();
        target = vnt::kpl::interfaces::offscreen_render_target::create(context);
        target->setup(width, height);
        target->make_context_current();
    }
    // One frame as the offscreen effect player renders it, with the quadrant image as the drawing.
    void render_quadrants(std::uint32_t width, std::uint32_t height, std::uint32_t orientation = 0) {
        target->bind_for_drawing();
        paint_quadrants(static_cast<int>(width), static_cast<int>(height));
        target->apply_orientation(orientation);
    }
    void TearDown() override {
        target.reset();
        if (context) context->release_current();
        context.reset();
    }
    std::shared_ptr<vnt::kpl::interfaces::render_context> context;
    std::shared_ptr<vnt::kpl::interfaces::offscreen_render_target> target;
};

inline rgba pixel_at(const std::uint8_t* data, int stride, int x, int y, int channels = 4) {
    const std::uint8_t* p = data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
    return channels == 4 ? rgba{p[0], p[1], p[2], p[3]} : rgba{p[0], p[1], p[2], 255};
}

} // namespace kpl_test
