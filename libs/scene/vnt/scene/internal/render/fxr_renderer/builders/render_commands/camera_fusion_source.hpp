#pragma once
// The shader text rewriting of the camera fusion (camera_fusion_encoder.hpp): finding a material's
// one read of the camera's sampler and its declarations, and writing the variants that read the
// camera planes instead. A small scanner over the few token shapes it needs, linear in the text and
// with no recursion, so a hostile shader (a run of 100,000 spaces, megabytes of comments) costs one
// pass. The shapes, with `S` the sampler, `I` an input, `<ws>` any run of spaces, tabs, newlines,
// vertical tabs, form feeds or returns, and `<p>` an optional "lowp", "mediump" or "highp" followed by
// white space:
//   declaration  "uniform<ws><p>sampler2D<ws>S<ws>;"
//   read         "texture<ws>(<ws>S<ws>,", not preceded by a letter, digit or '_'
//   mapped read  a read followed by "<ws>I<ws>)" with I an identifier
//   plain vec2   "<storage><ws><p>vec2<ws>I<ws>;" at the text's start or after ';', '}' or a newline
//                (and the white space after it), the separator belonging to the occurrence
//   entry        "void<ws>main<ws>(<ws>)" or "void<ws>main<ws>(<ws>void<ws>)", not preceded by a
//                word character
// where white space marked <ws> between two words must be at least one character. Occurrences are
// found left to right, each search starting where the previous occurrence ended. A word is a maximal
// run of ASCII letters, digits and '_'. Plain functions of their arguments; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace vnt::camera_fusion {

// Whether `name` is an identifier: a letter or '_' followed by letters, digits and '_'.
bool is_identifier(std::string_view name);

// The number of words of `text` equal to `word` (an identifier).
std::size_t count_words(std::string_view text, std::string_view word);

// The fragment source that reads the camera planes in place of `sampler` (an identifier), with
// "#define VNT_FUSED_CAMERA_SIZE textureSize(<sampler>, 0)" and `block` after the sampler's
// declaration; empty when the source does not read the sampler as the fusion needs (declared once
// as a plain sampler2D, read once by texture(), named nowhere else).
std::string fused_fragment(std::string_view source, std::string_view sampler, std::string_view block);

// The fragment source of a mapped variant, which calls vnt_fused_camera_mapped() in place of its one
// read of `sampler`, and in `input` the material's input the camera was read at; empty when the read
// is not at an input as it stands ("in vec2 <input>;", named nowhere else, not starting "vnt_").
std::string mapped_fragment(std::string_view source, std::string_view sampler, std::string_view block,
                            std::string& input);

// The vertex source of a mapped variant: the material's own main renamed vnt_fused_material_main,
// then a main that calls it and writes vnt_fused_plane_uv from `input`; empty unless the stage
// declares "out vec2 <input>;" once, has one main() and names neither generated name.
std::string mapped_vertex(std::string_view source, std::string_view input);

} // namespace vnt::camera_fusion
