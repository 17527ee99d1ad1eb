#pragma once
// GL program building of the makeup passes, on the render framework's shader compiler: a failure
// throws std::runtime_error carrying the GL info log and leaves no shader or program behind.
#include <string>
#include <string_view>
#include <vector>

#include <fxr/fxr_gl/glraii.hpp>

namespace vnt::makeup_render {

// Compiles one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER) and attaches it to program.
void attach_shader(GLuint program, GLenum stage, std::string_view source);

// Links the two stages into a new program; attribute i of the list is bound to location i first.
fxr::gl_program_handle build_program(std::string_view vertex_source, std::string_view fragment_source,
                                     const std::vector<std::string>& attributes = {});

} // namespace vnt::makeup_render
