#include "vnt/kpl/render_context.hpp"

#include <glad/gl.h>
#include <GLFW/glfw3.h>

#include <stdexcept>

#include <vnt/effect_player/utility.hpp>

namespace vnt::kpl {

render_context::render_context() {
    if (!glfwInit()) throw std::runtime_error("glfwInit() error");
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    m_window = glfwCreateWindow(1, 1, "", nullptr, nullptr);
    if (!m_window) throw std::runtime_error("glfwCreateWindow() error");
}

render_context::~render_context() { glfwDestroyWindow(m_window); }

void render_context::init_gl() {
    glfwMakeContextCurrent(m_window);
    if (!gladLoadGL(glfwGetProcAddress)) throw std::runtime_error("gladLoadGLLoader error");
    vnt::utility::load_gl_functions();
}

void render_context::make_current() { glfwMakeContextCurrent(m_window); }

void render_context::release_current() { glfwMakeContextCurrent(nullptr); }

std::shared_ptr<interfaces::render_context> interfaces::render_context::create() {
    return std::make_shared<kpl::render_context>();
}

} // namespace vnt::kpl
