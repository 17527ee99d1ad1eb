/*
 * Recolours four-byte pixels through hue-indexed tables, and separately adjusts brightness and
 * contrast. hue_ranges supplies settings, color_curves turns them into 256 encoded entries for
 * hue, saturation and lightness, and apply_hsl_curves decodes these and looks up each pixel by its
 * own hue. Encoding and decoding must be changed together, since the saturation goes through an
 * arctangent on one side and a tangent on the other. The fourth byte of a pixel is left as it is.
 */
#include "frx.reproject/include/FRXColorHelpers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace frx {

namespace {

constexpr double half_pi = std::numbers::pi / 2.0;

// A percentage as a saturation factor: positive changes grow along the tangent (+100 % is unbounded).
double saturation_factor(int32_t percent) {
    // Negative changes stay linear: -50 gives -0.5, while +50 gives tan(45 degrees) = 1.
    const double k = percent / 100.0;
    return k > 0.0 ? std::tan(percent * half_pi / 100.0) : k;
}

// Colorize with a saturation of -100 % reaches about -2e18 here; kept inside the integer range.
int32_t encode(double v) { return int32_t(std::lround(std::clamp(255.0 * v, -2147483648.0, 2147483647.0))); }

// Weight of a hue (degrees, 0..360) in a range: ramps up over b0..b1, full until b2, down to b3.
double range_weight(const hue_range& range, double hue_degrees) {
    // Bounds below the first are moved up a full turn so that a range may cross 0 degrees. For
    // 315, 345, 15, 45 they become 345, 375, 405; hue 30 is then read as 390, halfway down the
    // last ramp, and weighs 0.5.
    const double b0 = range.bounds[0];
    double b[3];
    for (int k = 0; k < 3; ++k)
        b[k] = range.bounds[std::size_t(k) + 1] < b0 ? range.bounds[std::size_t(k) + 1] + 360.0
                                                     : range.bounds[std::size_t(k) + 1];
    double x = hue_degrees;
    if (x < b0) x += 360.0;
    const double u = (x - b0) / (b[0] - b0);
    const double v = (x - b[1]) / (b[2] - b[1]);
    if (u < 0.0) return 0.0;
    if (u < 1.0) return u;
    if (v < 0.0) return 1.0;
    if (v < 1.0) return 1.0 - v;
    return 0.0;
}

// The fraction is dropped, not rounded: 254.9 gives 254. A NaN fails the first comparison and
// gives 0.
uint8_t to_byte(double v) {
    // Clamped first: out-of-range values (colorize with a negative saturation) have no byte.
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return uint8_t(v);
}

} // namespace

// Only the master saturation has an effect: the six ranges carry zero changes and colorize is off.
// Each range's falling ramp is the next one's rising ramp, so the weights add up to 1 at every
// hue.
hue_saturation_settings hue_ranges(int master_saturation) {
    hue_saturation_settings s;
    s.colorize = 0;
    s.colorize_hsl = {135, 10, 46};
    s.master_hsl = {0, master_saturation, 0};
    const int32_t bounds[6][4] = {{315, 345, 15, 45},   {15, 45, 75, 105},    {75, 105, 135, 165},
                                  {135, 165, 195, 225}, {195, 225, 255, 285}, {255, 285, 315, 345}};
    for (const auto& b : bounds) s.ranges.push_back(hue_range{{b[0], b[1], b[2], b[3]}, {0, 0, 0}});
    return s;
}

