/*
 * Turns two GLSL texts into a linked GL program. link_program creates the program in a local
 * handle, has compile_shader compile and attach the vertex and then the fragment stage, links, and
 * hands the result to the caller only after success. A failed compile or link fetches the driver's
 * log and throws it behind the shader's name.
 */
#include <fxr/fxr_gl/program.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vnt::fxr {

namespace {
std::runtime_error build_error(std::string_view name, std::string log) {
    return std::runtime_error(std::string(name) + ": " + log);
}
} // namespace

void compile_shader(GLuint program, GLenum type, std::string_view source, std::string_view name) {
    const GLuint shader = glCreateShader(type);
    const GLchar* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        GLint log_length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
        std::string log(static_cast<std::size_t>(std::max(log_length, 0)), '\0');
        GLsizei written = 0;
        if (log_length > 0) glGetShaderInfoLog(shader, log_length, &written, log.data());
        // The queried length counts the terminating zero and written does not, so this trims it.
        // Without a log written stays 0 and the message is just the name and colon.
        log.resize(static_cast<std::size_t>(written));
        glDeleteShader(shader);
        throw build_error(name, std::move(log));
    }
    glAttachShader(program, shader);
    // This has to follow glAttachShader: GL defers the deletion of an attached shader, while an
    // unattached one would be gone at once.
    glDeleteShader(shader);
}

void link_program(gl_program_handle& program, std::string_view vertex_source, std::string_view fragment_source,
                  std::string_view name) {
    gl_program_handle made(glCreateProgram());
    compile_shader(made.get(), GL_VERTEX_SHADER, vertex_source, name);
    compile_shader(made.get(), GL_FRAGMENT_SHADER, fragment_source, name);
    glLinkProgram(made.get());
    GLint status = 0;
    glGetProgramiv(made.get(), GL_LINK_STATUS, &status);
    if (status == 0) {
        GLint log_length = 0;
        glGetProgramiv(made.get(), GL_INFO_LOG_LENGTH, &log_length);
        std::string log(static_cast<std::size_t>(std::max(log_length, 0)), '\0');
        GLsizei written = 0;
        if (log_length > 0) glGetProgramInfoLog(made.get(), log_length, &written, log.data());
        log.resize(static_cast<std::size_t>(written));
        throw build_error(name, std::move(log));
    }
    program = std::move(made);
}

} // namespace vnt::fxr
