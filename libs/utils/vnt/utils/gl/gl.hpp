#pragma once
// The engine's OpenGL API: the entry points are glad's function pointers (glGetIntegerv and the
// rest are macros for glad_glGetIntegerv and so on), filled by vnt::gl::load_functions on the
// thread that owns the host's context. Engine code includes this header, never <GL/gl.h>.
#include <glad/gl.h>
