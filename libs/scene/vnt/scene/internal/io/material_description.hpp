#pragma once
// The pieces of a material description in JSON that the configuration's "materials" section and the
// glTF loader's described materials read alike: the render state, one shader parameter and the
// geometry topology. Pure functions over nlohmann-json values plus the parameter they make; any
// thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vnt/scene/interfaces/material.hpp"

namespace vnt {
class parameter;
}

namespace vnt::io {

// An unsigned 32-bit configuration integer that the engine keeps as a signed one: beyond 2^31 - 1
// or negative, the engine error "`<key>`: number out of range: <value>".
int32_t unsigned_int32(const nlohmann::json& value, std::string_view key);

// The blending mode of "off", "alpha", "premul_alpha", "alpha_rgba", "screen", "add", "multiply",
// "min" or "max" (compared exactly); any other text gives off and clears `known`.
interfaces::blending_mode blending_mode_of(const std::string& text, bool& known);

// The state object: "blend", "zwrite", "ztest", "colorwrite" and "backfaces" required (the JSON
// library's errors when absent or mistyped), "coverage" optional (false). `blend_known` tells
// whether "blend" was one of the names above.
interfaces::state read_state(const nlohmann::json& state, bool& blend_known);

// The parameter `name` of {"type": "vec4" | "mat4x4", "value": [numbers]}, set to the first 4 numbers
// as (x, y, z, w) or to the 16 numbers column by column. Engine errors: a missing "type" or "value"
// (std::logic_error "Unspecified type in parameter <name>: type_it != parameter.value().end()" and the
// like), too few numbers ("`<name>`: `value` needs <n> numbers") and an unknown type ("'<name>':
// unknow parameter type: '<type>'. Valid types are: 'vec4', 'mat4x4'.").
std::shared_ptr<parameter> make_parameter(const std::string& name, const nlohmann::json& description);

// Sets the topology named "triangles_list", "triangles_strip", "lines_list" or "points_list"; any
// other text changes nothing.
void set_topology(interfaces::material& material, const std::string& text);

} // namespace vnt::io
