/*
 * Provides an OpenGL 4.1 core context through a hidden 1x1 GLFW window. The constructor settles
 * the rasterizer threads and creates the window, but leaves the context not current. The drawing
 * thread calls init_gl first, which makes it current and loads the GL functions; make_current and
 * release_current then hand it from thread to thread.
 */
#include "vnt/kpl/render_context.hpp"

#include <glad/gl.h>
#include <GLFW/glfw3.h>

#include <sched.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>

#include <vnt/effect_player/utility.hpp>

namespace vnt::kpl {

void chooseRasterizerThreads() {
    static std::once_flag once;
    std::call_once(once, [] {
        // An empty value counts as not set and is replaced below.
        if (const char* set = std::getenv("LP_NUM_THREADS"); set && *set) {
            std::cout << "[INFO] llvmpipe threads: LP_NUM_THREADS=" << set << " as set" << std::endl;
            return;
        }
        cpu_set_t cores;
        CPU_ZERO(&cores);
        int count = 0;
        // The affinity mask counts usable cores, not installed ones: a process pinned to 2 of 16
        // gets 2 threads. If the call fails, count stays 0 and the variable is left alone.
        if (sched_getaffinity(0, sizeof cores, &cores) == 0) count = CPU_COUNT(&cores);
        if (count < 1) {
            std::cout << "[INFO] llvmpipe threads: its own choice (the usable cores are unknown)" << std::endl;
            return;
        }
        setenv("LP_NUM_THREADS", std::to_string(count).c_str(), 1);
        std::cout << "[INFO] llvmpipe threads: " << count << ", the cores this process may use" << std::endl;
    });
}

render_context::render_context() {
    chooseRasterizerThreads();
    if (!glfwInit()) throw std::runtime_error("glfwInit() error");
    // Hints affect windows created after them, so they must come before glfwCreateWindow.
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
    // The loader looks functions up through the current context, so the context has to be made
    // current first.
    if (!gladLoadGL(glfwGetProcAddress)) throw std::runtime_error("gladLoadGLLoader error");
    vnt::utility::load_gl_functions();
}

void render_context::make_current() { glfwMakeContextCurrent(m_window); }

void render_context::release_current() { glfwMakeContextCurrent(nullptr); }

std::shared_ptr<interfaces::render_context> interfaces::render_context::create() {
    return std::make_shared<kpl::render_context>();
}

} // namespace vnt::kpl
