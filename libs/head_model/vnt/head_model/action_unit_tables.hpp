#pragma once
// The fixed data of action-unit estimation on the head mesh: the vertices the eye openness, the brow
// height and the nose, jaw and mouth samples are measured on, the rest values of those samples, the
// per-unit displacement patterns their weights are solved over, and the thresholds and constants of
// the estimate. Model units of the head mesh (y up); the rest values are what the head-model
// generator places the template's vertices on. Constants, read by any thread.
#include <array>
#include <cstddef>

namespace vnt::action_unit_data {

// The 51 weights are indexed by unit (0 "BrowDownRight" … 50 "EyeLookUpLeft").
inline constexpr std::size_t unit_count = 51;

// A sample component: one coordinate of one vertex.
enum class axis { x, y };
struct component {
    int vertex;
    axis of;
};

// Eye openness: y of the first two vertices minus y of the last two; a blink below the threshold, a
// wide eye over the span above it.
inline constexpr std::array<int, 4> eye_openness_right = {2795, 2596, 2635, 2831};
inline constexpr std::array<int, 4> eye_openness_left = {711, 512, 476, 672};
inline constexpr float eye_blink_threshold = 9.03f;
inline constexpr float eye_wide_span = 1.94f;

// Brow height: the mean y of five vertices per brow against a rest level learned over the first frames.
inline constexpr std::array<int, 5> brow_vertices_right = {3108, 3006, 2799, 2488, 2034};
inline constexpr std::array<int, 5> brow_vertices_left = {1273, 819, 508, 301, 199};
inline constexpr int brow_rest_frames = 30;
inline constexpr float brow_raise_gain = 0.2f;

// Nose: y of five vertices.
inline constexpr std::array<int, 5> nose_vertices = {2032, 1861, 1658, 1446, 1275};
inline constexpr std::array<float, 5> nose_rest = {-26.7197f, -27.2454f, -28.5346f, -27.2392f, -26.7061f};
// NoseSneerLeft, NoseSneerRight.
inline constexpr std::array<int, 2> nose_units = {32, 31};
inline constexpr std::array<std::array<float, 5>, 2> nose_patterns = {{
    {0.0f, 0.0f, 0.7208f, 2.6804f, 4.2306f},
    {4.2306f, 2.6804f, 0.7208f, 0.0f, 0.0f},
}};
// Jaw: x of 3297 and 3287, x and y of the contour vertices 3254 to 53, x of 20 and 10.
inline constexpr std::array<component, 30> jaw_components = {
    {{3297, axis::x}, {3287, axis::x}, {3254, axis::x}, {3254, axis::y}, {3203, axis::x}, {3203, axis::y},
     {3112, axis::x}, {3112, axis::y}, {2961, axis::x}, {2961, axis::y}, {2689, axis::x}, {2689, axis::y},
     {2278, axis::x}, {2278, axis::y}, {1617, axis::x}, {1617, axis::y}, {1029, axis::x}, {1029, axis::y},
     {618, axis::x},  {618, axis::y},  {346, axis::x},  {346, axis::y},  {195, axis::x},  {195, axis::y},
     {104, axis::x},  {104, axis::y},  {53, axis::x},   {53, axis::y},   {20, axis::x},   {10, axis::x}}};
inline constexpr std::array<float, 30> jaw_rest = {
    -79.6397f, -78.2005f, -75.0011f, -31.5575f,  -69.8986f, -52.356f,   -60.9396f, -73.3231f,  -48.0756f, -86.5096f,
    -33.6403f, -94.3007f, -19.0226f, -101.7222f, 0.002f,    -104.2132f, 19.0205f,  -101.7357f, 33.6437f,  -94.3063f,
    48.075f,   -86.5105f, 60.9582f,  -73.2841f,  69.9037f,  -52.3579f,  75.0006f,  -31.5569f,  78.1991f,  79.6403f};
// JawLeft, JawRight, JawOpen.
inline constexpr std::array<int, 3> jaw_units = {10, 9, 11};
inline constexpr std::array<std::array<float, 30>, 3> jaw_patterns = {{
    {0.0f,    1.3808f, 2.4143f, 0.0f, 2.5746f, 0.0f, 3.1166f, 0.0f, 3.2504f, 0.0f,
     3.8088f, 0.0f,    6.4794f, 0.0f, 5.9538f, 0.0f, 5.5949f, 0.0f, 3.6942f, 0.0f,
     2.7107f, 0.0f,    3.5682f, 0.0f, 3.4219f, 0.0f, 2.6596f, 0.0f, 1.0619f, -0.0232f},
    {0.0232f,  -1.0619f, -2.6596f, 0.0f, -3.4219f, 0.0f, -3.5682f, 0.0f, -2.7107f, 0.0f,
     -3.6942f, 0.0f,     -5.5949f, 0.0f, -5.9538f, 0.0f, -6.4794f, 0.0f, -3.8088f, 0.0f,
     -3.2504f, 0.0f,     -3.1166f, 0.0f, -2.5746f, 0.0f, -2.4143f, 0.0f, -1.3808f, 0.0f},
    {0.0f, 0.0f,     0.0f, -0.0057f, 0.0f, -1.2873f, 0.0f, -3.5295f, 0.0f, -5.4843f,
     0.0f, -8.015f,  0.0f, -9.9925f, 0.0f, -10.606f, 0.0f, -9.9925f, 0.0f, -8.015f,
     0.0f, -5.4843f, 0.0f, -3.5295f, 0.0f, -1.2873f, 0.0f, -0.0057f, 0.0f, 0.0f},
}};
// Mouth: x and y of the 20 lip points P0-P19: outer upper lip from the right corner to the left one
// (P0-P6), outer lower lip from left to right (P7-P11), the inner right corner (P12), the inner upper
// lip right to left (P13-P15), the inner left corner (P16), the inner lower lip left to right (P17-P19).
inline constexpr std::array<int, 20> mouth_points = {2545, 2193, 1928, 1649, 1379, 1114, 762, 1048, 1358, 1631,
                                                     1949, 2259, 2515, 1994, 1642, 1313, 792, 1316, 1639, 1991};
inline constexpr std::array<float, 40> mouth_rest = {
    -27.2378f, -54.8917f, -16.859f,  -47.6159f, -8.387f,   -44.531f,  0.0438f,   -45.3352f, 8.4446f,   -44.5046f,
    16.8983f,  -47.5331f, 27.2205f,  -54.8875f, 18.6277f,  -58.7962f, 9.1526f,   -61.6122f, 0.0211f,   -62.522f,
    -9.1754f,  -61.6087f, -18.6029f, -58.7874f, -26.1722f, -54.6013f, -10.7621f, -52.7892f, 0.0382f,   -52.5976f,
    10.7859f,  -52.7574f, 26.1893f,  -54.5622f, 10.7478f,  -54.3957f, 0.0107f,   -54.4491f, -10.7188f, -54.3846f};
// The unit of each mouth pattern row.
inline constexpr std::array<int, 12> mouth_units = {12, 13, 16, 15, 18, 17, 26, 25, 30, 29, 28, 27};
inline constexpr std::array<std::array<float, 40>, 12>
    mouth_patterns =
        {
            {
                {0.0f, 0.6179f,  0.0f, -7.5308f, 0.0f, -8.1408f, 0.0f, -8.6112f, 0.0f, -8.1408f,
                 0.0f, -7.5308f, 0.0f, 0.6179f,  0.0f, 9.8437f,  0.0f, 12.3701f, 0.0f, 12.4242f,
                 0.0f, 12.3701f, 0.0f, 9.8437f,  0.0f, 0.6325f,  0.0f, -8.7476f, 0.0f, -9.4043f,
                 0.0f, -8.7476f, 0.0f, 0.6325f,  0.0f, 11.4858f, 0.0f, 12.7419f, 0.0f, 11.4858f}, // MouthClose
                {2.8615f,  -0.7085f, -0.0342f, 0.1002f,  1.3556f,  2.5337f,   0.0f,     2.2001f,
                 -1.3556f, 2.5337f,  0.0342f,  0.1002f,  -2.8615f, -0.7085f,  0.168f,   -1.0259f,
                 0.5624f,  -7.4349f, 0.0f,     -7.7138f, -0.5624f, -7.4349f,  -0.168f,  -1.0259f,
                 2.7153f,  -0.7358f, 0.1668f,  2.9515f,  0.0f,     4.6682f,   -0.1668f, 2.9515f,
                 -2.7153f, -0.7358f, 0.2818f,  -7.4231f, 0.0f,     -10.0925f, -0.2818f, -7.4231f}, // MouthFunnel
                {13.8722f, 0.0f, 15.9407f, 0.0f, 13.0903f, 0.0f, 11.6105f, 0.0f, 10.4472f, 0.0f,
                 9.9008f,  0.0f, 6.5051f,  0.0f, 11.3453f, 0.0f, 17.4901f, 0.0f, 17.0932f, 0.0f,
                 17.3647f, 0.0f, 17.2597f, 0.0f, 14.8346f, 0.0f, 16.0948f, 0.0f, 12.7454f, 0.0f,
                 12.2735f, 0.0f, 6.5722f,  0.0f, 12.1023f, 0.0f, 12.7564f, 0.0f, 15.9678f, 0.0f}, // MouthLeft
                {-6.5051f,  0.0f, -9.9008f,  0.0f, -10.4472f, 0.0f, -11.6105f, 0.0f, -13.0903f, 0.0f,
                 -15.9407f, 0.0f, -13.8722f, 0.0f, -17.2597f, 0.0f, -17.3647f, 0.0f, -17.0932f, 0.0f,
                 -17.4901f, 0.0f, -11.3453f, 0.0f, -6.5722f,  0.0f, -12.2735f, 0.0f, -12.7454f, 0.0f,
                 -16.0948f, 0.0f, -14.8346f, 0.0f, -15.9678f, 0.0f, -12.7564f, 0.0f, -12.1023f, 0.0f}, // MouthRight
                {-1.982f,  -0.0924f, -1.4292f, -2.1966f, -0.8854f, -1.8934f, 0.1311f,  0.4767f,
                 0.9951f,  1.671f,   2.8896f,  4.5138f,  10.2349f, 15.4288f, 5.6252f,  9.5259f,
                 1.6158f,  3.9437f,  0.2957f,  2.6581f,  -0.8745f, 1.2927f,  -1.2852f, 0.8745f,
                 -1.9526f, -0.0298f, -1.2776f, -0.2662f, 0.2497f,  1.3236f,  1.9775f,  3.7902f,
                 10.1919f, 15.4264f, 2.0597f,  3.9192f,  0.2111f,  1.4521f,  -1.2913f, -0.1743f}, // MouthSmileLeft
                {-10.2349f, 15.4288f, -2.8896f, 4.5138f,  -0.9951f, 1.671f,   -0.1311f, 0.4767f,
                 0.8854f,   -1.8934f, 1.4292f,  -2.1966f, 1.982f,   -0.0924f, 1.2852f,  0.8745f,
                 0.8745f,   1.2927f,  -0.2957f, 2.6581f,  -1.6158f, 3.9437f,  -5.6252f, 9.5259f,
                 -10.1919f, 15.4264f, -1.9775f, 3.7902f,  -0.2497f, 1.3236f,  1.2776f,  -0.2662f,
                 1.9526f,   -0.0298f, 1.2913f,  -0.1743f, -0.2111f, 1.4521f,  -2.0597f, 3.9192f}, // MouthSmileRight
                {0.0f,     0.0f,      0.0f,     -0.0007f, -0.0147f, -0.2698f,  -0.0886f, -1.6894f,
                 -0.2134f, -3.935f,   -0.3063f, -6.3785f, 1.6649f,  -11.0082f, 0.6258f,  -6.9518f,
                 -0.2038f, -3.6759f,  -0.0967f, -1.7902f, -0.0253f, -0.4693f,  -0.0003f, -0.0123f,
                 0.0f,     0.0f,      -0.0137f, -0.2605f, -0.1502f, -2.283f,   -0.3383f, -5.5588f,
                 1.7378f,  -11.2053f, -0.2034f, -5.3381f, -0.0901f, -2.1758f,  -0.0153f, -0.2898f}, // MouthFrownLeft
                {-1.6649f, -11.0082f, 0.3063f, -6.3785f, 0.2134f, -3.935f,  0.0886f,  -1.6894f,
                 0.0147f,  -0.2698f,  0.0f,    -0.0007f, 0.0f,    0.0f,     0.0003f,  -0.0123f,
                 0.0253f,  -0.4693f,  0.0967f, -1.7902f, 0.2038f, -3.6759f, -0.6258f, -6.9518f,
                 -1.7378f, -11.2053f, 0.3383f, -5.5588f, 0.1502f, -2.283f,  0.0137f,  -0.2605f,
                 0.0f,     0.0f,      0.0153f, -0.2898f, 0.0901f, -2.1758f, 0.2034f,  -5.3381f}, // MouthFrownRight
                {0.0f, 0.0f,     0.0f, 0.0f,     0.0f, 0.0f,      0.0f, 0.0f,     0.0f, 0.0f,
                 0.0f, 0.0f,     0.0f, -1.4004f, 0.0f, -7.576f,   0.0f, -7.9371f, 0.0f, -5.2693f,
                 0.0f, -2.8086f, 0.0f, -0.1318f, 0.0f, 0.0f,      0.0f, 0.0f,     0.0f, 0.0f,
                 0.0f, 0.0f,     0.0f, -1.7789f, 0.0f, -12.1506f, 0.0f, -8.7448f, 0.0f, -3.0685f}, // MouthLowerDownLeft
                {0.0f, -1.4004f, 0.0f, 0.0f,    0.0f, 0.0f,     0.0f, 0.0f,     0.0f, 0.0f,
                 0.0f, 0.0f,     0.0f, 0.0f,    0.0f, -0.1318f, 0.0f, -2.8086f, 0.0f, -5.2693f,
                 0.0f, -7.9371f, 0.0f, -7.576f, 0.0f, -1.7789f, 0.0f, 0.0f,     0.0f, 0.0f,
                 0.0f, 0.0f,     0.0f, 0.0f,    0.0f, -3.0685f, 0.0f, -8.7448f, 0.0f, -12.1506f}, // MouthLowerDownRight
                {0.0f, 0.0f,     0.0f, 0.8084f, 0.0f, 2.8463f, 0.0f, 6.0678f, 0.0f, 8.0396f,
                 0.0f, 10.0882f, 0.0f, 6.0907f, 0.0f, 2.1027f, 0.0f, 0.0f,    0.0f, 0.0f,
                 0.0f, 0.0f,     0.0f, 0.0f,    0.0f, 0.0f,    0.0f, 2.004f,  0.0f, 5.9808f,
                 0.0f, 10.5748f, 0.0f, 6.5044f, 0.0f, 0.0f,    0.0f, 0.0f,    0.0f, 0.0f}, // MouthUpperUpLeft
                {0.0f, 6.0907f, 0.0f, 10.0882f, 0.0f, 8.0396f, 0.0f, 6.0678f,  0.0f, 2.8463f,
                 0.0f, 0.8084f, 0.0f, 0.0f,     0.0f, 0.0f,    0.0f, 0.0f,     0.0f, 0.0f,
                 0.0f, 0.0f,    0.0f, 2.1027f,  0.0f, 6.5044f, 0.0f, 10.5748f, 0.0f, 5.9808f,
                 0.0f, 2.004f,  0.0f, 0.0f,     0.0f, 0.0f,    0.0f, 0.0f,     0.0f, 0.0f}, // MouthUpperUpRight
            }};
// The solve's weight per component: 1 for the outer lip (P0-P11), 2 for the inner lip (P12-P19).
inline constexpr std::array<float, 40> mouth_component_weights = [] {
    std::array<float, 40> w{};
    for (std::size_t k = 0; k < w.size(); ++k) w[k] = k < 24 ? 1.0f : 2.0f;
    return w;
}();

// Mouth constants: the jaw-opening offset (+ per unit of the first shape coefficient), the inner-lip
// point pairs (upper, lower) of mouth close and its scale, the funnel divisor, the pucker rest
// perimeter (+ per unit of the first shape coefficient) and divisor.
inline constexpr float jaw_open_offset = 0.01987f;
inline constexpr float jaw_open_offset_per_shape0 = 0.037f;
inline constexpr std::array<std::array<int, 2>, 3> inner_lip_pairs = {{{13, 19}, {14, 18}, {15, 17}}};
inline constexpr float mouth_close_scale = 2.5f;
inline constexpr float funnel_divisor = 14.76f;
inline constexpr float pucker_rest_perimeter = 117.2f;
inline constexpr float pucker_rest_per_shape0 = -4.92f;
inline constexpr float pucker_divisor = 20.86f;

// A pattern row is selected when its cosine with the sample exceeds this; a sample of smaller squared
// norm than the degeneracy threshold selects nothing; the solver drops pattern columns whose largest
// magnitude is below the column threshold.
inline constexpr float selection_threshold = 0.01f;
inline constexpr float degeneracy_threshold = 1e-8f;
inline constexpr float solver_column_threshold = 1e-4f;

// The selection rows: each pattern row scaled to unit length, rounded to four decimals.
template <std::size_t rows, std::size_t n>
constexpr std::array<std::array<float, n>, rows> selection_rows(const std::array<std::array<float, n>, rows>& p) {
    const auto root = [](double v) { // Newton's iteration: std::sqrt is not constexpr
        double r = v > 1 ? v : 1;
        for (int i = 0; i < 64; ++i) r = 0.5 * (r + v / r);
        return r;
    };
    const auto round4 = [](double v) {
        const double scaled = v * 1e4;
        const long long whole = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        return static_cast<float>(static_cast<double>(whole) / 1e4);
    };
    std::array<std::array<float, n>, rows> out{};
    for (std::size_t r = 0; r < rows; ++r) {
        double sum = 0;
        for (float v : p[r]) sum += double(v) * double(v);
        const double length = root(sum);
        for (std::size_t k = 0; k < n; ++k) out[r][k] = length > 0 ? round4(double(p[r][k]) / length) : 0.0f;
    }
    return out;
}

inline constexpr auto jaw_selection = selection_rows(jaw_patterns);
inline constexpr auto mouth_selection = selection_rows(mouth_patterns);

} // namespace vnt::action_unit_data
