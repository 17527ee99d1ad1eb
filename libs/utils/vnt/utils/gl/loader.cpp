#include "vnt/utils/gl/loader.hpp"

#include "vnt/utils/gl/gl.hpp"

#include <EGL/egl.h>
#include <dlfcn.h>

#include "vnt/utils/error.hpp"

namespace vnt::gl {

namespace {

// The GL libraries to search when EGL does not know a name; opened once, kept for the process.
struct gl_libraries {
    void* handles[2];
    gl_libraries()
        : handles{dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL), dlopen("libOpenGL.so.0", RTLD_LAZY | RTLD_LOCAL)} {}
};

GLADapiproc resolve(const char* name) { return reinterpret_cast<GLADapiproc>(get_proc_address(name)); }

// A GLX context made current by the host (GLFW, for one) is not visible to EGL; ask GLX too, but
// only if the process has loaded it already.
bool glx_context_current() {
    for (const char* library : {"libGLX.so.0", "libGL.so.1"}) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) continue;
        using get_current_fn = void* (*)();
        auto get_current = reinterpret_cast<get_current_fn>(dlsym(handle, "glXGetCurrentContext"));
        const bool current = get_current && get_current() != nullptr;
        dlclose(handle);
        if (current) return true;
    }
    return false;
}

} // namespace

void* get_proc_address(const char* name) {
    if (auto address = eglGetProcAddress(name)) return reinterpret_cast<void*>(address);
    static const gl_libraries libraries;
    for (void* handle : libraries.handles) {
        if (!handle) continue;
        if (void* address = dlsym(handle, name)) return address;
    }
    return nullptr;
}

void load_functions() {
    // The check below must reflect this call, not an earlier one in another context.
    glad_glGetIntegerv = nullptr;
    glad_glGetStringi = nullptr;
    gladLoadGL(resolve);
    if (glad_glGetIntegerv == nullptr || glad_glGetStringi == nullptr) VNT_THROW("Failed to initialize OpenGL");
}

bool context_current() { return eglGetCurrentContext() != EGL_NO_CONTEXT || glx_context_current(); }

} // namespace vnt::gl
