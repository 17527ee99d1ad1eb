#pragma once
// The sources of an engine shader pair: "vnt_shaders/vnt/lib/" + name + ".frag", read first, and
// ".vert", through the resource manager (a missing source throws its error). Shared by the built-in
// materials.
#include <string>
#include <utility>

#include "vnt/utils/resource_manager.hpp"

namespace vnt::assets {

// (vertex, fragment).
inline std::pair<std::string, std::string> read_engine_shaders(const std::string& name) {
    auto& resources = resource_manager::instance();
    std::string fragment = resources.get_shader("vnt_shaders/vnt/lib/" + name + ".frag");
    return {resources.get_shader("vnt_shaders/vnt/lib/" + name + ".vert"), std::move(fragment)};
}

} // namespace vnt::assets
