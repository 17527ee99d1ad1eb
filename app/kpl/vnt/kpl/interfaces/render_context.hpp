#pragma once
// The one OpenGL context of the offscreen layer, living in a hidden 1x1 GLFW window.
#include <memory>

struct GLFWwindow;

namespace vnt::kpl::interfaces {

class render_context {
public:
    virtual ~render_context() = default;
    // Makes the context current and loads the GL entry points of the application and of the engine.
    virtual void init_gl() = 0;
    virtual void make_current() = 0;
    virtual void release_current() = 0;
    virtual void release_gl() = 0;
    virtual GLFWwindow* native_window() = 0;

    // Creates the hidden window with an OpenGL 4.1 core forward-compatible context; must run on the
    // main thread. Leaves no context current.
    static std::shared_ptr<render_context> create();
};

} // namespace vnt::kpl::interfaces
