#pragma once
// Tables of the nail features: the built-in nail strip (a strip bent into a half cylinder of radius
// 1: 17 cross-sections of two vertices, x = +1 and x = -1, along a half circle in the y-z plane, and
// its 16 quads as 32 triangles), the two smoothing tables chosen by frame rate, and the strides of the
// palm detector's four anchor layers. One copy per library; never changed.
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

namespace vnt::features {

// 34 rows of x, y, z.
using nail_strip_vertex_table = std::array<std::array<float, 3>, 34>;

// Row i: x = +1 for even and -1 for odd rows; y = sin(theta) - 1 and z = -cos(theta) with
// theta = floor(i / 2) * pi / 16.
inline const nail_strip_vertex_table nail_strip_vertices = [] {
    nail_strip_vertex_table rows{};
    for (int i = 0; i < 34; ++i) {
        const auto theta =
            static_cast<float>(static_cast<double>(static_cast<float>(i / 2)) * 0.0625 * std::numbers::pi);
        rows[static_cast<std::size_t>(i)] = {static_cast<float>(1 - 2 * (i % 2)), std::sin(theta) - 1.0f,
                                             -std::cos(theta)};
    }
    return rows;
}();

// 96 indices, three per triangle: quad q is (2q, 2q+1, 2q+3) and (2q+3, 2q+2, 2q).
inline const std::vector<int> nail_strip_indices = [] {
    std::vector<int> indices;
    indices.reserve(96);
    for (int q = 0; q < 16; ++q)
        indices.insert(indices.end(), {2 * q, 2 * q + 1, 2 * q + 3, 2 * q + 3, 2 * q + 2, 2 * q});
    return indices;
}();

// Frame rate (frames per second) to a smoothing parameter.
inline const std::map<int, float> nail_filter_table_a{{18, 2.7f}, {25, 1.9f}, {40, 1.0f}};
inline const std::map<int, float> nail_filter_table_b{{18, 0.7f}, {25, 0.55f}, {40, 0.4f}};
// Defaults above the last key.
inline constexpr float nail_filter_default_a = 1.0f;
inline constexpr float nail_filter_default_b = 0.3f;

// The entry of the first key not below the frame rate truncated toward zero; `fallback` above the
// last key.
float look_up_by_frame_rate(const std::map<int, float>& table, float frame_rate, float fallback);

inline const std::vector<int> palm_anchor_strides{8, 16, 16, 16};

} // namespace vnt::features
