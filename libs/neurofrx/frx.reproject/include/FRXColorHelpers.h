#pragma once
// Colour helpers of beauty preprocessing: a hue/saturation/lightness adjustment organised like an
// image editor's per-colour-range tool (a master setting, six overlapping hue ranges, a colorize
// mode), compiled once into three 256-entry curves indexed by the pixel's quantised hue plus a linear
// level mapping, and a brightness/contrast adjustment around the buffer's mean intensity.
//
// Pixel buffers hold whole 4-byte pixels; bytes 0, 1 and 2 are red, green and blue, byte 3 is never
// changed. An empty buffer gives an empty result. Everything here is a pure function: no state, no
// logging, no failure path; any thread.
#include <array>
#include <cstdint>
#include <vector>

namespace frx {

// Hue angles in degrees: start of the fade-in, start and end of full effect, end of the fade-out. A
// bound smaller than the first is read as that angle plus 360 (the range wraps through 0).
struct hue_range {
    std::array<int32_t, 4> bounds{};
    // Hue shift in degrees, saturation and lightness changes in percent.
    std::array<int32_t, 3> hsl{};
};

struct hue_saturation_settings {
    uint8_t colorize = 0;
    // Hue in degrees, saturation and lightness in percent; used in colorize mode.
    std::array<int32_t, 3> colorize_hsl{};
    // Hue shift in degrees, saturation and lightness changes in percent; used otherwise.
    std::array<int32_t, 3> master_hsl{};
    std::vector<hue_range> ranges;
};

// The compiled settings: entries 0-255, indexed by the input pixel's quantised hue.
struct hsl_curves {
    std::array<int32_t, 256> hue{};
    std::array<int32_t, 256> saturation{};
    std::array<int32_t, 256> lightness{};
    double level_gain = 1.0;
    double level_offset = 0.0;
    uint8_t colorize = 0;
};

// The default settings (six 60-degree ranges, no offsets, colorize off) with the master saturation
// change set to `master_saturation` percent.
hue_saturation_settings hue_ranges(int master_saturation);
hsl_curves color_curves(const hue_saturation_settings& settings);
// Adjusts every pixel of the copy in buffer order; results are clamped to [0, 255] and truncated.
std::vector<uint8_t> apply_hsl_curves(std::vector<uint8_t> pixels, const hsl_curves* curves);
// Per colour byte x: (x - mean) * (contrast / 255 + 1) + mean + brightness, clamped to [0, 255] and
// rounded; mean is the buffer's mean of (r + g + b) / 3.
std::vector<uint8_t> brightness_contrast(const std::vector<uint8_t>& pixels, float brightness, float contrast);

// Conversions; every value in [0, 1].
std::array<double, 3> rgb_to_hsl(double r, double g, double b);
std::array<double, 3> hsl_to_rgb(double h, double s, double l);
double hue_to_rgb(double p, double q, double t);

} // namespace frx
