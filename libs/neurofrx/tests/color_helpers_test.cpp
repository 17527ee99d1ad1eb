// The hue/saturation curves, their application to pixels, brightness/contrast and the HSL conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frx.reproject/include/FRXColorHelpers.h"

namespace {

std::vector<uint8_t> pixels(std::initializer_list<std::array<uint8_t, 4>> list) {
    std::vector<uint8_t> out;
    for (const auto& p : list) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(color_curves, defaults_are_identity_hue_and_mid_saturation_lightness) {
    const auto curves = frx::color_curves(frx::hue_ranges(0));
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(curves.hue[std::size_t(i)], i == 255 ? 0 : i) << i;
        EXPECT_EQ(curves.saturation[std::size_t(i)], 128) << i;
        EXPECT_EQ(curves.lightness[std::size_t(i)], 128) << i;
    }
    EXPECT_EQ(curves.level_gain, 1.0);
    EXPECT_EQ(curves.level_offset, 0.0);
    EXPECT_EQ(curves.colorize, 0);
}

TEST(color_curves, level_constants_follow_the_lightness) {
    struct row {
        int lightness;
        double gain, offset;
    };
    for (const row& r : std::vector<row>{{0, 1.0, 0.0}, {-40, 0.6, 0.0}, {-100, 0.0, 0.0}, {25, 1.0, 0.25}}) {
        auto settings = frx::hue_ranges(0);
        settings.master_hsl[2] = r.lightness;
        const auto curves = frx::color_curves(settings);
        EXPECT_NEAR(curves.level_gain, r.gain, 1e-12) << r.lightness;
        EXPECT_NEAR(curves.level_offset, r.offset, 1e-12) << r.lightness;
    }
}

TEST(color_curves, wrapping_range_weights) {
    // A 36-degree hue shift (25.5 curve steps at full weight) in the range 315, 345, 15, 45.
    auto settings = frx::hue_ranges(0);
    settings.ranges[0].hsl = {36, 0, 0};
    const auto curves = frx::color_curves(settings);
    struct row {
        int entry;
        double weight;
    };
    const std::vector<row> rows = {
        {248, 1.0},                               // 350 degrees
        {7, 1.0},                                 // 9.9 degrees, past the wrap
        {0, 1.0},                                 // 0 degrees
        {234, (360.0 * 234 / 255 - 315) / 30},    // fading in
        {21, 1.0 - (360.0 * 21 / 255 - 15) / 30}, // fading out
        {64, 0.0},                                // 90 degrees: outside
        {180, 0.0},                               // 254 degrees: outside
    };
    for (const row& r : rows) {
        int shift = curves.hue[std::size_t(r.entry)] - r.entry;
        if (shift < 0) shift += 255;
        EXPECT_NEAR(shift, r.weight * 25.5, 1.0) << r.entry;
    }
}

TEST(color_curves, colorize_ignores_ranges_master_and_pixel_hue) {
    auto settings = frx::hue_ranges(40);
    settings.colorize = 1;
    auto changed = settings;
    changed.master_hsl = {90, -30, 20};
    changed.ranges[2].hsl = {50, 50, 50};
    const auto a = frx::color_curves(settings);
    const auto b = frx::color_curves(changed);
    EXPECT_EQ(a.hue, b.hue);
    EXPECT_EQ(a.saturation, b.saturation);
    EXPECT_EQ(a.lightness, b.lightness);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(a.hue[i], 96) << i; // 135 degrees
        EXPECT_EQ(a.saturation[i], a.saturation[0]);
    }
    EXPECT_NEAR(a.level_offset, 0.46, 1e-15);
    // Red and blue have equal saturation and lightness: colorize makes them one colour.
    const auto out = frx::apply_hsl_curves(pixels({{255, 0, 0, 7}, {0, 0, 255, 9}}), &a);
    EXPECT_EQ(out[0], out[4]);
    EXPECT_EQ(out[1], out[5]);
    EXPECT_EQ(out[2], out[6]);
    EXPECT_GT(out[1], out[0]); // green hue
    EXPECT_EQ(out[3], 7);
    EXPECT_EQ(out[7], 9);
}

TEST(apply_hsl_curves, grey_reads_entry_zero) {
    frx::hsl_curves curves;
    curves.colorize = 1;
    curves.hue.fill(170);        // blue everywhere ...
    curves.saturation.fill(128); // ... at almost no saturation
    curves.lightness.fill(128);
    curves.hue[0] = 0; // entry 0: fully saturated red
    curves.saturation[0] = 255;
    const auto grey = frx::apply_hsl_curves(pixels({{128, 128, 128, 255}}), &curves);
    EXPECT_GT(grey[0], 200);
    EXPECT_LT(grey[1], 60);
    EXPECT_LT(grey[2], 60);
    // A blue pixel (hue 2/3) reads entry 170, not entry 0.
    const auto blue = frx::apply_hsl_curves(pixels({{60, 60, 200, 255}}), &curves);
    EXPECT_NEAR(blue[0], blue[2], 2);
}

