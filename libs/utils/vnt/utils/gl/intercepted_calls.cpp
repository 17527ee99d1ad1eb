/*
 * Wraps five GL delete functions, which all go through one template that traces, calls and then
 * drains the error queue. The wrappers read glad's function pointers at call time, so
 * load_functions must have filled them first.
 */
#include "vnt/utils/gl/intercepted_calls.hpp"

#include "vnt/utils/gl/gl.hpp"

#include <cstdio>

namespace vnt {

namespace {

template <typename Function>
void traced_delete(const char* name, Function function, int n, const unsigned int* names) {
    // Printed before the call, so the trace still names the function if the driver crashes inside
    // it.
    std::fprintf(stderr, "vnt_gl_call %s(%d, %p)\n", name, n, static_cast<const void*>(names));
    function(n, names);
    // glGetError returns and clears one error per call, hence the loop. Errors raised by earlier
    // GL calls and not yet fetched are also reported under this name.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        std::fprintf(stderr, "vnt_gl_call gl error %d in %s\n", static_cast<int>(error), name);
}

} // namespace

void intercepted_glDeleteBuffers(int n, const unsigned int* buffers) {
    traced_delete("glDeleteBuffers", glDeleteBuffers, n, buffers);
}

void intercepted_glDeleteFramebuffers(int n, const unsigned int* framebuffers) {
    traced_delete("glDeleteFramebuffers", glDeleteFramebuffers, n, framebuffers);
}

void intercepted_glDeleteRenderbuffers(int n, const unsigned int* renderbuffers) {
    traced_delete("glDeleteRenderbuffers", glDeleteRenderbuffers, n, renderbuffers);
}

void intercepted_glDeleteVertexArrays(int n, const unsigned int* arrays) {
    traced_delete("glDeleteVertexArrays", glDeleteVertexArrays, n, arrays);
}

void intercepted_glDeleteTextures(int n, const unsigned int* textures) {
    traced_delete("glDeleteTextures", glDeleteTextures, n, textures);
}

} // namespace vnt
