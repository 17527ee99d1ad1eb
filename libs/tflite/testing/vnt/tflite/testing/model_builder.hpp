// Builds .tflite model files in memory for tests, benchmarks and fuzz seeds: float32 inputs and
// intermediates, float32, float16 and int32 constants, sparse constants (any mix of dense and CSR
// levels, block maps, int32/uint16/uint8 index vectors), every operator the interpreter runs with
// its options, and the custom transposed convolution with its 12-byte options. Each operator helper
// works out its output's shape and returns the new output tensor.
//
// The model is kept as a plain description (`model_desc`) until `finish()` serialises it with the
// FlatBuffers builder, so a test can break any part of it first (an index out of range, a negative
// dimension, a wrong option type) and get a file that is malformed exactly there. Errors in the
// builder's own arguments (a shape that does not fit, an unknown axis) throw std::invalid_argument.
// Not thread-safe; one builder per model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vnt/tflite/internal/tflite_subset_generated.h>

namespace vnt::tfl::test {

namespace fb = vnt::tfl::fb;

// One level of a sparse constant, in traversal order: dense with its size, or CSR with its
// segment and index vectors.
struct sparse_level {
    fb::DimensionType format = fb::DimensionType::DENSE;
    int32_t dense_size = 0;
    std::vector<int64_t> segments;
    std::vector<int64_t> indices;
    fb::SparseIndexVector segments_type = fb::SparseIndexVector::Int32Vector;
    fb::SparseIndexVector indices_type = fb::SparseIndexVector::Int32Vector;
};

struct sparsity_desc {
    std::vector<int32_t> traversal_order;
    std::vector<int32_t> block_map;
    std::vector<sparse_level> levels;
};

struct tensor_desc {
    std::vector<int32_t> shape;
    fb::TensorType type = fb::TensorType::FLOAT32;
    uint32_t buffer = 0;
    std::string name;
    std::optional<sparsity_desc> sparsity;
    // Written as quantization parameters with one scale, making the tensor a quantised one.
    bool quantized = false;
};

struct buffer_desc {
    std::vector<uint8_t> data;
    // Stored after the FlatBuffers table, found through the buffer's offset and size fields.
    bool external = false;
    // Written as the offset and size fields as they are, instead of where the data really lies.
    std::optional<std::pair<uint64_t, uint64_t>> forced_range;
};

struct opcode_desc {
    int32_t builtin_code = 0;
    int8_t deprecated_builtin_code = 0;
    std::string custom_code;
    int32_t version = 1;
};

using options_writer = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

struct operator_desc {
    uint32_t opcode_index = 0;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    fb::BuiltinOptions options_type = fb::BuiltinOptions::NONE;
    options_writer options;
    std::optional<std::vector<uint8_t>> custom_options;
};

struct model_desc {
    uint32_t version = 3;
    std::vector<opcode_desc> opcodes;
    std::vector<tensor_desc> tensors;
    std::vector<buffer_desc> buffers{buffer_desc{}}; // buffer 0 is the empty sentinel
    std::vector<operator_desc> operators;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    bool has_subgraph = true;
};

struct conv_options {
    fb::Padding padding = fb::Padding::SAME;
    int32_t stride_w = 1;
    int32_t stride_h = 1;
    int32_t dilation_w = 1;
    int32_t dilation_h = 1;
    fb::ActivationFunctionType activation = fb::ActivationFunctionType::NONE;
};

struct pool_options {
    fb::Padding padding = fb::Padding::SAME;
    int32_t stride_w = 1;
    int32_t stride_h = 1;
    int32_t filter_w = 2;
    int32_t filter_h = 2;
    fb::ActivationFunctionType activation = fb::ActivationFunctionType::NONE;
};

struct strided_slice_options {
    int32_t begin_mask = 0;
    int32_t end_mask = 0;
    int32_t ellipsis_mask = 0;
    int32_t new_axis_mask = 0;
    int32_t shrink_axis_mask = 0;
};

// How a sparse constant is stored: its traversal order (n dimensions, then the block dimensions),
// which dimension each block dimension splits, each level's format in traversal order and the
// block sizes. Empty traversal order = identity order.
struct sparse_format {
    std::vector<int32_t> traversal_order;
    std::vector<int32_t> block_map;
    std::vector<int32_t> block_sizes;
    std::vector<fb::DimensionType> formats;
    fb::SparseIndexVector index_type = fb::SparseIndexVector::Int32Vector;
};

// The name of the custom transposed convolution with bias.
inline constexpr const char* transpose_conv_bias_code = "Convolution2DTransposeBias";

// IEEE half-precision bits of a float (round to nearest even), for building float16 constants.
uint16_t to_half(float value);

class model_builder {
public:
    // A float32 tensor with no data, listed as a model input.
    int input(std::vector<int32_t> shape, std::string name = {});
    // A float32 tensor with no data (an intermediate).
    int tensor(std::vector<int32_t> shape, fb::TensorType type = fb::TensorType::FLOAT32);
    int constant(std::vector<int32_t> shape, const std::vector<float>& values);
    int constant_f16(std::vector<int32_t> shape, const std::vector<uint16_t>& bits);
    int constant_i32(std::vector<int32_t> shape, const std::vector<int32_t>& values);
    // The dense values stored sparsely (zeros left out where a CSR level allows), as float32 or
    // float16.
    int sparse_constant(std::vector<int32_t> shape, const std::vector<float>& dense, const sparse_format& format,
                        bool half = false);
    // A float16 constant and the DEQUANTIZE that turns it into float32; returns the float32 tensor.
    int constant_via_f16(std::vector<int32_t> shape, const std::vector<float>& values);
    void output(int tensor);

