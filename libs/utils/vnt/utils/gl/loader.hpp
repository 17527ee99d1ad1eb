#pragma once
// Loading of the engine's OpenGL entry points.

namespace vnt::gl {

// Loads every entry point of the current GL context on the calling thread. Throws the engine error
// "Failed to initialize OpenGL" (std::runtime_error) when glGetIntegerv or glGetStringi cannot be
// resolved (for example when no context is current); other missing functions are tolerated.
void load_functions();

// Address of a GL function: eglGetProcAddress, falling back to libGL.so.1 and libOpenGL.so.0.
// Null when none knows the name.
void* get_proc_address(const char* name);

// True when the calling thread has a current GL context: an EGL one, or a GLX one (as GLFW makes)
// when the process has loaded GLX already.
bool context_current();

} // namespace vnt::gl
