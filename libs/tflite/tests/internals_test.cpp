// The interpreter's subtle internals: half-precision decoding, sparse expansion, convolution
// padding arithmetic and the arena planner.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "vnt/tflite/internal/arena_planner.hpp"
#include "vnt/tflite/internal/densify.hpp"
#include "vnt/tflite/internal/float16.hpp"
#include "vnt/tflite/internal/reader.hpp"

namespace {

using namespace vnt::tfl::internal;

// Independent decoding by the definition of the format.
double half_by_definition(uint16_t h) {
    // Bit 15 is the sign, bits 10 to 14 the exponent and bits 0 to 9 the mantissa.
    const int sign = (h >> 15) ? -1 : 1;
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    // Exponent 0 has no implicit leading bit. This also covers both zeros: -1 * 0.0 gives -0.0, so
    // the sign survives.
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    if (exponent == 31) return mantissa ? std::nan("") : sign * INFINITY;
    // The 1024 is the implicit leading bit. For 0x3c00 the exponent is 15 and the mantissa 0,
    // giving 1024 * 2^-10 = 1.
    return sign * std::ldexp(1024 + mantissa, exponent - 25);
}

TEST(float16, every_code_decodes_exactly) {
    // The counter is wider than the code because a 16-bit one would wrap to 0 and never reach
    // 65536.
    for (uint32_t code = 0; code < 65536; ++code) {
        const uint16_t h = static_cast<uint16_t>(code);
        const float f = half_to_float(h);
        const uint32_t bits = std::bit_cast<uint32_t>(f);
        // The sign is compared as a bit, since -0.0 == 0.0 and a NaN compares unequal to
        // everything.
        ASSERT_EQ(bits >> 31, code >> 15) << "sign of " << code;
        const double expected = half_by_definition(h);
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(f)) << code;
            // The 10 payload bits have to land at the top of the float's 23-bit mantissa, 23 - 10
            // = 13 places up.
            ASSERT_EQ((bits >> 13) & 0x3ff, code & 0x3ff) << "NaN payload of " << code;
        } else {
            ASSERT_EQ(static_cast<double>(f), expected) << code;
        }
    }
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24)); // smallest subnormal
    EXPECT_EQ(half_to_float(0x03ff), std::ldexp(1023.0f, -24));
    // The largest finite half: exponent 30 and mantissa 1023 give 2047 * 2^5 = 65504.
    EXPECT_EQ(half_to_float(0x7bff), 65504.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(half_to_float(0x8000)), 0x80000000u);
}

sparse_dimension dense_dim(int size) { return {true, size, {}, {}}; }
// A compressed dimension passes 0 as its size and is described by its lists: entries `segments[k]`
// up to, but not including, `segments[k + 1]` of `indices` belong to position k of the dimension
// before it.
sparse_dimension csr_dim(std::vector<int32_t> segments, std::vector<int32_t> indices) {
    return {false, 0, std::move(segments), std::move(indices)};
}

TEST(densify, csr_without_blocks) {
    // Segments 0, 2, 2, 3 mean that row 0 owns the entries for columns 0 and 3, row 1 owns none,
    // and row 2 owns the one for column 1.
    sparse_layout layout{{3, 4}, {0, 1}, {}, {dense_dim(3), csr_dim({0, 2, 2, 3}, {0, 3, 1})}};
    std::string error;
    // The return value is the number of stored elements the layout calls for, which tells how long
    // `values` must be.
    ASSERT_EQ(check_sparse_layout(layout, error), 3) << error;
    const float values[] = {1, 2, 3};
    // The array is left uninitialised, so the comparison also proves that the expansion writes the
    // zeros.
    float dense[12];
    expand_sparse(layout, values, sizeof(float), dense);
    const float expected[12] = {1, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0};
    EXPECT_EQ(std::memcmp(dense, expected, sizeof dense), 0);
}