TEST(apply_hsl_curves, defaults_change_colours_only_slightly_and_keep_alpha) {
    const auto curves = frx::color_curves(frx::hue_ranges(0));
    std::vector<uint8_t> in;
    for (int v = 0; v < 256; v += 15) in.insert(in.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), uint8_t(v)});
    const auto out = frx::apply_hsl_curves(in, &curves);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (i % 4 == 3)
            EXPECT_EQ(out[i], in[i]);
        else
            EXPECT_NEAR(out[i], in[i], 4) << i; // the hue is quantised to 1/255 of a turn
    }
    EXPECT_TRUE(frx::apply_hsl_curves({}, &curves).empty());
}

TEST(apply_hsl_curves, master_saturation_saturates) {
    const auto curves = frx::color_curves(frx::hue_ranges(50));
    const auto out = frx::apply_hsl_curves(pixels({{180, 120, 100, 255}}), &curves);
    const auto before = frx::rgb_to_hsl(180 / 255.0, 120 / 255.0, 100 / 255.0);
    const auto after = frx::rgb_to_hsl(out[0] / 255.0, out[1] / 255.0, out[2] / 255.0);
    EXPECT_GT(after[1], before[1] * 1.5);
    EXPECT_NEAR(after[0], before[0], 0.02);
}

TEST(apply_hsl_curves, negative_colorize_saturation_stays_in_range) {
    for (int saturation : {-60, -100, -130}) {
        auto settings = frx::hue_ranges(0);
        settings.colorize = 1;
        settings.colorize_hsl = {200, saturation, 0};
        const auto curves = frx::color_curves(settings);
        std::vector<uint8_t> in;
        for (int v = 0; v < 256; v += 5) in.insert(in.end(), {uint8_t(v), uint8_t(v / 3), uint8_t(255 - v), 77});
        const auto out = frx::apply_hsl_curves(in, &curves);
        ASSERT_EQ(out.size(), in.size());
        for (std::size_t i = 3; i < out.size(); i += 4) EXPECT_EQ(out[i], 77);
    }
}

TEST(brightness_contrast, cases) {
    // One grey level: unchanged at brightness 0, whatever the contrast.
    for (uint8_t level : {0, 77, 200, 255})
        for (float contrast : {-120.0f, 0.0f, 40.0f, 255.0f}) {
            const std::vector<uint8_t> in(4 * 1000, level);
            EXPECT_EQ(frx::brightness_contrast(in, 0.0f, contrast), in) << int(level) << " " << contrast;
        }
    // Black and white (mean 127.5): brightness shifts and clamps, contrast 255 doubles the spread.
    const auto bw = pixels({{0, 0, 0, 3}, {255, 255, 255, 4}});
    EXPECT_EQ(frx::brightness_contrast(bw, 10.0f, 0.0f), pixels({{10, 10, 10, 3}, {255, 255, 255, 4}}));
    EXPECT_EQ(frx::brightness_contrast(bw, 0.0f, -127.5f), pixels({{64, 64, 64, 3}, {191, 191, 191, 4}}));
    const auto mid = pixels({{100, 120, 140, 0}, {140, 120, 100, 0}}); // mean 120
    EXPECT_EQ(frx::brightness_contrast(mid, 0.0f, 255.0f), pixels({{80, 120, 160, 0}, {160, 120, 80, 0}}));
    EXPECT_TRUE(frx::brightness_contrast({}, 5.0f, 5.0f).empty());
}

TEST(hsl, round_trip_and_known_values) {
    for (int r = 0; r <= 255; r += 17)
        for (int g = 0; g <= 255; g += 17)
            for (int b = 0; b <= 255; b += 17) {
                const auto hsl = frx::rgb_to_hsl(r / 255.0, g / 255.0, b / 255.0);
                const auto rgb = frx::hsl_to_rgb(hsl[0], hsl[1], hsl[2]);
                EXPECT_NEAR(rgb[0], r / 255.0, 1e-12);
                EXPECT_NEAR(rgb[1], g / 255.0, 1e-12);
                EXPECT_NEAR(rgb[2], b / 255.0, 1e-12);
            }
    const auto red = frx::rgb_to_hsl(1, 0, 0);
    EXPECT_EQ(red[0], 0.0);
    EXPECT_EQ(red[1], 1.0);
    EXPECT_EQ(red[2], 0.5);
    EXPECT_NEAR(frx::rgb_to_hsl(0, 0, 1)[0], 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(frx::rgb_to_hsl(1, 0, 1)[0], 5.0 / 6.0, 1e-15); // magenta: red is the maximum, g < b
    const auto grey = frx::rgb_to_hsl(0.4, 0.4, 0.4);
    EXPECT_EQ(grey[0], 0.0);
    EXPECT_EQ(grey[1], 0.0);
}

} // namespace