hsl_curves color_curves(const hue_saturation_settings& settings) {
    std::array<double, 256> H{}, S{}, L{};
    for (int i = 0; i < 256; ++i) H[std::size_t(i)] = i / 255.0;
    const auto& P = settings.colorize != 0 ? settings.colorize_hsl : settings.master_hsl;

    hsl_curves out;
    out.colorize = settings.colorize;
    // Darkening scales towards black and brightening moves towards white. -40 gives gain 0.6 and
    // offset 0; +46 gives gain 1 and offset 0.46, which later lifts a channel of 0.5 to 0.5 + 0.5
    // * 0.46 = 0.73.
    const double b = P[2] / 100.0 + 1.0;
    if (b < 1.0) {
        out.level_gain = b;
        out.level_offset = 0.0;
    } else {
        out.level_gain = 1.0;
        out.level_offset = b - 1.0;
    }

    if (settings.colorize != 0) {
        for (int i = 0; i < 256; ++i) {
            // Every entry gets the same values here, so the pixel's own hue no longer matters.
            H[std::size_t(i)] = P[0] / 360.0;
            S[std::size_t(i)] = std::tan(P[1] * half_pi / 100.0);
        }
    } else {
        const double m = saturation_factor(P[1]);
        for (std::size_t i = 0; i < 256; ++i) {
            // The range weights use the hue before any shift; otherwise a master shift would move
            // colours into other ranges.
            const double h0 = H[i];
            H[i] += P[0] / 360.0;
            for (const auto& range : settings.ranges) {
                const double w = range_weight(range, 360.0 * h0);
                H[i] += range.hsl[0] * w / 360.0;
                S[i] += w * saturation_factor(range.hsl[1]);
                L[i] += range.hsl[2] * w / 100.0;
            }
        }
        for (std::size_t i = 0; i < 256; ++i) {
            // Range and master changes multiply as factors: a range change of 1 (double) and a
            // master of -0.5 (half) give 2 * 0.5 - 1 = 0.
            S[i] = (1.0 + S[i]) * (1.0 + m) - 1.0;
            L[i] = std::max(-1.0, std::min(1.0, L[i]));
        }
    }

    for (std::size_t i = 0; i < 256; ++i) {
        // Wraps shifted hues into one turn: 1.2 becomes 0.2 and -0.1 becomes 0.9.
        const double h = H[i] - std::floor(H[i]);
        // Reductions fill 0 to 0.5, and increases are squeezed by the arctangent into 0.5 to 0.99.
        // Staying below 1 keeps the decoding tangent off its pole, even for an unbounded +100 %. A
        // change of 1 is stored as 0.745, or 190.
        const double s = S[i] < 0.0 ? (1.0 + S[i]) / 2.0 : std::atan(S[i]) * 0.49 / half_pi + 0.5;
        const double l = (1.0 + L[i]) / 2.0;
        out.hue[i] = encode(h);
        out.saturation[i] = encode(s);
        out.lightness[i] = encode(l);
    }
    return out;
}

// `curves` must not be null. Pixels are taken four bytes at a time, and bytes after the last whole
// pixel come back unchanged.
std::vector<uint8_t> apply_hsl_curves(std::vector<uint8_t> pixels, const hsl_curves* curves) {
    const hsl_curves& c = *curves;
    const std::size_t n = pixels.size() / 4;
    if (n == 0) return pixels;
    // The decoded curve entries, once per call: hue, saturation (after its tangent) and lightness.
    std::array<std::array<double, 3>, 256> decoded{};
    for (std::size_t j = 0; j < 256; ++j) {
        double sa = c.saturation[j] * (1.0 / 255.0) * 2.0 - 1.0;
        // With colorize the linear value is itself the saturation: 10 % is stored as 140 and reads
        // back as about 0.098. Otherwise the tangent restores the factor that the arctangent
        // squeezed.
        if (c.colorize != 1 && sa > 0.0) sa = std::tan(half_pi * sa);
        decoded[j] = {c.hue[j] * (1.0 / 255.0), sa, c.lightness[j] * (1.0 / 255.0) * 2.0 - 1.0};
    }
    for (std::size_t p = 0; p < n; ++p) {
        uint8_t* px = pixels.data() + 4 * p;
        double rgb[3];
        for (int k = 0; k < 3; ++k) {
            const double v = px[k] / 255.0;
            rgb[k] = c.level_gain * v + (1.0 - v) * c.level_offset;
        }
        const auto [h, s, l] = rgb_to_hsl(rgb[0], rgb[1], rgb[2]);
        const auto j = std::size_t(std::clamp(std::lround(255.0 * h), 0L, 255L));
        const auto [hn, sa, la] = decoded[j];
        // A factor of -1 gives grey, and the cap holds strong increases at full saturation: 0.5 on
        // a saturation of 0.4 gives 0.6.
        const double sn = c.colorize == 1 ? sa : std::min((1.0 + sa) * s, 1.0);
        const double a = std::fabs(la);
        const double sign = la > 0.0 ? 1.0 : -1.0;
        // The lightness step is limited by the distance to black or white, so l stays in 0 to 1,
        // and is multiplied by s, so greys do not move. The larger |la|, the more this paler
        // colour replaces rgb2.
        const auto rgb1 = hsl_to_rgb(hn, (1.0 - a) * sn, l + sign * std::min(l, 1.0 - l) * s);
        const auto rgb2 = hsl_to_rgb(hn, sn, l);
        for (std::size_t k = 0; k < 3; ++k) px[k] = to_byte(((1.0 - a) * rgb2[k] + a * rgb1[k]) * 255.0);
    }
    return pixels;
}