TEST(densify, csr_with_block_map) {
    // 4 x 4 in 2 x 2 blocks: block (0, 1) and block (1, 0) are stored.
    sparse_layout layout{
        {4, 4}, {0, 1, 2, 3}, {0, 1}, {dense_dim(2), csr_dim({0, 1, 2}, {1, 0}), dense_dim(2), dense_dim(2)}};
    std::string error;
    // Two stored blocks of 2 x 2 elements make 8 values.
    ASSERT_EQ(check_sparse_layout(layout, error), 8) << error;
    const uint16_t values[] = {1, 2, 3, 4, 5, 6, 7, 8}; // any element size
    uint16_t dense[16];
    expand_sparse(layout, values, sizeof(uint16_t), dense);
    // Values 1 to 4 fill block (0, 1), which is rows 0 and 1 of columns 2 and 3, so 3 and 4 land
    // one row below 1 and 2. Values 5 to 8 fill rows 2 and 3 of columns 0 and 1.
    const uint16_t expected[16] = {0, 0, 1, 2, 0, 0, 3, 4, 5, 6, 0, 0, 7, 8, 0, 0};
    EXPECT_EQ(std::memcmp(dense, expected, sizeof dense), 0);
}

TEST(densify, broken_layouts_are_refused) {
    struct bad_case {
        const char* what;
        sparse_layout layout;
    };
    // Every layout describes a small matrix with something inconsistent in it. The limits are
    // tight where possible: index 4 is just one past the last of 4 columns.
    const bad_case cases[] = {
        {"index out of range", {{3, 4}, {0, 1}, {}, {dense_dim(3), csr_dim({0, 1, 1, 1}, {4})}}},
        {"negative index", {{3, 4}, {0, 1}, {}, {dense_dim(3), csr_dim({0, 1, 1, 1}, {-1})}}},
        {"segments decrease", {{3, 4}, {0, 1}, {}, {dense_dim(3), csr_dim({0, 2, 1, 2}, {0, 1})}}},
        {"segments past indices", {{3, 4}, {0, 1}, {}, {dense_dim(3), csr_dim({0, 1, 2, 5}, {0, 1})}}},
        {"too few segments", {{3, 4}, {0, 1}, {}, {dense_dim(3), csr_dim({0, 1}, {0})}}},
        {"dense size wrong", {{3, 4}, {0, 1}, {}, {dense_dim(2), dense_dim(4)}}},
        {"order no permutation", {{3, 4}, {0, 0}, {}, {dense_dim(3), dense_dim(4)}}},
        {"order too short", {{3, 4}, {0}, {}, {dense_dim(3)}}},
        {"block does not divide", {{4, 3}, {0, 1, 2}, {1}, {dense_dim(4), dense_dim(1), dense_dim(2)}}},
        {"block map out of range", {{4, 4}, {0, 1, 2}, {5}, {dense_dim(4), dense_dim(2), dense_dim(2)}}},
    };
    for (const bad_case& c : cases) {
        std::string error;
        // -1 is the refusal, distinct from 0, which could be the count of a layout that stores
        // nothing.
        EXPECT_EQ(check_sparse_layout(c.layout, error), -1) << c.what;
        EXPECT_NE(error, "") << c.what;
    }
}

TEST(padding, same_and_valid_output_sizes) {
    // With SAME the output is the input divided by the stride, rounded up, and the padding is
    // whatever the last window lacks. For input 5, kernel 3, stride 2: 3 outputs need (3 - 1) * 2
    // + 3 = 7 cells, so 2 are added, 1 on each side. With VALID the same numbers give (5 - 3) / 2
    // + 1 = 2 and no padding.
    struct pad_case {
        padding_type padding;
        int input, kernel, stride, dilation;
        int out, before, after;
    };
    const pad_case cases[] = {
        {padding_type::same, 5, 3, 2, 1, 3, 1, 1},
        {padding_type::same, 4, 3, 2, 1, 2, 0, 1}, // the odd cell goes after
        {padding_type::same, 6, 2, 1, 1, 6, 0, 1},
        {padding_type::same, 7, 3, 1, 2, 7, 2, 2}, // dilated kernel spans 5
        {padding_type::same, 1, 5, 1, 1, 1, 2, 2}, // kernel larger than the input
        {padding_type::same, 8, 1, 3, 1, 3, 0, 0},
        {padding_type::valid, 5, 3, 2, 1, 2, 0, 0},
        {padding_type::valid, 7, 3, 1, 2, 3, 0, 0},
        {padding_type::valid, 2, 3, 1, 1, 0, 0, 0}, // does not fit
        {padding_type::valid, 5, 3, 1, 3, 0, 0, 0}, // dilated kernel does not fit
    };
    for (const pad_case& c : cases) {
        // -1 is no possible padding, so a value that was never written fails the checks below.
        int before = -1, after = -1;
        const int out = conv_output_size(c.padding, c.input, c.kernel, c.stride, c.dilation, before, after);
        EXPECT_EQ(out, c.out) << c.input << " " << c.kernel << " " << c.stride;
        // With no output cells the padding has no meaning and isn't checked.
        if (out > 0) {
            EXPECT_EQ(before, c.before) << c.input << " " << c.kernel << " " << c.stride;
            EXPECT_EQ(after, c.after) << c.input << " " << c.kernel << " " << c.stride;
        }
    }
}

