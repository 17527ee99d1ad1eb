/*
 * Samples vnt::random_engine::simple to see that values stay within the bounds, come close to both
 * ends, and differ between two engines with equal bounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vnt/utils/random.hpp"

namespace {

TEST(random_engine, values_cover_the_range_between_the_bounds) {
    struct row {
        float lower, upper;
    };
    for (const row r : {row{2.0f, 3.0f}, row{-1.0f, 1.0f}, row{0.0f, 1000.0f}}) {
        vnt::random_engine::simple engine(r.lower, r.upper);
        // Starting with the bounds swapped lets the first value replace both.
        float low = r.upper, high = r.lower;
        for (int i = 0; i < 20000; ++i) {
            const float v = engine.value();
            ASSERT_GE(v, r.lower);
            ASSERT_LE(v, r.upper);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        const float span = r.upper - r.lower;
        // Over 20000 draws the lowest must fall in the bottom hundredth of the range, below 2.01
        // for 2 to 3; the highest is checked likewise.
        EXPECT_LT(low, r.lower + 0.01f * span) << r.lower << ".." << r.upper;
        EXPECT_GT(high, r.upper - 0.01f * span) << r.lower << ".." << r.upper;
    }
}

TEST(random_engine, each_engine_is_seeded_on_its_own) {
    vnt::random_engine::simple first(2.0f, 3.0f);
    vnt::random_engine::simple second(2.0f, 3.0f);
    std::vector<float> a, b;
    for (int i = 0; i < 16; ++i) {
        a.push_back(first.value());
        b.push_back(second.value());
    }
    // Engines that shared a seed would give the same 16 values.
    EXPECT_NE(a, b);
}

} // namespace
