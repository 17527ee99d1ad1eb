#pragma once
// Fixed data of beauty preprocessing and the face mesh correction: the head-mesh vertices that outline
// the two eye openings, and the latent vector of the reference face whose brows and shape the refit
// and the correction pull a face towards. Constants, read by any thread.
#include <array>

namespace vnt::features {

// The eye openings, 28 vertices each round the lid edge; the left list mirrors the right one
// (entry by entry 3307 − v).
inline constexpr std::array<int, 28> eye_outline_right = {2635, 2748, 2831, 2889, 2917, 2927, 2924, 2909, 2893, 2870,
                                                          2837, 2795, 2764, 2710, 2655, 2596, 2539, 2460, 2397, 2352,
                                                          2318, 2305, 2309, 2330, 2351, 2375, 2418, 2524};
inline constexpr std::array<int, 28> eye_outline_left = {672, 559,  476, 418, 390, 380, 383, 398, 414, 437,
                                                         470, 512,  543, 597, 652, 711, 768, 847, 910, 955,
                                                         989, 1002, 998, 977, 956, 932, 889, 783};

// The reference face: pose (rotation 0-2, translation 3-4) zero, scale 0.5, then its 30 shape
// coefficients.
inline constexpr std::array<float, 36> canonical_latents = {
    0.0f,          0.0f,         0.0f,         0.0f,        0.0f,         0.5f,        0.9745823f,   0.3049842f,
    -0.03271884f,  -0.2586847f,  -1.4896998f,  0.36358193f, -0.79276633f, 0.37779015f, 1.3522321f,   -0.112683415f,
    -0.11242408f,  0.08793746f,  0.6358164f,   0.6355633f,  -1.5024954f,  -0.5139591f, -0.63352084f, 1.1951026f,
    0.0040123737f, -0.49031332f, -0.36384556f, -1.9753131f, -2.1990035f,  0.33655685f, -2.1879768f,  0.4980007f,
    -4.355678f,    -3.0996897f,  0.786028f,    3.1712642f,
};

} // namespace vnt::features
