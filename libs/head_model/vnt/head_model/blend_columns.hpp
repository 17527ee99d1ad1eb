/*
 * Turns an array of blend rows into flat per-field arrays, in constant expressions too. Each
 * function keeps the row order, so vertex r belongs with elements 3r to 3r + 2 of the other two.
 */
#pragma once
// The three parallel tables (vertices, control entries, weights) of a table of blend rows.
#include <array>
#include <cstddef>

#include "vnt/head_model/eye_brow_tables.hpp"

namespace frx {

template <std::size_t n>
constexpr std::array<int, n> blend_vertices(const std::array<blend_row, n>& rows) {
    std::array<int, n> out{};
    for (std::size_t r = 0; r < n; ++r) out[r] = rows[r].vertex;
    return out;
}

template <std::size_t n>
constexpr std::array<int, 3 * n> blend_controls(const std::array<blend_row, n>& rows) {
    std::array<int, 3 * n> out{};
    // Entry j of row r lands at 3r + j: row 2 fills elements 6 to 8.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < 3; ++j) out[3 * r + j] = rows[r].controls[j];
    return out;
}

template <std::size_t n>
constexpr std::array<float, 3 * n> blend_weights(const std::array<blend_row, n>& rows) {
    std::array<float, 3 * n> out{};
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < 3; ++j) out[3 * r + j] = rows[r].weights[j];
    return out;
}

} // namespace frx
