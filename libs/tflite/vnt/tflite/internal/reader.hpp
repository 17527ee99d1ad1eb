#pragma once
// The model reader: verifies a .tflite file (outside input) and prepares its graph.
//
// verify_and_read checks the bytes before any use: the "TFL3" identifier, the FlatBuffers verifier,
// subgraph 0, every tensor/buffer/opcode index, dimensions, counts and byte sizes without overflow,
// constant sizes, external data inside the file, operator input/output counts and option types,
// strides, dilations, paddings and kernel sizes, tensors defined before use and produced once, and
// sparse index vectors. A failure leaves `error` saying what is wrong and where.
//
// It then prepares the graph: constants behind DENSIFY and DEQUANTIZE are folded to float32 into
// `folded` storage, fused activations become clamp limits, padding becomes cell counts, and every
// operator's shapes are checked against its options. What makes the model unrunnable rather than
// malformed (an unsupported operator, a quantised activation, a fused TANH or SIGN_BIT) lands in
// `refusal`, naming the operator and its node; the graph is then incomplete and must not be run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/tflite/internal/graph.hpp"

namespace vnt::tfl::internal {

struct read_result {
    graph g;
    std::vector<std::unique_ptr<float[]>> folded;
    std::string refusal;
};

/// False plus `error` for bytes that are no valid model.
bool verify_and_read(const uint8_t* data, std::size_t size, read_result& out, std::string& error);

/// The implicit padding and output size of one spatial dimension of a convolution or pool.
/// Returns the output size (≤ 0 when the kernel does not fit), with the padding before and after.
int conv_output_size(padding_type padding, int input, int kernel, int stride, int dilation, int& before, int& after);

} // namespace vnt::tfl::internal