// `first` and `last` are operator indices and both ends count as alive; -1 stands for a graph
// input, which is filled before operator 0 runs.
tensor_info arena_tensor(std::size_t bytes, int first, int last, bool is_const = false) {
    tensor_info t;
    t.bytes = bytes;
    t.first_use = first;
    t.last_use = last;
    t.is_const = is_const;
    return t;
}

TEST(arena_planner, chain_reuses_memory_of_dead_tensors) {
    graph g;
    // input -> op0 -> t1 -> op1 -> t2 -> op2 -> output, and a constant.
    g.tensors = {arena_tensor(1000, -1, 0), arena_tensor(1000, 0, 1), arena_tensor(1000, 1, 2),
                 arena_tensor(1000, 2, 3), arena_tensor(4000, 0, 0, true)};
    // Neighbours in the chain are both alive during the operator between them, so two slots are
    // needed and used in turn. Each 1000 bytes is rounded up to a multiple of 64, 1024, hence
    // 2048.
    const std::size_t bytes = plan_arena(g);
    EXPECT_EQ(bytes, 2048u);
    // Constants stay outside the arena, so the 4000 bytes don't count towards its size.
    EXPECT_EQ(g.tensors[4].arena_offset, no_offset);
    EXPECT_EQ(g.tensors[0].arena_offset, g.tensors[2].arena_offset);
    EXPECT_EQ(g.tensors[1].arena_offset, g.tensors[3].arena_offset);
    EXPECT_NE(g.tensors[0].arena_offset, g.tensors[1].arena_offset);
}

TEST(arena_planner, tensors_alive_together_never_overlap) {
    graph g;
    // A spread of sizes and lifetimes, some nested, some disjoint.
    for (int i = 0; i < 40; ++i) {
        // Starts range from -1 to 11 and lifetimes extend up to 5 operators further. The formulas
        // are fixed, so a failure repeats exactly.
        const int first = (i * 7) % 13 - 1;
        const int last = first + (i * 5) % 6;
        g.tensors.push_back(arena_tensor(static_cast<std::size_t>(64 + (i * 997) % 5000), first, last));
    }
    const std::size_t bytes = plan_arena(g);
    std::size_t sum = 0;
    for (std::size_t a = 0; a < g.tensors.size(); ++a) {
        const tensor_info& ta = g.tensors[a];
        sum += ta.bytes;
        EXPECT_EQ(ta.arena_offset % 64, 0u);
        EXPECT_LE(ta.arena_offset + ta.bytes, bytes);
        for (std::size_t b = a + 1; b < g.tensors.size(); ++b) {
            const tensor_info& tb = g.tensors[b];
            // Lifetimes include both ends, so two tensors may share memory only if one ends
            // strictly before the other begins.
            if (ta.first_use > tb.last_use || tb.first_use > ta.last_use) continue;
            const bool apart =
                ta.arena_offset + ta.bytes <= tb.arena_offset || tb.arena_offset + tb.bytes <= ta.arena_offset;
            EXPECT_TRUE(apart) << a << " and " << b;
        }
    }
    EXPECT_LT(bytes, sum); // something was shared
}

TEST(arena_planner, overflowing_sizes_are_reported) {
    graph g;
    // The first size overflows as soon as it is rounded up to the alignment, and the two together
    // overflow as well.
    g.tensors = {arena_tensor(SIZE_MAX - 10, -1, 1), arena_tensor(SIZE_MAX / 2, 0, 1)};
    // SIZE_MAX serves as the error value, so callers have to test for it before allocating.
    EXPECT_EQ(plan_arena(g), SIZE_MAX);
}

} // namespace
