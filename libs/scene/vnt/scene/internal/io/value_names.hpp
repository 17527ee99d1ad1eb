/*
 * Turns configuration texts into engine enumeration values and back, using constexpr arrays of
 * name and value pairs. Both value_named and name_of walk a table from its first entry and stop at
 * the first match, so one table serves both directions and nothing is built at run time. A new
 * enumerator needs an entry here before either direction knows it.
 */
#pragma once
// The names configurations give engine enumeration values: one table per enumeration, read by the
// configuration reader and written by the serializer, so the two cannot drift apart.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/camera_texture.hpp"
#include "vnt/scene/interfaces/material.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"

namespace vnt::io {

// N has to equal the number of entries. Too many entries do not compile, but too few leave blank
// pairs at the end, an empty name with the enumeration's zero value, which both lookups would
// treat as real entries.
template <typename E, std::size_t N>
using value_names = std::array<std::pair<std::string_view, E>, N>;

inline constexpr value_names<interfaces::texture_filtering_mode, 3> filtering_names{{
    {"point", interfaces::texture_filtering_mode::POINT},
    {"linear", interfaces::texture_filtering_mode::LINEAR},
    {"trilinear", interfaces::texture_filtering_mode::TRILINEAR},
}};

inline constexpr value_names<interfaces::attachment_load_op, 3> load_op_names{{
    {"dont_care", interfaces::attachment_load_op::DONT_CARE},
    {"clear", interfaces::attachment_load_op::CLEAR},
    {"load", interfaces::attachment_load_op::LOAD},
}};

inline constexpr value_names<interfaces::camera_texture_format, 5> camera_format_names{{
    {"y", interfaces::camera_texture_format::Y},
    {"u", interfaces::camera_texture_format::U},
    {"v", interfaces::camera_texture_format::V},
    {"uv", interfaces::camera_texture_format::UV},
    {"rgba", interfaces::camera_texture_format::RGBA},
}};

inline constexpr value_names<interfaces::blending_mode, 9> blend_mode_names{{
    {"off", interfaces::blending_mode::OFF},
    {"alpha", interfaces::blending_mode::ALPHA},
    {"premul_alpha", interfaces::blending_mode::PREMUL_ALPHA},
    {"alpha_rgba", interfaces::blending_mode::ALPHA_RGBA},
    {"screen", interfaces::blending_mode::SCREEN},
    {"add", interfaces::blending_mode::ADD},
    {"multiply", interfaces::blending_mode::MULTIPLY},
    {"min", interfaces::blending_mode::MIN},
    {"max", interfaces::blending_mode::MAX},
}};

inline constexpr value_names<interfaces::animation_mode, 5> animation_mode_names{{
    {"off", interfaces::animation_mode::off},
    {"loop", interfaces::animation_mode::loop},
    {"once", interfaces::animation_mode::once},
    {"once_reversed", interfaces::animation_mode::once_reversed},
    {"fixed", interfaces::animation_mode::fixed},
}};

inline constexpr value_names<interfaces::geometry_topology, 4> topology_names{{
    {"triangles_list", interfaces::geometry_topology::triangles_list},
    {"triangles_strip", interfaces::geometry_topology::triangles_strip},
    {"lines_list", interfaces::geometry_topology::lines_list},
    {"points_list", interfaces::geometry_topology::points_list},
}};

// The value a configuration text names; nothing for a text the table does not hold.
template <typename E, std::size_t N>
constexpr std::optional<E> value_named(const value_names<E, N>& table, std::string_view text) {
    // The whole text has to match, case included: "premul_alpha" is found in blend_mode_names,
    // "Alpha" or "premul" is not.
    for (const auto& [name, value] : table)
        if (name == text) return value;
    return std::nullopt;
}

// The configuration's name of a value; null for a value the table does not hold.
template <typename E, std::size_t N>
constexpr const char* name_of(const value_names<E, N>& table, E value) {
    // If two names shared a value, both could be read but only the earlier one would be written.
    // data() serves as a C string only because the tables are built from string literals, which
    // end in a null character; a view of part of a longer text would run on past its name.
    for (const auto& [name, v] : table)
        if (v == value) return name.data();
    return nullptr;
}

} // namespace vnt::io
