#pragma once
// The GLSL shader preprocessor: turns a shader's text into the text the engine compiles. It writes an
// optional "#version" line, one "#extension" and one "#define" line per requested entry, then the
// source with every `#include` line replaced by the preprocessed included file, framed by "#line"
// directives so compiler messages keep pointing at the right lines.
//
// Includes are effect input that chooses a file, so they are contained:
//   #include <name>   reads "vnt_shaders/" + name, which must stay inside "vnt_shaders/";
//   #include "name"   reads the name joined with the folder of `file_name`; an absolute name, one with
//                     a scheme, or one that climbs above the folder the top-level name is relative
//                     to (or, for an absolute `file_name`, leaves the top-level file's folder) is
//                     refused with the engine error "Shader include leaves its folder: " + name.
// A file already open on the include chain fails with "Shader include cycle: " + the chain joined by
// " -> "; nesting deeper than 32 fails with "Shader includes nested deeper than 32: " + name. A file
// included twice along different branches is fine.
//
// Files are read through the process-wide resource manager, trying `base_urls` first; a run never
// adds or removes the manager's base URLs. No state of its own: runs may go on any thread at once.
#include <cstdint>
#include <string>
#include <vector>

namespace vnt {

enum class shader_syntax_type : int32_t { glsl = 0 };

// The options of one preprocessing run.
struct shader_preprocess_settings {
    shader_syntax_type shader_syntax = shader_syntax_type::glsl; // only glsl is accepted
    uint32_t version = 3;                // "#version" line: 0 "300 es", 1 "410 core", 2 "450", 3 none
    bool resolve_includes = true;        // false: the source passes through byte for byte
    std::vector<std::string> base_urls;  // URLs tried first when included files are looked up
    std::string file_name;               // the source's own file ("file://" prefix allowed)
    bool unimplemented = false;          // an option without implementation: a run fails "Unimplemented"
    std::vector<std::string> defines;    // each the text after "#define "
    std::vector<std::string> extensions; // each the text after "#extension "
};

// The preprocessed text. Throws (engine errors): std::logic_error "args.shader_syntax ==
// shader_syntax_type::glsl" and "Unimplemented"; std::runtime_error "Invalid file name was passed " +
// file name, the containment, cycle and depth errors above, and the resource manager's error for an
// include that does not exist. No partial result is returned.
std::string preprocess_shader(const char* source, const shader_preprocess_settings& args);

} // namespace vnt
