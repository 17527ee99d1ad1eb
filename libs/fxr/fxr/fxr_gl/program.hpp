#pragma once
// Shader program creation: compiles the two GLSL stage texts of a shader record and links them.
// Failures throw std::runtime_error "<shader name>: <GL info log>" and leave no shader or program.
// GL thread only.
#include <string_view>

#include <fxr/fxr_gl/glraii.hpp>

namespace vnt::fxr {

// Compiles one stage and attaches it to program; the shader object lives on attached until the
// program is deleted. The text need not end in a zero.
void compile_shader(GLuint program, GLenum type, std::string_view source, std::string_view name);

// Fills the empty handle with a linked program made of the two stages; on an exception it stays empty.
void link_program(gl_program_handle& program, std::string_view vertex_source, std::string_view fragment_source,
                  std::string_view name);

} // namespace vnt::fxr
