#pragma once
// Draws a GL texture over the whole viewport of a GLFW window, on request or from an auto-render
// thread of its own that presents each newly set texture with a buffer swap.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "vnt/kpl/gl_programs.hpp"

struct GLFWwindow;

namespace vnt::render {

class renderer {
public:
    renderer() = default;
    // Stops the auto-render thread if it runs; makes no GL call when nothing was built.
    ~renderer();
    renderer(const renderer&) = delete;
    renderer& operator=(const renderer&) = delete;

    // On the calling thread's current context: program and quad buffers.
    void init_resources();
    void release_resources();
    void draw_texture(GLuint texture);

    void set_viewport_size(std::uint32_t width, std::uint32_t height);
    void set_texture(GLuint texture);

    // The window's context must not be current on any other thread while the loop runs. A second
    // start while the loop runs throws std::runtime_error.
    void start_auto_render(GLFWwindow* window);
    void stop_auto_render();

private:
    void auto_render_loop(GLFWwindow* window);

    std::thread m_thread;
    std::unique_ptr<kpl::shader_program> m_program;
    std::atomic<std::uint32_t> m_width{0};
    std::atomic<std::uint32_t> m_height{0};
    std::atomic<GLuint> m_texture{0};
    GLuint m_vertex_array = 0;
    GLuint m_vertex_buffer = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_frame_ready{false};
    std::atomic<bool> m_viewport_changed{false};
};

} // namespace vnt::render
