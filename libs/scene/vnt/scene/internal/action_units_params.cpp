/*
 * Turns the names an effect lists into indices of a fixed table, and creates the shader parameter
 * list for the weights. The two steps share no state, so init and set_names may run in either
 * order.
 */
#include "vnt/scene/internal/action_units_params.hpp"

#include <algorithm>

namespace vnt {

// A name's position in this table is the number set_names stores, so inserting or moving an entry
// shifts the indices of others.
const std::array<std::string_view, action_units_params::names_count>& action_units_params::names() {
    static constexpr std::array<std::string_view, names_count> table{
        "BrowDownRight",      "BrowDownLeft",     "BrowInnerUp",
        "BrowOuterUpRight",   "BrowOuterUpLeft",  "CheekPuff",
        "CheekSquintRight",   "CheekSquintLeft",  "JawForward",
        "JawRight",           "JawLeft",          "JawOpen",
        "MouthClose",         "MouthFunnel",      "MouthPucker",
        "MouthRight",         "MouthLeft",        "MouthSmileRight",
        "MouthSmileLeft",     "MouthDimpleRight", "MouthDimpleLeft",
        "MouthRollUpper",     "MouthShrugUpper",  "MouthShrugLower",
        "MouthRollLower",     "MouthFrownRight",  "MouthFrownLeft",
        "MouthUpperUpRight",  "MouthUpperUpLeft", "MouthLowerDownRight",
        "MouthLowerDownLeft", "NoseSneerRight",   "NoseSneerLeft",
        "MouthPressRight",    "MouthPressLeft",   "MouthStretchRight",
        "MouthStretchLeft",   "EyeBlinkRight",    "EyeBlinkLeft",
        "EyeWideRight",       "EyeWideLeft",      "EyeSquintRight",
        "EyeSquintLeft",      "EyeLookDownRight", "EyeLookInRight",
        "EyeLookOutRight",    "EyeLookUpRight",   "EyeLookDownLeft",
        "EyeLookInLeft",      "EyeLookOutLeft",   "EyeLookUpLeft"};
    return table;
}

void action_units_params::init() {
    params_list_desc desc;
    desc.name = "vnt_AU";
    desc.has_array = true;
    desc.array_type = parameter_type::vec4;
    // Rounds up to whole vec4 elements: 51 % 4 is 3, so (51 + 4 - 3) / 4 gives 13 elements, room
    // for 52 floats.
    desc.array_size = uint32_t((names_count + 4 - names_count % 4) / 4);
    m_handler = int32_t(uint32_t(m_engine->create_params_list(desc) & 0xffffffffu));
}

void action_units_params::set_names(const std::vector<std::string>& listed) {
    // Only newly added entries start at -1; those past the end of a shorter second list keep their
    // earlier index.
    m_indices.resize(std::max(listed.size(), names_count), -1);
    const auto& table = names();
    for (std::size_t j = 0; j < listed.size(); ++j) {
        auto it = std::find(table.begin(), table.end(), listed[j]);
        // "JawOpen" listed first gives m_indices[0] = 11. The match is exact, so a different
        // letter case gives -1.
        m_indices[j] = it == table.end() ? -1 : int32_t(it - table.begin());
    }
}

} // namespace vnt
