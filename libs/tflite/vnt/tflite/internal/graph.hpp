#pragma once
// The prepared graph: what the reader makes of a verified model file and what the executor and its
// backends run. Tensors carry their shape, their constant float32 data (in the caller's model bytes
// or in the model's folded storage) or, once an interpreter has planned its arena, their offset in
// it. Operators carry their kind, the file's builtin code, tensor indices (-1 for an absent
// optional input) and their options already parsed: padding resolved to cell counts, strides,
// dilations and fused activations as clamp limits. Constants behind DEQUANTIZE and DENSIFY are
// folded away before anything sees the graph, so every operator here reads float32 activations.
//
// Shapes are static and checked by the reader: every operator's output shape is consistent with
// its inputs and options, so kernels need no checks of their own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vnt::tfl::internal {

/// Operators the interpreter runs. Values are the file's builtin codes; the one custom operator
/// gets a value outside their range.
enum class op_type : int32_t {
    add = 0,
    average_pool_2d = 1,
    concatenation = 2,
    conv_2d = 3,
    depthwise_conv_2d = 4,
    depth_to_space = 5,
    fully_connected = 9,
    logistic = 14,
    max_pool_2d = 17,
    mul = 18,
    relu = 19,
    reshape = 22,
    resize_bilinear = 23,
    pad = 34,
    mean = 40,
    strided_slice = 45,
    prelu = 54,
    hard_swish = 117,
    // custom "Convolution2DTransposeBias": transposed convolution with bias
    transpose_conv_bias = 100000,
};

/// The operator's name for messages ("CONV_2D", "Convolution2DTransposeBias").
const char* op_type_name(op_type type);

/// Element type of a tensor (the file's numbers).
enum class element_type : int8_t { float32 = 0, float16 = 1, int32 = 2, uint8 = 3, int64 = 4, int8 = 9 };

/// Sentinel for "not in the arena".
inline constexpr std::size_t no_offset = std::numeric_limits<std::size_t>::max();

struct tensor_info {
    std::vector<int32_t> shape;
    element_type type = element_type::float32;
    std::string name;
    std::size_t elements = 0; // product of the shape (1 for a scalar)
    std::size_t bytes = 0;    // elements × element size
    bool is_const = false;    // data below is valid and never written
    bool is_variable = false; // state kept between invokes; reset_variable_tensors restores it
    // Constant data: float32 (after folding) for float tensors, the file's bytes for int32 operands
    // (shapes, axes, paddings), read with memcpy since file data need not be aligned. Variable
    // tensors keep their initial contents here (null: zeros).
    const void* data = nullptr;
    // Arena offset of a non-constant tensor, set by the interpreter's plan (no_offset before).
    std::size_t arena_offset = no_offset;
    // First and last operator index using the tensor (-1: graph input, before the first op;
    // ops.size(): graph output, after the last). Set by the reader; the planner reads them.
    int first_use = -1;
    int last_use = -1;
};

/// Clamp limits of a fused activation (none: ±infinity).
struct activation_clamp {
    float min = -std::numeric_limits<float>::infinity();
    float max = std::numeric_limits<float>::infinity();
    bool is_none() const {
        return min == -std::numeric_limits<float>::infinity() && max == std::numeric_limits<float>::infinity();
    }
};

enum class padding_type : int8_t { same = 0, valid = 1 };

/// Cells of implicit padding on each side. SAME puts the odd cell at the bottom/right.
struct padding_2d {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

/// Parsed options; each operator fills the members of its kind, the rest keep their defaults.
struct op_params {
    padding_type padding = padding_type::valid;
    padding_2d pad;                 // convolutions, pools, transposed convolution
    int stride_h = 1, stride_w = 1; // convolutions, pools, transposed convolution
    int dilation_h = 1, dilation_w = 1;
    int filter_h = 1, filter_w = 1; // pools; kernel size of convolutions
    int depth_multiplier = 1;       // depthwise: output channels / input channels
    bool keep_num_dims = false;     // fully connected
    int axis = 0;                   // concatenation, non-negative
    bool align_corners = false;     // resize bilinear
    bool half_pixel_centers = false;
    bool keep_dims = false; // mean
    std::vector<int> axes;  // mean: sorted, unique, non-negative
    int block_size = 1;     // depth to space
    // pad: cells before and after per dimension of the input
    std::vector<std::array<int, 2>> paddings;
    // strided slice, resolved per input dimension: first index, step and element count
    std::vector<int> slice_begin, slice_stride, slice_count;
};

struct op {
    op_type type = op_type::add;
    int32_t builtin_code = 0; // the file's code (32 for the custom operator)
    int node = 0;             // position in the file's operator list, for messages
    std::vector<int> inputs;  // tensor indices; -1 marks an absent optional input (bias)
    std::vector<int> outputs;
    activation_clamp activation;
    op_params params;
};

struct graph {
    std::vector<tensor_info> tensors;
    std::vector<op> ops; // in execution order, folded constant producers removed
    std::vector<int> inputs;
    std::vector<int> outputs;
};

/// Size in bytes of one element of the type.
std::size_t element_size(element_type type);

} // namespace vnt::tfl::internal
