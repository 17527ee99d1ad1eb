#pragma once
// The tables of the eye and brow contour correction: the eyelid and brow contours on the head mesh
// with the landmarks they follow, the weights that place the brow points on the mesh surface, the
// vertices that take the eyelid displacements, the blend table that carries them into the vertices
// around the eyes and brows, and the four rings of vertices that follow each eyelid. Vertex v and
// 3307 − v are mirror images; the tables list the right eye and brow first. The blend rows are
// written by the head-model generator (generated/eye_blend.inc); everything else is fixed here.
// Constants, read by any thread.
#include <array>
#include <cstddef>

namespace frx {

// Eyelids: upper lists from the outer to the inner corner, lower lists back to the outer one, so each
// list starts at the corner where its partner ends.
inline constexpr std::array<int, 16> r_eye_up_verts = {2932, 2909, 2893, 2870, 2837, 2795, 2764, 2710,
                                                       2655, 2596, 2539, 2460, 2397, 2352, 2318, 2305};
inline constexpr std::array<int, 14> r_eye_dn_verts = {2305, 2309, 2330, 2351, 2375, 2418, 2524,
                                                       2635, 2748, 2831, 2889, 2917, 2927, 2932};
inline constexpr std::array<int, 16> l_eye_up_verts = {375, 398, 414, 437, 470, 512, 543, 597,
                                                       652, 711, 768, 847, 910, 955, 989, 1002};
inline constexpr std::array<int, 14> l_eye_dn_verts = {1002, 998, 977, 956, 932, 889, 783,
                                                       672,  559, 476, 418, 390, 380, 375};
inline constexpr std::array<int, 4> r_eye_up_lms = {36, 37, 38, 39};
inline constexpr std::array<int, 4> r_eye_dn_lms = {39, 40, 41, 36};
inline constexpr std::array<int, 4> l_eye_up_lms = {45, 44, 43, 42};
inline constexpr std::array<int, 4> l_eye_dn_lms = {42, 47, 46, 45};

// Brow edges, outer end first: point i is the weighted sum of the three vertices of triple i (elements
// 3i to 3i + 2) with the three weights of triple i. Both brows share the weights.
inline constexpr std::size_t brow_points = 11;
inline constexpr std::array<int, 3 * brow_points> r_brow_up_tris = {
    3108, 3071, 3118, 3014, 3071, 3009, 3014, 3071, 3009, 2916, 3009, 2907, 2907, 2908, 2799, 2907, 2799,
    2796, 2716, 2703, 2799, 2703, 2611, 2594, 2488, 2453, 2594, 2453, 2308, 2258, 2135, 2046, 2258};
inline constexpr std::array<int, 3 * brow_points> r_brow_dn_tris = {
    3108, 3071, 3118, 3068, 3100, 3064, 3064, 3013, 3008, 2942, 2937, 3013, 2937, 2942, 2842, 2738, 2737,
    2842, 2737, 2738, 2646, 2559, 2552, 2646, 2552, 2436, 2422, 2289, 2255, 2403, 2135, 2080, 2034};
inline constexpr std::array<int, 3 * brow_points> l_brow_up_tris = {
    199, 236, 189, 293, 236, 298, 293, 236, 298, 391, 298, 400, 400,  399,  508,  400, 508,
    511, 591, 604, 508, 604, 696, 713, 819, 854, 713, 854, 999, 1049, 1172, 1261, 1049};
inline constexpr std::array<int, 3 * brow_points> l_brow_dn_tris = {
    199, 236, 189, 239, 207, 243, 243, 294, 299, 365, 370,  294,  370, 365,  465,  569, 570,
    465, 570, 569, 661, 748, 755, 661, 755, 871, 885, 1018, 1052, 904, 1172, 1227, 1273};
inline constexpr std::array<float, 3 * brow_points> brow_up_weights = {
    0.4489f, 0.4801f, 0.071f,  0.0392f, 0.7505f, 0.2103f, 0.1441f, 0.0837f, 0.7722f, 0.0901f, 0.4338f,
    0.4761f, 0.7241f, 0.0358f, 0.2401f, 0.0169f, 0.7955f, 0.1876f, 0.2233f, 0.6652f, 0.1114f, 0.1164f,
    0.4661f, 0.4175f, 0.4747f, 0.4386f, 0.0866f, 0.1206f, 0.44f,   0.4394f, 0.3681f, 0.4568f, 0.1751f};
inline constexpr std::array<float, 3 * brow_points> brow_dn_weights = {
    0.5228f, 0.4548f, 0.0224f, 0.5666f, 0.0088f, 0.4246f, 0.3109f, 0.3702f, 0.3189f, 0.1018f, 0.4027f,
    0.4956f, 0.363f,  0.2539f, 0.3831f, 0.1513f, 0.1672f, 0.6815f, 0.3265f, 0.336f,  0.3375f, 0.0996f,
    0.4322f, 0.4682f, 0.1713f, 0.1256f, 0.7031f, 0.2618f, 0.6798f, 0.0585f, 0.3704f, 0.5844f, 0.0452f};
// Brow landmarks: 0-9 the right brow, 10-19 the left, even points on the upper edge.
inline constexpr std::array<int, 5> r_brow_up_lms = {0, 2, 4, 6, 8};
inline constexpr std::array<int, 5> r_brow_dn_lms = {1, 3, 5, 7, 9};
inline constexpr std::array<int, 5> l_brow_up_lms = {10, 12, 14, 16, 18};
inline constexpr std::array<int, 5> l_brow_dn_lms = {11, 13, 15, 17, 19};

// The control list: 0-55 the eyelid entries, 56-99 the brow points, 100 the mid-brow entry (vertical
// only), 101-198 fixed anchors (always zero).
inline constexpr std::size_t eye_control_count = 199;
inline constexpr int eye_mid_brow_control = 100;
inline constexpr int eye_first_anchor = 101;

// The vertex that takes eyelid control entry i: each eyelid list without its last entry (the corner
// its partner list starts with), right upper, right lower, left upper, left lower.
inline constexpr std::array<int, 56> eye_control_vertices = {
    2932, 2909, 2893, 2870, 2837, 2795, 2764, 2710, 2655, 2596, 2539, 2460, 2397, 2352, 2318, // right upper
    2305, 2309, 2330, 2351, 2375, 2418, 2524, 2635, 2748, 2831, 2889, 2917, 2927,             // right lower
    375,  398,  414,  437,  470,  512,  543,  597,  652,  711,  768,  847,  910,  955,  989,  // left upper
    1002, 998,  977,  956,  932,  889,  783,  672,  559,  476,  418,  390,  380,              // left lower
};

// One blend row: vertex += Σ weights[j] × control entry controls[j] (weights as stored, not normalised).
struct blend_row {
    int vertex;
    std::array<int, 3> controls;
    std::array<float, 3> weights;
};

inline constexpr std::size_t eye_blend_count = 1085;

// The blend rows in their three parallel tables: vertex of row r, its control entries and weights at
// elements 3r to 3r + 2.
extern const std::array<int, eye_blend_count> eye_blend_vertices;
extern const std::array<int, 3 * eye_blend_count> eye_blend_controls;
extern const std::array<float, 3 * eye_blend_count> eye_blend_weights;

// The right eye's rings, ring by ring outwards (rows 0-28, 29-57, 58-87, 88-121): vertex a moves to
// (1 − w) a + w (source + offset) in x and y; its mirror 3307 − a follows the mirrored source with the
// offset's x negated. Each ring's sources are vertices of the ring before it (the first ring's are
// eyelid vertices).
inline constexpr std::size_t eye_ring_count = 122;
inline constexpr std::array<int, eye_ring_count> eye_ring_verts = {
    2947, 2315, 2447, 2708, 2838, 2844, 2333, 2588, 2343, 2936, 2873, 2366, 2753, 2636, 2765, 2381, 2894,
    2897, 2649, 2523, 2530, 2919, 2413, 2798, 2926, 2288, 2931, 2296, 2298, // ring 1
    2945, 2950, 2953, 2701, 2573, 2958, 2332, 2845, 2848, 2339, 2359, 2489, 2879, 2756, 2759, 2638, 2639,
    2254, 2256, 2903, 2904, 2521, 2273, 2402, 2277, 2407, 2801, 2295, 2943, // ring 2
    2695, 2956, 2960, 2964, 2967, 2456, 2202, 2335, 2979, 2852, 2212, 2982, 2855, 2231, 2363, 2238, 2627,
    2758, 2504, 2633, 2891, 2766, 2261, 2393, 2280, 2920, 2925, 2291, 2806, 2554, // ring 3
    2817, 2307, 2957, 2196, 2973, 2974, 2975, 2980, 2983, 2991, 2227, 2228, 2996, 2869, 2614, 2872, 3000,
    2496, 2241, 2762, 2634, 2382, 2772, 2267, 2910, 2529, 2148, 2152, 2409, 2165, 2939, 2941, 2686, 2303, // ring 4
};
inline constexpr std::array<int, eye_ring_count> eye_ring_sources = {
    2932, 2330, 2460, 2710, 2831, 2837, 2352, 2596, 2351, 2927, 2870, 2375, 2748, 2635, 2764, 2397, 2889,
    2893, 2655, 2524, 2539, 2909, 2418, 2795, 2917, 2305, 2909, 2318, 2309, // ring 1
    2926, 2936, 2947, 2708, 2588, 2926, 2343, 2838, 2844, 2381, 2366, 2530, 2873, 2753, 2765, 2636, 2649,
    2296, 2288, 2894, 2897, 2523, 2298, 2447, 2333, 2413, 2798, 2315, 2931, // ring 2
    2701, 2943, 2945, 2950, 2953, 2489, 2256, 2359, 2958, 2848, 2254, 2958, 2845, 2277, 2402, 2273, 2639,
    2759, 2521, 2638, 2879, 2756, 2295, 2407, 2339, 2904, 2903, 2332, 2801, 2573, // ring 3
    2806, 2335, 2920, 2238, 2964, 2956, 2960, 2967, 2982, 2979, 2280, 2238, 2982, 2855, 2627, 2852, 2982,
    2504, 2261, 2758, 2633, 2393, 2766, 2291, 2891, 2554, 2202, 2212, 2456, 2231, 2925, 2920, 2695, 2363, // ring 4
};
inline constexpr std::array<float, eye_ring_count> eye_ring_weights = [] {
    std::array<float, eye_ring_count> w{};
    for (std::size_t k = 0; k < eye_ring_count; ++k) w[k] = k < 58 ? 1.0f : k < 88 ? 0.7f : 0.3f;
    return w;
}();
// The (x, y) difference between each ring vertex and its source in the template.
inline constexpr std::array<std::array<float, 2>, eye_ring_count> eye_ring_offsets = {{
    {-0.7f, 0.18f},   {0.19f, -0.41f},  {0.46f, 0.32f},   {0.05f, 0.53f},   {-0.25f, -0.49f}, {-0.25f, 0.38f},
    {0.51f, 0.17f},   {0.3f, 0.48f},    {0.25f, -0.47f},  {-0.47f, -0.06f}, {-0.3f, 0.33f},   {0.13f, -0.46f},
    {-0.12f, -0.55f}, {-0.03f, -0.54f}, {-0.1f, 0.47f},   {0.57f, 0.19f},   {-0.33f, -0.38f}, {-0.36f, 0.21f},
    {0.18f, 0.51f},   {0.06f, -0.42f},  {0.35f, 0.4f},    {-0.34f, 0.16f},  {0.1f, -0.45f},   {-0.2f, 0.45f},
    {-0.37f, -0.41f}, {0.42f, -0.03f},  {-0.92f, 0.59f},  {0.47f, 0.05f},   {0.31f, -0.19f}, // ring 1
    {-0.88f, -1.39f}, {-0.8f, 0.05f},   {-0.63f, 0.14f},  {0.34f, 0.89f},   {0.82f, 0.78f},   {-1.84f, -0.42f},
    {0.25f, -0.59f},  {-0.36f, -1.38f}, {-0.3f, 0.92f},   {1.21f, 0.73f},   {0.21f, -0.9f},   {1.15f, 0.68f},
    {-0.43f, 0.77f},  {-0.11f, -1.33f}, {0.2f, 0.96f},    {-0.05f, -1.29f}, {0.54f, 0.8f},    {1.21f, 0.16f},
    {0.92f, -0.24f},  {-0.56f, -1.46f}, {-0.48f, 0.61f},  {0.04f, -1.34f},  {0.66f, -0.44f},  {1.23f, 0.77f},
    {1.37f, 0.48f},   {0.11f, -1.18f},  {-0.05f, 0.94f},  {0.45f, -0.48f},  {-0.52f, 0.29f}, // ring 2
    {0.29f, 0.85f},   {-0.98f, 0.58f},  {-1.06f, -1.5f},  {-0.91f, -0.38f}, {-0.72f, 0.35f},  {1.09f, 0.77f},
    {1.41f, -0.2f},   {0.7f, -1.12f},   {-1.24f, -1.36f}, {-0.48f, 0.77f},  {1.24f, 0.04f},   {-1.54f, 0.14f},
    {-0.76f, -1.69f}, {1.32f, 0.17f},   {1.36f, 0.61f},   {1.09f, -0.39f},  {0.54f, 0.85f},   {0.04f, 0.85f},
    {0.41f, -1.4f},   {0.11f, -1.6f},   {-0.65f, 0.65f},  {-0.46f, -1.62f}, {0.97f, -0.59f},  {0.64f, -1.29f},
    {1.39f, 0.42f},   {-0.63f, 0.52f},  {-0.97f, -1.61f}, {0.77f, -0.89f},  {-0.24f, 0.82f},  {0.82f, 0.75f}, // ring 3
    {-0.51f, 0.73f},  {0.64f, -1.15f},  {-2.07f, 1.31f},  {0.95f, -0.15f},  {-0.53f, 0.33f},  {-1.08f, 0.58f},
    {-0.91f, -1.64f}, {-0.99f, 0.31f},  {-0.14f, 1.2f},   {-1.12f, -1.32f}, {1.61f, 0.57f},   {0.37f, -0.28f},
    {-1.12f, -0.91f}, {-0.56f, -1.54f}, {0.55f, 0.97f},   {-0.88f, 0.65f},  {-1.24f, 1.12f},  {0.19f, -1.37f},
    {0.69f, -0.36f},  {-0.11f, 0.8f},   {-0.02f, -1.41f}, {0.38f, -1.32f},  {-0.35f, -1.47f}, {0.74f, -0.77f},
    {-1.15f, 0.63f},  {0.94f, 0.88f},   {1.6f, 0.29f},    {1.63f, 0.5f},    {1.27f, 0.82f},   {1.56f, 0.56f},
    {-0.74f, -1.67f}, {-1.01f, 0.62f},  {0.24f, 0.9f},    {1.5f, 0.65f}, // ring 4
}};

} // namespace frx