    int conv_2d(int input, int filter, int bias, const conv_options& options = {});
    int depthwise_conv_2d(int input, int filter, int bias, int depth_multiplier, const conv_options& options = {});
    int add(int a, int b, fb::ActivationFunctionType activation = fb::ActivationFunctionType::NONE);
    int mul(int a, int b, fb::ActivationFunctionType activation = fb::ActivationFunctionType::NONE);
    int prelu(int input, int alpha);
    int relu(int input);
    int logistic(int input);
    int hard_swish(int input);
    int pad(int input, const std::vector<std::pair<int32_t, int32_t>>& paddings);
    int max_pool_2d(int input, const pool_options& options);
    int average_pool_2d(int input, const pool_options& options);
    int reshape(int input, std::vector<int32_t> new_shape);
    int resize_bilinear(int input, int32_t height, int32_t width, bool align_corners, bool half_pixel_centers);
    int mean(int input, const std::vector<int32_t>& axes, bool keep_dims);
    int concatenation(const std::vector<int>& inputs, int32_t axis,
                      fb::ActivationFunctionType activation = fb::ActivationFunctionType::NONE);
    // bias < 0: none.
    int fully_connected(int input, int weights, int bias, bool keep_num_dims,
                        fb::ActivationFunctionType activation = fb::ActivationFunctionType::NONE);
    int depth_to_space(int input, int32_t block_size);
    int strided_slice(int input, const std::vector<int32_t>& begin, const std::vector<int32_t>& end,
                      const std::vector<int32_t>& strides, const strided_slice_options& options = {});
    int dequantize(int input);
    int densify(int input);
    // The custom transposed convolution: weights [out channels, kh, kw, in channels], bias [out].
    int transpose_conv_bias(int input, int weights, int bias, fb::Padding padding, int32_t stride_w, int32_t stride_h);

    // An operator as given: the opcode is added (or found), nothing is checked.
    void add_operator(fb::BuiltinOperator code, std::vector<int32_t> inputs, std::vector<int32_t> outputs,
                      fb::BuiltinOptions options_type = fb::BuiltinOptions::NONE, options_writer options = {});
    void add_custom_operator(const std::string& custom_code, std::vector<int32_t> inputs, std::vector<int32_t> outputs,
                             std::vector<uint8_t> custom_options);
    uint32_t opcode(fb::BuiltinOperator code, const std::string& custom_code = {});

    std::vector<int32_t> shape(int tensor) const;
    model_desc& desc() { return m_desc; }
    const model_desc& desc() const { return m_desc; }

    // The model file.
    std::vector<uint8_t> finish() const;

private:
    int add_tensor(std::vector<int32_t> shape, fb::TensorType type, std::vector<uint8_t> data);
    int unary(fb::BuiltinOperator code, int input, fb::BuiltinOptions options_type = fb::BuiltinOptions::NONE,
              options_writer options = {});
    int binary(fb::BuiltinOperator code, int a, int b, fb::BuiltinOptions options_type, options_writer options);
    int pool(fb::BuiltinOperator code, int input, const pool_options& options);

    model_desc m_desc;
};

// Serialises a description (what model_builder::finish does).
std::vector<uint8_t> serialize(const model_desc& desc);

} // namespace vnt::tfl::test
