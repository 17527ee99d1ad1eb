#pragma once
// The head model's landmark vertices and the Gaussian prior over its 30 shape coefficients, the
// tables face fitting (the morphable model, the latent solver, the plausibility test), the lip
// contour fitting and the head-model generator (tools/headmodel) read. The landmark vertices, the
// prior mean and the precision's diagonal and row 0 are fixed values; the precision's other
// elements are written by the generator (generated/prior_precision.inc). Constants, read by any
// thread.
#include <array>
#include <cstddef>

namespace frx {

// The 68 landmarks: contour 0-16, right brow 17-21, left brow 22-26, nose 27-35, right eye 36-41,
// left eye 42-47, outer lip 48-59 (corners 48 and 54), inner lip 60-67 (corners 60 and 64).
inline constexpr std::size_t landmark_count = 68;

// The head-mesh vertex each landmark sits on, in landmark order. Mirror landmarks sit on vertices
// that sum to 3307; the midline landmarks on midplane vertices.
inline constexpr std::array<int, landmark_count> landmark_vertices = {
    3297, 3287, 3254, 3203, 3112, 2961, 2689, 2278, 1617, 1029, 618,  346,  195, 104, 53, 20, 10, // contour
    3108, 3006, 2799, 2488, 2034,                                                                 // right brow
    1273, 819,  508,  301,  199,                                                                  // left brow
    1678, 1674, 1671, 1666, 2032, 1861, 1658, 1446, 1275,                                         // nose
    2932, 2795, 2596, 2305, 2635, 2831,                                                           // right eye
    1002, 711,  512,  375,  476,  672,                                                            // left eye
    2545, 2193, 1928, 1649, 1379, 1114, 762,  1048, 1358, 1631, 1949, 2259,                       // outer lip
    2515, 1994, 1642, 1313, 792,  1316, 1639, 1991,                                               // inner lip
};

inline constexpr std::size_t shape_count = 30;

using shape_vector = std::array<float, shape_count>;
using shape_matrix = std::array<shape_vector, shape_count>; // [row][column]

// The mean of the shape coefficients, in coefficient order.
inline constexpr shape_vector shape_prior_mean = {
    0.81071281f,  0.74098229f,  1.4439806f,  0.39862028f,   2.1779561f,   -0.70179158f, -0.42708904f, 1.7605655f,
    -1.0792702f,  -0.89758855f, 0.22362486f, -0.10313566f,  0.7288782f,   0.89817929f,  -0.6021024f,  0.3026979f,
    0.5179584f,   0.12955032f,  0.26320329f, -0.079115033f, 0.7150178f,   -0.98010129f, -0.20388842f, 0.38308507f,
    -0.33940575f, -0.48666862f, -1.164313f,  0.56517798f,   -0.15355723f, -0.14182529f,
};

// The precision's diagonal and its row 0 (equal to column 0).
inline constexpr shape_vector shape_prior_precision_diagonal = {
    1.4811995f, 1.7477046f, 1.3632489f, 1.766748f,  0.91455597f, 1.3590236f, 2.468652f,  1.6570992f,
    2.6554866f, 2.9721856f, 3.0158291f, 3.1821194f, 3.8268898f,  3.7061317f, 3.1647067f, 1.8722914f,
    3.9500842f, 5.5545707f, 2.8244174f, 2.0701997f, 6.2978072f,  3.5066462f, 5.6108623f, 2.2813122f,
    3.8024287f, 3.8173611f, 3.4785299f, 3.3336012f, 5.3498921f,  4.3804464f,
};

inline constexpr shape_vector shape_prior_precision_row0 = {
    1.4811995f,    -0.82977897f, 0.55356795f,    0.0009904902f, -0.2109576f,  -0.0065374314f,
    0.065472722f,  -0.38221186f, -0.0049187485f, 0.56215906f,   -0.12226404f, 0.15136848f,
    -0.39337426f,  0.52069241f,  -0.58815038f,   -0.044527847f, 0.37657279f,  0.39429608f,
    -0.089666232f, 0.12027494f,  -0.53786957f,   -0.24524166f,  0.35897034f,  -0.054191772f,
    0.19278577f,   0.17287049f,  0.045891892f,   -0.044146243f, -0.11300056f, -0.57196856f,
};

// The precision's elements above the diagonal outside row 0, row by row: [1][2] … [1][29], [2][3] …
inline constexpr std::size_t shape_prior_free_count = (shape_count - 1) * (shape_count - 2) / 2;

// Natural logarithm of the precision's determinant, and the log density's constant term
// −15 ln 2π + ½ ln det.
inline constexpr double shape_prior_log_det = 16.769976;
inline constexpr float shape_prior_log_norm = -19.183168f;

// The precision (inverse covariance): symmetric, positive definite, element [k][j] row k column j.
extern const shape_matrix shape_prior_precision;

// The precision from its diagonal, row 0 and the free elements above the diagonal (in the order
// given above), mirrored below it.
constexpr shape_matrix assemble_precision(const shape_vector& diagonal, const shape_vector& row0,
                                          const std::array<float, shape_prior_free_count>& upper) {
    shape_matrix p{};
    std::size_t next = 0;
    for (std::size_t k = 0; k < shape_count; ++k) {
        p[k][k] = diagonal[k];
        if (k > 0) p[0][k] = p[k][0] = row0[k];
        if (k == 0) continue;
        for (std::size_t j = k + 1; j < shape_count; ++j) p[k][j] = p[j][k] = upper[next++];
    }
    return p;
}

} // namespace frx
