#pragma once
// Traced GL delete calls: each prints "vnt_gl_call <name>(<count>, <names address>)" to standard
// error, calls the GL function, then prints "vnt_gl_call gl error <code> in <name>" for every GL
// error left pending. They bypass the logger. Call them on the thread that owns the GL context.

namespace vnt {

void intercepted_glDeleteBuffers(int n, const unsigned int* buffers);
void intercepted_glDeleteFramebuffers(int n, const unsigned int* framebuffers);
void intercepted_glDeleteRenderbuffers(int n, const unsigned int* renderbuffers);
void intercepted_glDeleteVertexArrays(int n, const unsigned int* arrays);
void intercepted_glDeleteTextures(int n, const unsigned int* textures);

} // namespace vnt
