/*
 * Queries the context's version and limits once, in the constructor, and turns pending GL errors
 * into log warnings. The static check_error reaches the shared instance only when an error is
 * pending, so a first error can also trigger those queries.
 */
#include "vnt/utils/gl/context_info.hpp"

#include "vnt/utils/gl/gl.hpp"

namespace vnt::gl {

context_info::context_info() : logged_object("OpenGL") {
    // A GL query that fails writes nothing, so the members keep their initial values: version 0.0
    // and a texture size of 1024.
    glGetIntegerv(GL_MAJOR_VERSION, &m_version.first);
    glGetIntegerv(GL_MINOR_VERSION, &m_version.second);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_caps.max_texture_size);
    m_caps.rgba16f_available = is_rgba16f_available();
}

context_info::~context_info() = default;

void context_info::check_error(const char* text, int line) {
    // GL may hold several error flags and each call returns and clears one, hence the loop.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        instance().on_error(error, text, line);
}

void context_info::on_error(unsigned int code, const char* text, int line) const {
    m_logger.warning("glGetError: %s | %s (%d)", error_code_to_string(code), text, line);
}

const char* context_info::error_code_to_string(unsigned int code) {
    switch (code) {
    case GL_INVALID_ENUM:
        return "INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "INVALID_OPERATION";
    case GL_STACK_OVERFLOW:
        return "STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW:
        return "STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY:
        return "OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "INVALID_FRAMEBUFFER_OPERATION";
    default:
        return "UNKNOWN";
    }
}

// Desktop GL 3.0 and later render to RGBA16F colour targets.
bool context_info::is_rgba16f_available() { return true; }

} // namespace vnt::gl
