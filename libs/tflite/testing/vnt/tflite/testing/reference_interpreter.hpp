// A naive float interpreter of .tflite files that the tests hold the engine's interpreter against.
// It shares nothing with libs/tflite but the generated schema header: it decodes float16 and
// sparse constants, works out paddings, output shapes and fused activations itself, and runs every
// operator as the plainest loop over the output with double accumulation. Slow by design; meant
// for small generated models and single runs of the public ones.
//
// Tensors are kept as float32 between operators, as any float interpreter does. Construction
// verifies the file with the FlatBuffers verifier and throws std::runtime_error naming the
// operator for anything it cannot run (an unknown operator, a shape that does not match what the
// operator produces, a fused activation without a clamp form). Not thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vnt::tfl::test {

// IEEE half-precision bits to float, worked out bit by bit (subnormals, infinities, NaN).
float half_to_float(uint16_t bits);

class reference_interpreter {
public:
    // The bytes are copied.
    explicit reference_interpreter(std::span<const uint8_t> model);

    size_t input_count() const { return m_inputs.size(); }
    size_t output_count() const { return m_outputs.size(); }
    const std::vector<int32_t>& input_shape(size_t index) const;
    const std::vector<int32_t>& output_shape(size_t index) const;

    // Throws std::invalid_argument unless the count matches the input's element count.
    void set_input(size_t index, std::vector<float> values);
    // Runs every operator in file order.
    void invoke();
    const std::vector<float>& output(size_t index) const;

private:
    struct value {
        std::vector<int32_t> shape;
        std::vector<float> data;
        std::vector<int32_t> ints; // int32 constants (shapes, paddings, axes, slice bounds)
        bool is_int = false;
        bool known = false;
    };
    void run_operator(size_t index);
    value& at(int32_t tensor);

    std::vector<uint8_t> m_bytes;
    std::vector<value> m_values;
    std::vector<int32_t> m_inputs;
    std::vector<int32_t> m_outputs;
    std::vector<bool> m_constant;
};

} // namespace vnt::tfl::test
