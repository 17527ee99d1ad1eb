#pragma once
// The tables of the lip contour correction: the outer and inner lip lines on the head mesh with the
// landmarks they follow, the vertices that take the contour displacements, and the blend table that
// carries them, fading, into the vertices around the mouth. Each vertex table is mirror-symmetric
// (entries i and n − 1 − i sum to 3307, the middle one on the midplane). The blend rows are written
// by the head-model generator (generated/lip_blend.inc); everything else is fixed here. Constants,
// read by any thread.
#include <array>
#include <cstddef>

#include "vnt/head_model/eye_brow_tables.hpp"

namespace frx {

// Outer lip, upper line then lower line (closed through 762 and 2545); inner lip likewise (792, 2515).
inline constexpr std::array<int, 7> ext_mouth_up_lms = {54, 53, 52, 51, 50, 49, 48};
inline constexpr std::array<int, 25> ext_mouth_up_verts = {762,  759,  785,  844,  913,  1001, 1114, 1243, 1324,
                                                           1379, 1465, 1545, 1649, 1762, 1842, 1928, 1983, 2064,
                                                           2193, 2306, 2394, 2463, 2522, 2548, 2545};
inline constexpr std::array<int, 7> ext_mouth_dn_lms = {48, 59, 58, 57, 56, 55, 54};
inline constexpr std::array<int, 21> ext_mouth_dn_verts = {2545, 2501, 2443, 2358, 2259, 2159, 2056,
                                                           1949, 1821, 1735, 1631, 1572, 1486, 1358,
                                                           1251, 1148, 1048, 949,  864,  806,  762};
inline constexpr std::array<int, 5> int_mouth_up_lms = {64, 63, 62, 61, 60};
inline constexpr std::array<int, 21> int_mouth_up_verts = {792,  829,  886,  978,  1103, 1212, 1313,
                                                           1413, 1511, 1587, 1642, 1720, 1796, 1894,
                                                           1994, 2095, 2204, 2329, 2421, 2478, 2515};
inline constexpr std::array<int, 5> int_mouth_dn_lms = {60, 67, 66, 65, 64};
inline constexpr std::array<int, 21> int_mouth_dn_verts = {2515, 2482, 2428, 2337, 2210, 2094, 1991,
                                                           1891, 1792, 1715, 1639, 1592, 1515, 1416,
                                                           1316, 1213, 1097, 970,  879,  825,  792};

// The control list: 0-83 the contour entries, 84-143 fixed anchors (always zero).
inline constexpr std::size_t lip_control_count = 144;
inline constexpr int lip_first_anchor = 84;

// The vertex that takes control entry i: each lip line without its last vertex, in contour order.
inline constexpr std::array<int, 84> lip_control_vertices = {
    762,  759,  785,  844,  913,  1001, 1114, 1243, 1324, 1379, 1465, 1545,
    1649, 1762, 1842, 1928, 1983, 2064, 2193, 2306, 2394, 2463, 2522, 2548, // outer upper
    2545, 2501, 2443, 2358, 2259, 2159, 2056, 1949, 1821, 1735, 1631, 1572,
    1486, 1358, 1251, 1148, 1048, 949,  864,  806, // outer lower
    792,  829,  886,  978,  1103, 1212, 1313, 1413, 1511, 1587, 1642, 1720,
    1796, 1894, 1994, 2095, 2204, 2329, 2421, 2478, // inner upper
    2515, 2482, 2428, 2337, 2210, 2094, 1991, 1891, 1792, 1715, 1639, 1592,
    1515, 1416, 1316, 1213, 1097, 970,  879,  825, // inner lower
};

inline constexpr std::size_t lip_blend_count = 614;

// The blend rows in their three parallel tables (vertex += Σ weights × control entries, weights as
// stored).
extern const std::array<int, lip_blend_count> lip_blend_vertices;
extern const std::array<int, 3 * lip_blend_count> lip_blend_controls;
extern const std::array<float, 3 * lip_blend_count> lip_blend_weights;

} // namespace frx