// Contrast stretches each channel around one mean taken over the whole image, and brightness is
// added in byte units. With mean 100, contrast 127.5 and brightness 10, a value of 120 becomes 20
// * 1.5 + 100 + 10 = 140. A contrast of -255 flattens everything to the mean.
std::vector<uint8_t> brightness_contrast(const std::vector<uint8_t>& pixels, float brightness, float contrast) {
    std::vector<uint8_t> out(pixels);
    const std::size_t n = pixels.size() / 4;
    if (n == 0) return out;
    float sum = 0.0f;
    for (std::size_t p = 0; p < n; ++p) {
        const uint8_t* px = pixels.data() + 4 * p;
        sum += float(int(px[0]) + int(px[1]) + int(px[2])) / 3.0f;
    }
    const float mean = sum / float(n);
    const float factor = contrast / 255.0f + 1.0f;
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t k = 0; k < 3; ++k) {
            const float x = pixels[4 * p + k];
            float f = (x - mean) * factor + mean + brightness;
            // Limited before the cast, so that adding 0.5 rounds to nearest without leaving the
            // byte range.
            f = std::min(255.0f, std::max(0.0f, f));
            out[4 * p + k] = uint8_t(f + 0.5f);
        }
    }
    return out;
}

std::array<double, 3> rgb_to_hsl(double r, double g, double b) {
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double l = (mx + mn) / 2.0;
    // Greys have no hue and would divide by zero below; they return hue 0 and saturation 0.
    if (mx == mn) return {0.0, 0.0, l};
    const double d = mx - mn;
    const double s = l > 0.5 ? d / (2.0 - mx - mn) : d / (mx + mn);
    double h;
    if (mx == r)
        h = (g - b) / d + (g < b ? 6.0 : 0.0);
    else if (mx == g)
        h = (b - r) / d + 2.0;
    else
        h = (r - g) / d + 4.0;
    return {h / 6.0, s, l};
}

// Hue is a fraction of a turn, and the three channels read the same curve a third of a turn apart.
// Hue 0, saturation 1 and lightness 0.5 give q = 1 and p = 0, which is red.
std::array<double, 3> hsl_to_rgb(double h, double s, double l) {
    if (s == 0.0) return {l, l, l};
    const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double p = 2.0 * l - q;
    return {hue_to_rgb(p, q, h + 1.0 / 3.0), hue_to_rgb(p, q, h), hue_to_rgb(p, q, h - 1.0 / 3.0)};
}

// t is wrapped once, which suffices for hues from 0 to 1 with their shift of a third. The curve
// rises from p to q, holds, falls back and stays at p.
double hue_to_rgb(double p, double q, double t) {
    if (t < 0.0) t += 1.0;
    if (t > 1.0) t -= 1.0;
    if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
    if (t < 1.0 / 2.0) return q;
    if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

} // namespace frx
