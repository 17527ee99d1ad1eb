// Material description pieces shared by the configuration reader and the glTF loader.
#include "vnt/scene/internal/io/material_description.hpp"

#include <utility>

#include "vnt/scene/internal/io/config_values.hpp"
#include "vnt/scene/internal/io/value_names.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::io {

// Reading as uint32_t first leaves one case for the range check: 2147483647 comes back unchanged,
// while 2147483648 fits the unsigned type but not the signed one and is raised under the name of
// `key`.
int32_t unsigned_int32(const nlohmann::json& value, std::string_view key) {
    const auto number = io::number<uint32_t>(value, key);
    if (!std::in_range<int32_t>(number)) io::raise_number_out_of_range(key, value);
    return int32_t(number);
}

// `known` is overwritten on both paths, so callers need not initialise it. It is the only way to
// tell a written "off" from an unknown text, since both return OFF.
interfaces::blending_mode blending_mode_of(const std::string& text, bool& known) {
    const auto mode = value_named(blend_mode_names, text);
    known = mode.has_value();
    return mode.value_or(interfaces::blending_mode::OFF);
}

interfaces::state read_state(const nlohmann::json& state, bool& blend_known) {
    const auto blend = blending_mode_of(state.at("blend").get<std::string>(), blend_known);
    const bool zwrite = state.at("zwrite").get<bool>();
    const bool ztest = state.at("ztest").get<bool>();
    const bool colorwrite = state.at("colorwrite").get<bool>();
    const bool backfaces = state.at("backfaces").get<bool>();
    // An absent "coverage" gives false, but one that is present with a non-boolean value still
    // throws the JSON library's type error.
    const bool coverage = state.value("coverage", false);
    // Five neighbouring bools: the compiler would accept them in a wrong order, so this list must
    // follow the order in interfaces::state.
    return {blend, zwrite, ztest, colorwrite, backfaces, coverage};
}

std::shared_ptr<parameter> make_parameter(const std::string& name, const nlohmann::json& description) {
    auto made = std::static_pointer_cast<parameter>(interfaces::parameter::create(name));
    const json* type_value = find_key(description, "type");
    VNT_CHECK_TEXT(type_value != nullptr,
                   "Unspecified type in parameter " + name + ": type_it != parameter.value().end()");
    const json* value = find_key(description, "value");
    VNT_CHECK_TEXT(value != nullptr,
                   "Unspecified value in parameter " + name + ": value_it != parameter.value().end()");
    const auto type = type_value->get<std::string>();
    const auto numbers = number_list<float>(*value, "value");
    // Must run before `numbers` is indexed, as operator[] does not check bounds. Surplus numbers
    // are ignored, so a vec4 given five keeps the first four.
    const auto need = [&](std::size_t count) {
        if (numbers.size() < count) VNT_THROW("`" + name + "`: `value` needs " + std::to_string(count) + " numbers");
    };
    if (type == "vec4") {
        need(4);
        made->set_vector4({numbers[0], numbers[1], numbers[2], numbers[3]});
    } else if (type == "mat4x4") {
        need(16);
        interfaces::mat4x4 m;
        // Maps the position in the list to a field by name, without relying on the layout of
        // mat4x4: number 1 goes to m12 and number 4 to m21.
        float* fields[] = {&m.m11, &m.m12, &m.m13, &m.m14, &m.m21, &m.m22, &m.m23, &m.m24,
                           &m.m31, &m.m32, &m.m33, &m.m34, &m.m41, &m.m42, &m.m43, &m.m44};
        for (std::size_t i = 0; i < 16; ++i) *fields[i] = numbers[i];
        made->set_mat4x4(m);
    } else {
        VNT_THROW("'" + name + "':" + " unknow parameter type: '" + type + "'. Valid types are: 'vec4', 'mat4x4'.");
    }
    return made;
}

void set_topology(interfaces::material& material, const std::string& text) {
    if (const auto topology = value_named(topology_names, text)) material.set_geometry_topology(*topology);
}

} // namespace vnt::io
