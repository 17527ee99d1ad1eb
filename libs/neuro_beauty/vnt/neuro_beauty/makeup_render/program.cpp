/*
 * Builds a GL program from two shader texts by one of two routes. Without attribute names the
 * framework's link_program does all the work; with names the stages are compiled, bound and linked
 * here, because locations must be set between attaching and linking.
 */
#include "vnt/neuro_beauty/makeup_render/program.hpp"

#include <algorithm>
#include <stdexcept>

#include <fxr/fxr_gl/program.hpp>

namespace vnt::makeup_render {
namespace {
constexpr std::string_view k_name = "makeup";
} // namespace

void attach_shader(GLuint program, GLenum stage, std::string_view source) {
    fxr::compile_shader(program, stage, source, k_name);
}

fxr::gl_program_handle build_program(std::string_view vertex_source, std::string_view fragment_source,
                                     const std::vector<std::string>& attributes) {
    fxr::gl_program_handle program;
    if (attributes.empty()) {
        fxr::link_program(program, vertex_source, fragment_source, k_name);
        return program;
    }
    // The handle owns the program from here on, so a throw below releases it.
    fxr::gl_program_handle made(glCreateProgram());
    attach_shader(made.get(), GL_VERTEX_SHADER, vertex_source);
    attach_shader(made.get(), GL_FRAGMENT_SHADER, fragment_source);
    for (std::size_t i = 0; i < attributes.size(); ++i)
        glBindAttribLocation(made.get(), static_cast<GLuint>(i), attributes[i].c_str());
    // Attribute locations take effect only at linking: {"P", "T"} puts P at 0 and T at 1.
    glLinkProgram(made.get());
    GLint status = 0;
    glGetProgramiv(made.get(), GL_LINK_STATUS, &status);
    if (status == 0) {
        GLint length = 0;
        glGetProgramiv(made.get(), GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<std::size_t>(std::max(length, 0)), '\0');
        GLsizei written = 0;
        if (length > 0) glGetProgramInfoLog(made.get(), length, &written, log.data());
        // The queried length counts the closing null and written does not: 12 and 11 leave 11
        // characters. With no log both are 0 and the message ends after the name.
        log.resize(static_cast<std::size_t>(written));
        throw std::runtime_error(std::string(k_name) + ": " + log);
    }
    return made;
}

} // namespace vnt::makeup_render
