// Every operator the interpreter runs, on generated models, against the test reference: on the
// reference kernels alone and on the default XNNPACK-backed path, compared relative to the output's
// range. Shapes are small and odd so padding, strides and edges matter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_run.hpp"
#include "vnt/tflite/testing/model_builder.hpp"
#include "vnt/tflite/testing/reference_interpreter.hpp"

namespace {

using namespace vnt::tfl::test;
using act = fb::ActivationFunctionType;
using D = fb::DimensionType;

// Builds the graph after the model's input(s) and returns the output tensor.
using graph_fn = std::function<int(model_builder&)>;

// One row of the table. The name becomes part of the gtest test name, so it may hold only letters,
// digits and underscores and must be unique. The build function runs later, inside each test, so a
// row costs nothing until its test is run.
struct op_case {
    std::string name;
    graph_fn build;
};

// The number of elements in a shape. An empty shape gives 1, the count of a scalar, and a zero
// dimension gives 0. The product is a plain int, which is enough for the small shapes here.
int count(const std::vector<int32_t>& shape) {
    int n = 1;
    for (int d : shape) n *= d;
    return n;
}

// Adds a float constant of the given shape, its values taken from pattern. Filters and slopes use
// the default seed, while most biases pass 3, so that a filter and its bias do not start from the
// same seed.
int weights(model_builder& b, std::vector<int32_t> shape, uint32_t seed = 7) {
    return b.constant(shape, pattern(static_cast<size_t>(count(shape)), seed));
}

// Adds a convolution with a square k x k filter laid out as {output, height, width, input}
// channels. The input channels are read from the fourth dimension of x, so x must be of rank 4
// with channels last. Without a bias, -1 stands in place of its tensor index.
int conv(model_builder& b, int x, int out_channels, int k, conv_options o, bool bias = true) {
    int in_channels = b.shape(x)[3];
    int filter = weights(b, {out_channels, k, k, in_channels});
    return b.conv_2d(x, filter, bias ? weights(b, {out_channels}, 3) : -1, o);
}

// The depthwise filter is laid out as {1, height, width, output channels}, where the output
// channels are the input's times the multiplier. With 2 input channels and a multiplier of 3,
// filter and bias both have 6 channels. The bias is always present.
int depthwise(model_builder& b, int x, int multiplier, int k, conv_options o) {
    int channels = b.shape(x)[3] * multiplier;
    return b.depthwise_conv_2d(x, weights(b, {1, k, k, channels}), weights(b, {channels}, 3), multiplier, o);
}

// Options with the same stride and dilation in both directions. A case that needs them to differ
// changes the fields of the returned copy, as conv_rect_strides does.
conv_options co(fb::Padding padding, int stride, int dilation = 1, act a = act::NONE) {
    conv_options o;
    o.padding = padding;
    o.stride_w = o.stride_h = stride;
    o.dilation_w = o.dilation_h = dilation;
    o.activation = a;
    return o;
}

pool_options po(fb::Padding padding, int filter, int stride, act a = act::NONE) {
    pool_options o;
    o.padding = padding;
    o.filter_w = o.filter_h = filter;
    o.stride_w = o.stride_h = stride;
    o.activation = a;
    return o;
}

// The suffix that keeps the names of the activation cases apart. The default branch serves RELU6,
// so another activation added to the loop in cases() needs a branch of its own, or two tests would
// share a name and gtest would refuse them.
const char* act_name(act a) {
    switch (a) {
    case act::NONE:
        return "none";
    case act::RELU:
        return "relu";
    case act::RELU_N1_TO_1:
        return "relu_n1_to_1";
    default:
        return "relu6";
    }
}

// Builds the whole table: first the cases written out one by one, then eight operators for each of
// four fused activations. The lambdas outlive this function, so what they take from it is captured
// by value; a reference to a local would dangle by the time a test calls build.
std::vector<op_case> cases() {
    constexpr auto SAME = fb::Padding::SAME;
    constexpr auto VALID = fb::Padding::VALID;
    std::vector<op_case> c = {
        {"conv_3x3_same_s1_odd",
         [=](model_builder& b) {
             return conv(b, b.input({1, 7, 5, 3}), 4, 3, co(SAME, 1));
         }},
        {"conv_3x3_valid_s2",
         [=](model_builder& b) {
             // Unpadded, this gives (9 - 3) / 2 + 1 = 4 rows and (8 - 3) / 2 + 1 = 3 columns. The
             // division for the width leaves a remainder, so the last input column is never read.
             return conv(b, b.input({1, 9, 8, 2}), 3, 3, co(VALID, 2));
         }},
        {"conv_2x2_same_s2_pads_after",
         [=](model_builder& b) {
             // Four windows of 2 at stride 2 span 8 cells where the input has 7, so one cell of
             // padding is needed. Half of 1 rounds down to 0 before, and the whole cell goes after
             // the input; padding before it instead would shift every window.
             return conv(b, b.input({1, 7, 7, 2}), 3, 2, co(SAME, 2));
         }},
        {"conv_5x5_same_s2_odd",
         [=](model_builder& b) {
             return conv(b, b.input({1, 11, 9, 3}), 2, 5, co(SAME, 2));
         }},
        {"conv_dilation_2_same",
         [=](model_builder& b) {
             // Dilation 2 spreads a filter of 3 over 5 cells, so SAME needs 4 cells of padding, 2
             // on each side. Padding worked out from the undilated size would be 1 on each side.
             return conv(b, b.input({1, 9, 9, 2}), 2, 3, co(SAME, 1, 2));
         }},
        {"conv_dilation_2_valid",
         [=](model_builder& b) {
             return conv(b, b.input({1, 9, 7, 2}), 2, 3, co(VALID, 1, 2));
         }},
        {"conv_1x1_no_bias",
         [=](model_builder& b) {
             return conv(b, b.input({1, 3, 5, 8}), 6, 1, co(VALID, 1), false);
         }},
        {"conv_batch_2",
         [=](model_builder& b) {
             return conv(b, b.input({2, 5, 5, 3}), 4, 3, co(SAME, 1));
         }},
        {"conv_rect_strides",
         [=](model_builder& b) {
             // Stride and dilation differ between the directions, so a kernel that swaps width and
             // height is caught by the shape alone: 8 x 9 becomes 8 x 5 here, but would become 4 x
             // 9 with the strides exchanged.
             conv_options o = co(SAME, 1);
             o.stride_w = 2;
             o.dilation_h = 2;
             return conv(b, b.input({1, 8, 9, 2}), 3, 3, o);
         }},
        {"depthwise_3x3_same_s1",
         [=](model_builder& b) {
             return depthwise(b, b.input({1, 7, 6, 4}), 1, 3, co(SAME, 1));
         }},
        {"depthwise_3x3_valid_s2",
         [=](model_builder& b) {
             return depthwise(b, b.input({1, 9, 9, 3}), 1, 3, co(VALID, 2));
         }},
        {"depthwise_5x5_same_s2_odd",
         [=](model_builder& b) {
             return depthwise(b, b.input({1, 11, 13, 4}), 1, 5, co(SAME, 2));
         }},
        {"depthwise_multiplier_3",
         [=](model_builder& b) {
             // Each input channel feeds three neighbouring output channels: outputs 0 to 2 read
             // input 0, and outputs 3 to 5 read input 1.
             return depthwise(b, b.input({1, 5, 5, 2}), 3, 3, co(SAME, 1));
         }},
        {"depthwise_dilation_2",
         [=](model_builder& b) {
             return depthwise(b, b.input({1, 9, 8, 3}), 1, 3, co(SAME, 1, 2));
         }},
        {"add_same_shapes",
         [](model_builder& b) {
             return b.add(b.input({1, 4, 5, 3}), b.input({1, 4, 5, 3}));
         }},
        {"add_channel_constant",
         [](model_builder& b) {
             return b.add(b.input({1, 4, 5, 3}), weights(b, {3}));
         }},
        {"add_broadcast_both_sides",
         [](model_builder& b) {
             // Each side is stretched along an axis where the other is not, giving {1, 4, 5, 3}.
             // C++ leaves open which argument is evaluated first, so either operand may become
             // input 0; the test copes because it sizes its data by the shapes the reference
             // reports.
             return b.add(b.input({1, 4, 1, 3}), b.input({1, 1, 5, 1}));
         }},
        {"add_rank_mismatch",
         [](model_builder& b) {
             // Shapes are aligned at their last axis, so {4} is matched with the 4 of {2, 3, 4}
             // and repeated over the first two axes.
             return b.add(b.input({2, 3, 4}), b.input({4}));
         }},
        {"mul_same_shapes",
         [](model_builder& b) {
             return b.mul(b.input({1, 4, 5, 3}), b.input({1, 4, 5, 3}));
         }},
        {"mul_scalar_constant",
         [](model_builder& b) {
             return b.mul(b.input({1, 4, 5, 3}), b.constant({1}, {0.75f}));
         }},
        {"mul_broadcast_both_sides",
         [](model_builder& b) {
             return b.mul(b.input({1, 1, 5, 3}), b.input({1, 4, 1, 3}));
         }},
        {"prelu_channel_slopes",
         [](model_builder& b) {
             return b.prelu(b.input({1, 4, 5, 3}), weights(b, {1, 1, 3}));
         }},
        {"prelu_1d_slopes",
         [](model_builder& b) {
             return b.prelu(b.input({1, 4, 5, 3}), weights(b, {3}));
         }},
        {"relu",
         [](model_builder& b) {
             return b.relu(b.input({1, 3, 4, 5}));
         }},
        {"logistic",
         [](model_builder& b) {
             // The factor widens the input, so that more of the curve is covered than the nearly
             // straight part around zero.
             return b.logistic(b.mul(b.input({1, 3, 4, 5}), b.constant({1}, {6})));
         }},
        {"hard_swish",
         [](model_builder& b) {
             // Hard swish is 0 below -3, the input itself above 3, and x * (x + 6) / 6 between
             // them. The factor stretches the input towards those bends.
             return b.hard_swish(b.mul(b.input({1, 3, 4, 5}), b.constant({1}, {5})));
         }},
        {"pad_spatial",
         [](model_builder& b) {
             // One {before, after} pair for each axis: the height grows from 3 to 1 + 3 + 2 = 6
             // and the width from 4 to 2 + 4 + 0 = 6. The uneven pairs show up a kernel that swaps
             // before and after.
             return b.pad(b.input({1, 3, 4, 2}), {{0, 0}, {1, 2}, {2, 0}, {0, 0}});
         }},
        {"pad_channels",
         [](model_builder& b) {
             return b.pad(b.input({1, 3, 4, 2}), {{0, 0}, {0, 0}, {0, 0}, {0, 3}});
         }},
        // Padded before and after on every axis, on none, and on a middle axis only (its rows and
        // the unpadded channels after them are copied as blocks).
        {"pad_every_axis",
         [](model_builder& b) {
             return b.pad(b.input({2, 3, 4, 2}), {{1, 1}, {0, 2}, {3, 1}, {1, 2}});
         }},
        {"pad_nothing",
         [](model_builder& b) {
             return b.pad(b.input({1, 3, 4, 2}), {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
         }},
        {"pad_batch_and_width",
         [](model_builder& b) {
             return b.pad(b.input({2, 3, 5, 3}), {{1, 0}, {0, 0}, {2, 3}, {0, 0}});
         }},
        // Padded along one axis only, every row of the input one of the output's: channels on both
        // sides (short rows), and the width alone with rows longer than the short rows' loops.
        {"pad_channels_both_sides",
         [](model_builder& b) {
             return b.pad(b.input({2, 3, 5, 5}), {{0, 0}, {0, 0}, {0, 0}, {2, 1}});
         }},
        {"pad_width_long_rows",
         [](model_builder& b) {
             return b.pad(b.input({1, 3, 30, 3}), {{0, 0}, {0, 0}, {1, 2}, {0, 0}});
         }},
        // The padding's zeros are written where the arena held the product before.
        {"pad_over_a_freed_tensor",
         [](model_builder& b) {
             // The add is needed between the product and the pad. The product stays alive until
             // the add has read it, and only then is its memory free for the output of the pad.
             // The factor and the added constant keep what lies there from being plain zeros that
             // would hide unwritten padding.
             const int product = b.mul(b.input({1, 4, 4, 3}), b.constant({1}, {5}));
             return b.pad(b.add(product, b.constant({1}, {2})), {{0, 0}, {1, 1}, {1, 1}, {0, 0}});
         }},
        {"pad_rank_2",
         [](model_builder& b) {
             return b.pad(b.input({3, 5}), {{2, 1}, {0, 0}});
         }},
        {"max_pool_2x2_s2_valid",
         [=](model_builder& b) {
             return b.max_pool_2d(b.input({1, 8, 6, 3}), po(VALID, 2, 2));
         }},
        {"max_pool_3x3_s2_same_odd",
         [=](model_builder& b) {
             return b.max_pool_2d(b.input({1, 7, 9, 3}), po(SAME, 3, 2));
         }},
        {"max_pool_2x2_s2_same_odd",
         [=](model_builder& b) {
             // Padding falls only after the input, as for the 2x2 convolution: the fourth window
             // in each direction holds a single real row or column. The padding must never win the
             // maximum, even where all real values are negative.
             return b.max_pool_2d(b.input({1, 7, 7, 2}), po(SAME, 2, 2));
         }},
        {"max_pool_1x1_s2",
         [=](model_builder& b) {
             // A window of one cell makes this pure subsampling: rows and columns 0, 2, 4 and 6
             // are kept, giving 4 x 4.
             return b.max_pool_2d(b.input({1, 7, 7, 2}), po(VALID, 1, 2));
         }},
        {"average_pool_3x3_s1_same",
         [=](model_builder& b) {
             // The average is taken over the cells that lie inside the input, not over the whole
             // window. A corner window of 3 x 3 covers 4 real cells and divides by 4; dividing by
             // 9 would darken the edges.
             return b.average_pool_2d(b.input({1, 6, 5, 3}), po(SAME, 3, 1));
         }},
        {"average_pool_2x2_s2_same_odd",
         [=](model_builder& b) {
             return b.average_pool_2d(b.input({1, 7, 5, 2}), po(SAME, 2, 2));
         }},
        {"average_pool_3x3_s2_valid",
         [=](model_builder& b) {
             return b.average_pool_2d(b.input({1, 9, 7, 2}), po(VALID, 3, 2));
         }},
        {"reshape_flatten",
         [](model_builder& b) {
             return b.reshape(b.input({1, 4, 3, 2}), {1, 24});
         }},
        {"reshape_between_ops",
         [](model_builder& b) {
             // The reshape stands between two computed tensors here, so it is neither fed by the
             // caller nor read by it. The 24 elements of {1, 4, 3, 2} stay in order and are only
             // regrouped as {1, 6, 4}.
             return b.relu(b.reshape(b.add(b.input({1, 4, 3, 2}), weights(b, {2})), {1, 6, 4}));
         }},
        {"resize_half_pixel_up",
         [](model_builder& b) {
             // The two flags are align corners and half-pixel centres, in that order. With
             // half-pixel centres, output row 0 lies at (0 + 0.5) * 4 / 8 - 0.5 = -0.25 in the
             // input, so the edge has to be clamped to row 0.
             return b.resize_bilinear(b.input({1, 4, 5, 3}), 8, 10, false, true);
         }},
        {"resize_half_pixel_odd",
         [](model_builder& b) {
             return b.resize_bilinear(b.input({1, 3, 5, 2}), 7, 4, false, true);
         }},
        {"resize_align_corners",
         [](model_builder& b) {
             // With aligned corners the step is (4 - 1) / (7 - 1) = 0.5 for rows and (5 - 1) / (9
             // - 1) = 0.5 for columns, so first and last samples meet exactly and every second
             // output is an input value.
             return b.resize_bilinear(b.input({1, 4, 5, 3}), 7, 9, true, false);
         }},
        {"resize_plain",
         [](model_builder& b) {
             // With neither flag, output row 5 lies at 5 * 4 / 6 = 3.33, past the last input row
             // 3, so its lower neighbour has to be clamped to that row.
             return b.resize_bilinear(b.input({1, 4, 5, 3}), 6, 11, false, false);
         }},
        {"resize_down",
         [](model_builder& b) {
             return b.resize_bilinear(b.input({1, 8, 9, 2}), 3, 4, false, true);
         }},
        {"concat_axis_0",
         [](model_builder& b) {
             return b.concatenation({b.input({1, 3, 4, 2}), b.input({2, 3, 4, 2})}, 0);
         }},
        {"concat_axis_1",
         [](model_builder& b) {
             return b.concatenation({b.input({1, 3, 4, 2}), b.input({1, 2, 4, 2})}, 1);
         }},
        {"concat_axis_2",
         [](model_builder& b) {
             // A constant between two model inputs: the widths 4 + 1 + 2 add up to 7, and the
             // pieces must keep their places although only two of them come from the caller.
             return b.concatenation({b.input({1, 3, 4, 2}), weights(b, {1, 3, 1, 2}), b.input({1, 3, 2, 2})}, 2);
         }},
        {"concat_axis_3",
         [](model_builder& b) {
             return b.concatenation({b.input({1, 3, 4, 2}), b.input({1, 3, 4, 5})}, 3);
         }},
        {"concat_axis_minus_1",
         [](model_builder& b) {
             return b.concatenation({b.input({2, 3}), b.input({2, 4})}, -1);
         }},
        {"strided_slice_plain",
         [](model_builder& b) {
             // Begin, end and stride for each axis, the end being exclusive. Columns 2, 4 and 6
             // are taken from the width, so the result is {1, 4, 3, 3}.
             return b.strided_slice(b.input({1, 6, 7, 4}), {0, 1, 2, 0}, {1, 5, 7, 3}, {1, 1, 2, 1});
         }},
        // A window of a picture (its rows copied with their channels at once), every second row
        // of whole rows, all of it, and a window of a step-2 axis before whole ones.
        {"strided_slice_window",
         [](model_builder& b) {
             return b.strided_slice(b.input({1, 6, 7, 3}), {0, 1, 2, 0}, {1, 5, 6, 3}, {1, 1, 1, 1});
         }},
        {"strided_slice_every_second_row",
         [](model_builder& b) {
             return b.strided_slice(b.input({1, 7, 5, 3}), {0, 1, 0, 0}, {1, 7, 5, 3}, {1, 2, 1, 1});
         }},
        {"strided_slice_whole",
         [](model_builder& b) {
             return b.strided_slice(b.input({2, 3, 4, 2}), {0, 0, 0, 0}, {2, 3, 4, 2}, {1, 1, 1, 1});
         }},
        {"strided_slice_batch_window",
         [](model_builder& b) {
             return b.strided_slice(b.input({3, 4, 5, 2}), {1, 0, 1, 0}, {3, 4, 4, 2}, {1, 2, 1, 1});
         }},
        {"strided_slice_masks",
         [](model_builder& b) {
             strided_slice_options o;
             // Bit i of a mask belongs to axis i, and a set bit ignores the value given for it.
             // Axes 0 and 2 therefore start at 0, whatever their begin says, and axes 1 and 3 run
             // to their full size. That leaves rows 2 to 5, columns 0, 2 and 4, and channels 1 to
             // 3: {1, 4, 3, 3}.
             o.begin_mask = 0b0101;
             o.end_mask = 0b1010;
             return b.strided_slice(b.input({1, 6, 7, 4}), {0, 2, 3, 1}, {1, -1, 6, 0}, {1, 1, 2, 1}, o);
         }},
        {"strided_slice_negative",
         [](model_builder& b) {
             // Walks backwards. Begin -1 on the height is row 5, and the exclusive end 0 gives
             // rows 5, 3 and 1. To reach index 0 the end must lie below it: -8 on a width of 7
             // becomes -1 and gives columns 6, 3 and 0. An end written as -1 would mean the last
             // column instead.
             return b.strided_slice(b.input({1, 6, 7, 4}), {0, -1, 6, 3}, {1, 0, -8, -5}, {1, -2, -3, -1});
         }},
        {"strided_slice_shrink",
         [](model_builder& b) {
             strided_slice_options o;
             // Bit 0 removes the first axis from the output, so the result is {1, 896, 4} and not
             // {1, 1, 896, 4}. The values are the same either way; only the shape comparison in
             // the test tells them apart.
             o.shrink_axis_mask = 0b0001;
             return b.strided_slice(b.input({1, 1, 896, 16}), {0, 0, 0, 4}, {1, 1, 896, 8}, {1, 1, 1, 1}, o);
         }},
        {"mean_height_width_keep",
         [](model_builder& b) {
             return b.mean(b.input({1, 5, 6, 4}), {1, 2}, true);
         }},
        {"mean_height_width_drop",
         [](model_builder& b) {
             return b.mean(b.input({1, 5, 6, 4}), {1, 2}, false);
         }},
        {"mean_channels",
         [](model_builder& b) {
             return b.mean(b.input({1, 5, 6, 4}), {3}, true);
         }},
        {"mean_height_only",
         [](model_builder& b) {
             // A negative axis counts from the end: -3 of rank 4 is axis 1, the height. Without
             // the kept dimension the result is {1, 6, 4}.
             return b.mean(b.input({1, 5, 6, 4}), {-3}, false);
         }},
        {"fully_connected_flat",
         [](model_builder& b) {
             return b.fully_connected(b.input({1, 12}), weights(b, {5, 12}), weights(b, {5}, 3), false);
         }},
        {"fully_connected_flattens_4d",
         [](model_builder& b) {
             return b.fully_connected(b.input({1, 2, 2, 3}), weights(b, {4, 12}), weights(b, {4}, 3), false);
         }},
        {"fully_connected_rows_no_bias",
         [](model_builder& b) {
             // The last dimension of the weights decides how the input is cut into rows: 3 * 2 * 4
             // = 24 values make 6 rows of 4, so the output is {6, 5}. The next case keeps the
             // leading dimensions instead and gives {1, 3, 2, 5}.
             return b.fully_connected(b.input({3, 2, 4}), weights(b, {5, 4}), -1, false);
         }},
        {"fully_connected_keep_num_dims",
         [](model_builder& b) {
             return b.fully_connected(b.input({1, 3, 2, 4}), weights(b, {5, 4}), weights(b, {5}, 3), true);
         }},
        {"depth_to_space_2",
         [](model_builder& b) {
             // Each group of 2 * 2 channels becomes a 2 x 2 square, so {1, 3, 4, 8} turns into {1,
             // 6, 8, 2}.
             return b.depth_to_space(b.input({1, 3, 4, 8}), 2);
         }},
        {"depth_to_space_3",
         [](model_builder& b) {
             return b.depth_to_space(b.input({1, 2, 3, 9}), 3);
         }},
        {"transpose_conv_2x2_same_s2",
         [=](model_builder& b) {
             return b.transpose_conv_bias(b.input({1, 4, 5, 3}), weights(b, {2, 2, 2, 3}), weights(b, {2}, 3), SAME, 2,
                                          2);
         }},
        {"transpose_conv_3x3_same_s2",
         [=](model_builder& b) {
             return b.transpose_conv_bias(b.input({1, 4, 3, 2}), weights(b, {3, 3, 3, 2}), weights(b, {3}, 3), SAME, 2,
                                          2);
         }},
        {"transpose_conv_4x4_same_s2",
         [=](model_builder& b) {
             // A 4x4 filter at stride 2 makes neighbouring inputs overlap in the output. Uncropped
             // it would be (3 - 1) * 2 + 4 = 8 cells wide; SAME asks for 3 * 2 = 6, so one cell is
             // cut from each side.
             return b.transpose_conv_bias(b.input({1, 3, 3, 2}), weights(b, {2, 4, 4, 2}), weights(b, {2}, 3), SAME, 2,
                                          2);
         }},
        {"transpose_conv_3x3_valid_s1",
         [=](model_builder& b) {
             return b.transpose_conv_bias(b.input({1, 4, 3, 2}), weights(b, {2, 3, 3, 2}), weights(b, {2}, 3), VALID, 1,
                                          1);
         }},
        {"float16_filter",
         [=](model_builder& b) {
             int x = b.input({1, 5, 5, 3});
             int filter = b.constant_via_f16({4, 3, 3, 3}, pattern(108, 9));
             return b.conv_2d(x, filter, b.constant_via_f16({4}, pattern(4, 3)), co(SAME, 1));
         }},
        {"densify_dense_levels",
         [=](model_builder& b) {
             int x = b.input({1, 8});
             std::vector<float> w = pattern(6 * 8, 5);
             int s = b.sparse_constant({6, 8}, w, {{}, {}, {}, {D::DENSE, D::DENSE}});
             return b.fully_connected(x, b.densify(s), -1, false);
         }},
        {"densify_csr_block_map_f16",
         [=](model_builder& b) {
             int x = b.input({2, 8});
             std::vector<float> w = pattern(6 * 8, 5);
             for (size_t i = 0; i < w.size(); ++i) {
                 // The index i / 4 is the number of the 1x4 block, two to a row. Blocks 1, 4, 7
                 // and 10 survive, in rows 0, 2, 3 and 5, so rows 1 and 4 are empty and their
                 // compressed segments have no length.
                 if ((i / 4) % 3 != 1) w[i] = 0.0f; // whole 1x4 blocks of zeros
             }
             // The columns are split into blocks of 4: rows are dense, the block columns within a
             // row are compressed, and the four values inside a block are dense again. This must
             // match the way the zeros were laid above.
             sparse_format f{{}, {1}, {4}, {D::DENSE, D::SPARSE_CSR, D::DENSE}, fb::SparseIndexVector::Uint8Vector};
             int s = b.sparse_constant({6, 8}, w, f, true);
             // The sparse constant is in half precision, so it is made dense first and converted
             // to floats after that.
             return b.fully_connected(x, b.dequantize(b.densify(s)), weights(b, {6}), false);
         }},
        {"densify_csr_filter_uint16",
         [=](model_builder& b) {
             int x = b.input({1, 5, 5, 4});
             std::vector<float> w = pattern(3 * 3 * 3 * 4, 5);
             for (size_t i = 0; i < w.size(); ++i) {
                 // Every fifth value is dropped, so each group of four channels loses at most one.
                 // All columns stay present in the outer compressed level, and the inner one has
                 // segments of 3 or 4 entries.
                 if (i % 5 == 0) w[i] = 0.0f;
             }
             sparse_format f{
                 {}, {}, {}, {D::DENSE, D::DENSE, D::SPARSE_CSR, D::SPARSE_CSR}, fb::SparseIndexVector::Uint16Vector};
             int s = b.sparse_constant({3, 3, 3, 4}, w, f);
             return b.conv_2d(x, b.densify(s), -1, co(SAME, 1));
         }},
        {"blaze_block",
         [=](model_builder& b) {
             // A residual block as the detectors have it: depthwise, pointwise, pooled and padded skip.
             int x = b.input({1, 8, 8, 4});
             int y = conv(b, depthwise(b, x, 1, 5, co(SAME, 2)), 6, 1, co(VALID, 1));
             // Both branches must arrive at {1, 4, 4, 6} for the add. Pooling halves 8 x 8 as the
             // stride-2 depthwise does, and two zero channels raise the skip from 4 to the
             // pointwise convolution's 6.
             int skip = b.pad(b.max_pool_2d(x, po(VALID, 2, 2)), {{0, 0}, {0, 0}, {0, 0}, {0, 2}});
             return b.relu(b.add(y, skip));
         }},
    };
    // Each fused activation on every operator that carries one.
    for (act a : {act::NONE, act::RELU, act::RELU_N1_TO_1, act::RELU6}) {
        std::string suffix = std::string("_") + act_name(a);
        c.push_back({"conv_act" + suffix, [=](model_builder& b) {
                         return conv(b, b.input({1, 5, 4, 3}), 3, 3, co(SAME, 1, 1, a));
                     }});
        c.push_back({"depthwise_act" + suffix, [=](model_builder& b) {
                         return depthwise(b, b.input({1, 5, 4, 3}), 1, 3, co(SAME, 1, 1, a));
                     }});
        c.push_back({"add_act" + suffix, [=](model_builder& b) {
                         return b.add(b.mul(b.input({1, 3, 4, 2}), b.constant({1}, {3})), b.input({1, 3, 4, 2}), a);
                     }});
        c.push_back({"mul_act" + suffix, [=](model_builder& b) {
                         // The two factors have opposite signs and different sizes, so the
                         // channels meet the activation's limits differently.
                         return b.mul(b.input({1, 3, 4, 2}), b.constant({2}, {4, -3}), a);
                     }});
        c.push_back({"max_pool_act" + suffix, [=](model_builder& b) {
                         return b.max_pool_2d(b.input({1, 6, 6, 2}), po(SAME, 3, 2, a));
                     }});
        c.push_back({"average_pool_act" + suffix, [=](model_builder& b) {
                         return b.average_pool_2d(b.input({1, 6, 6, 2}), po(SAME, 3, 2, a));
                     }});
        c.push_back({"fully_connected_act" + suffix, [=](model_builder& b) {
                         return b.fully_connected(b.mul(b.input({1, 6}), b.constant({1}, {3})), weights(b, {4, 6}),
                                                  weights(b, {4}, 3), false, a);
                     }});
        c.push_back(
            {"concat_act" + suffix, [=](model_builder& b) {
                 return b.concatenation({b.mul(b.input({1, 2, 3}), b.constant({1}, {3})), b.input({1, 2, 3})}, 2, a);
             }});
    }
    return c;
}

class operators : public ::testing::TestWithParam<std::tuple<op_case, path>> {};

// Builds the case's model once and gives the same bytes and inputs to the reference and to the
// engine. Shape and size are checked before the values, since equal values in a wrong shape would
// still be an error.
TEST_P(operators, match_the_reference) {
    const auto& [c, p] = GetParam();
    model_builder b;
    b.output(c.build(b));
    const auto file = b.finish();

    reference_interpreter reference(file);
    std::vector<std::vector<float>> inputs;
    for (size_t i = 0; i < reference.input_count(); ++i) {
        // Each input gets its own seed. With one seed for all, two inputs of equal shape would
        // hold the same data, and a kernel that reads one operand twice would pass.
        inputs.push_back(pattern(static_cast<size_t>(count(reference.input_shape(i))), uint32_t(i + 1)));
        reference.set_input(i, inputs.back());
    }
    reference.invoke();
    const std::vector<float>& expected = reference.output(0);

    const engine_result r = run_engine(file, p, 1, inputs);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.shapes[0], reference.output_shape(0));
    ASSERT_EQ(r.outputs[0].size(), expected.size());
    // The error is measured against the spread of the expected output, so one limit serves outputs
    // of very different scale.
    EXPECT_LE(relative_error(r.outputs[0], expected, range_of(expected)), 1e-5)
        << "output range " << range_of(expected);
}

INSTANTIATE_TEST_SUITE_P(table, operators,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Values(path::reference_only, path::backend)),
                         [](const auto& info) {
                             // The path is appended so that the two runs of a case have different
                             // names.
                             return std::get<0>(info.param).name + "_" +
                                    (std::get<1>(info.param) == path::backend ? "default" : "reference");
                         });

// Every one of the 65536 half-precision values, through DEQUANTIZE, exactly as IEEE defines them.
class float16_values : public ::testing::TestWithParam<path> {};

TEST_P(float16_values, decode_exactly) {
    model_builder b;
    // Each element's index is its own bit pattern, so a failure's index names the half-precision
    // value that went wrong.
    std::vector<uint16_t> bits(65536);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint16_t>(i);
    // A reshape moves the bits as they are; arithmetic would not do on the XNNPACK path, whose
    // clamping kernels turn NaN into their lower limit.
    b.output(b.reshape(b.dequantize(b.constant_f16({65536}, bits)), {65536}));
    const engine_result r = run_engine(b.finish(), GetParam(), 1);
    ASSERT_EQ(r.error, "");
    int wrong = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        const float expected = half_to_float(bits[i]);
        const float actual = r.outputs[0][i];
        // A NaN need only stay a NaN, whatever its payload. All other values are compared by their
        // bits, because == would take -0 for +0.
        const bool same =
            std::isnan(expected) ? std::isnan(actual) : std::memcmp(&expected, &actual, sizeof(float)) == 0;
        // The counter rises on every mismatch, but only the first five are printed; a broken
        // decoder would otherwise write tens of thousands of lines.
        if (!same && ++wrong <= 5)
            ADD_FAILURE() << std::hex << "0x" << i << ": " << actual << ", expected " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(paths, float16_values, ::testing::Values(path::reference_only, path::backend),
                         [](const auto& info) {
                             return std::string(info.param == path::backend ? "default" : "reference");
                         });

// Several threads give the same results as one.
TEST(operators_threads, two_and_four_threads_match_one) {
    model_builder b;
    int x = b.input({1, 16, 16, 8});
    int y = conv(b, depthwise(b, x, 1, 3, co(fb::Padding::SAME, 1)), 16, 1, co(fb::Padding::VALID, 1));
    // The mean keeps its reduced axis, so {1, 16, 16, 16} becomes {1, 16, 16, 1} and the resize
    // still has four dimensions to work on.
    b.output(b.resize_bilinear(b.mean(y, {3}, true), 32, 32, false, true));
    const auto file = b.finish();
    const engine_result one = run_engine(file, path::backend, 1);
    ASSERT_EQ(one.error, "");
    for (int threads : {2, 4}) {
        const engine_result many = run_engine(file, path::backend, threads);
        ASSERT_EQ(many.error, "") << threads;
        // The comparison is within a tolerance and not bit for bit, with the single-threaded run
        // as the measure.
        EXPECT_LE(relative_error(many.outputs[0], one.outputs[0], range_of(one.outputs[0])), 1e-5) << threads;
    }
}

} // namespace
