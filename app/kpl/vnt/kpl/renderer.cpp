/*
 * Draws a texture as a quad, either on a direct call or from a loop thread that holds the window's
 * context while it runs. In loop mode the setters make no GL call: they store a value and raise an
 * atomic flag, which the loop takes down with exchange. Several textures set between two passes
 * therefore cost one draw, of the latest one.
 */
#include "vnt/kpl/renderer.hpp"

#include <GLFW/glfw3.h>

#include <chrono>
#include <iostream>
#include <stdexcept>

namespace vnt::render {

renderer::~renderer() {
    // The loop uses m_program, so it has to end before the program goes.
    stop_auto_render();
    m_program.reset();
}

void renderer::init_resources() {
    m_program.reset();
    m_program = kpl::createShaderProgram(kpl::texture_vertex_shader, kpl::texture_fragment_shader);
    kpl::create_quad_buffers(1, m_vertex_array, m_vertex_buffer);
}

void renderer::release_resources() {
    // Zeroing the names lets this run twice, or after an init_resources that threw part way.
    if (m_vertex_array) glDeleteVertexArrays(1, &m_vertex_array);
    m_vertex_array = 0;
    if (m_vertex_buffer) glDeleteBuffers(1, &m_vertex_buffer);
    m_vertex_buffer = 0;
    m_program.reset();
}

void renderer::draw_texture(GLuint texture) {
    m_program->use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindVertexArray(m_vertex_array);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, kpl::vertices_per_quad);
    glBindVertexArray(0);
    m_program->unuse();
}

void renderer::set_viewport_size(std::uint32_t width, std::uint32_t height) {
    m_width = width;
    m_height = height;
    // Raised after the sizes are stored, so a loop that sees the flag also sees the new sizes.
    m_viewport_changed = true;
}

void renderer::set_texture(GLuint texture) {
    m_texture = texture;
    m_frame_ready = true;
}

void renderer::start_auto_render(GLFWwindow* window) {
    // Running is set before the thread starts, so a stop right after the start always joins it.
    if (m_running.exchange(true)) throw std::runtime_error("auto rendering already is runing");
    if (m_thread.joinable()) m_thread.join(); // a loop that already ended by itself
    m_thread = std::thread([this, window] { auto_render_loop(window); });
}

void renderer::stop_auto_render() {
    m_running = false;
    // Waits for the current pass, buffer swap included, so it must not be called from the loop
    // thread itself.
    if (m_thread.joinable()) m_thread.join();
}

void renderer::auto_render_loop(GLFWwindow* window) {
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    try {
        init_resources();
        while (m_running) {
            if (m_viewport_changed.exchange(false))
                glViewport(0, 0, static_cast<GLsizei>(m_width.load()), static_cast<GLsizei>(m_height.load()));
            // The flag is cleared before drawing, so a texture set during the draw raises it again
            // and gets its own pass.
            if (m_frame_ready.exchange(false)) {
                draw_texture(m_texture);
                glfwSwapBuffers(window);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(1));
            }
        }
    } catch (const std::exception& e) {
        // Nothing may leave the thread: report, and end the loop as a stop would.
        std::cout << "[ERROR] auto rendering stopped: " << e.what() << std::endl;
        m_running = false;
    }
    release_resources();
    glfwMakeContextCurrent(nullptr);
}

} // namespace vnt::render
