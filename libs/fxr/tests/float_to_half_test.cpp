#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fxr/float_to_half.hpp>

namespace {

TEST(float_to_half, rounds_to_the_nearest_half) {
    const struct {
        float value;
        uint16_t bits;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.1f, 0x2E66},               // rounded down
        {1.0f + 1.5f / 1024, 0x3C02}, // a tie goes to the even mantissa
        {65504.0f, 0x7BFF},           // the largest half
        {65520.0f, 0x7C00},           // rounds up into infinity
        {1e9f, 0x7C00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {5.9604645e-8f, 0x0001}, // the smallest subnormal
        {1e-9f, 0x0000},         // underflows to zero
    };
    for (const auto& c : cases) EXPECT_EQ(vnt::float_to_half(c.value), c.bits) << c.value;
    const uint16_t nan = vnt::float_to_half(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x03FF, 0);
}

} // namespace
