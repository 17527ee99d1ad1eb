#include <gtest/gtest.h>

#include <Eigen/Core>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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

// Every sign and exponent with mantissas at and around the rounding points of normal and subnormal
// halves, against Eigen's conversion; the whole-buffer form gives the same bits, its tail included.
TEST(float_to_half, a_buffer_converts_as_single_values_do) {
    std::vector<float> values;
    const uint32_t low_bits[] = {0x0000, 0x0001, 0x0FFF, 0x1000, 0x1001, 0x1FFF, 0x2000, 0x3000, 0x7FFFFF};
    for (uint32_t sign = 0; sign < 2; ++sign)
        for (uint32_t exponent = 0; exponent < 256; ++exponent)
            for (uint32_t high = 0; high < 1024; high += 37)
                for (const uint32_t low : low_bits)
                    values.push_back(
                        std::bit_cast<float>(sign << 31 | exponent << 23 | ((high << 13 | low) & 0x7FFFFF)));
    values.push_back(std::numeric_limits<float>::quiet_NaN());
    ASSERT_NE(values.size() % 8, 0u) << "the tail is covered";
    std::vector<uint16_t> halves(values.size());
    vnt::float_to_half(values.data(), halves.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto expected = Eigen::numext::bit_cast<uint16_t>(Eigen::half(values[i]));
        ASSERT_EQ(halves[i], expected) << std::hex << std::bit_cast<uint32_t>(values[i]);
        ASSERT_EQ(vnt::float_to_half(values[i]), expected) << std::hex << std::bit_cast<uint32_t>(values[i]);
    }
}

} // namespace
