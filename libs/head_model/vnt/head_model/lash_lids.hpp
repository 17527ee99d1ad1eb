#pragma once
// The face vertex numbers of the four eyelid contours along which the eyelashes grow, as the lash
// strips of the morph tables (morph_tables.hpp) index them, each listed from one eye corner to the
// other: contour 1 the upper lid of the eye of landmarks 36-41 (corners 2932 and 2305), contour 2
// the upper lid of the other eye (375 and 1002), contours 3 and 4 the lower lids (back from 2305 and
// from 1002). Pair set 0 of the strips indexes contours 1 and 2, pair set 1 contours 3 and 4.
// Constants; any thread.
#include <array>
#include <cstddef>
#include <cstdint>

namespace vnt {

inline constexpr std::array<uint16_t, 16> lash_contour_1 = {2932, 2909, 2893, 2870, 2837, 2795, 2764, 2710,
                                                            2655, 2596, 2539, 2460, 2397, 2352, 2318, 2305};
inline constexpr std::array<uint16_t, 16> lash_contour_2 = {375, 398, 414, 437, 470, 512, 543, 597,
                                                            652, 711, 768, 847, 910, 955, 989, 1002};
inline constexpr std::array<uint16_t, 14> lash_contour_3 = {2305, 2309, 2330, 2351, 2375, 2418, 2524,
                                                            2635, 2748, 2831, 2889, 2917, 2932, 2927};
inline constexpr std::array<uint16_t, 14> lash_contour_4 = {1002, 998, 977, 956, 932, 889, 783,
                                                            672,  559, 476, 418, 390, 375, 380};
// The highest face vertex the contours name.
inline constexpr std::size_t lash_last_face_vertex = 2932;

} // namespace vnt
