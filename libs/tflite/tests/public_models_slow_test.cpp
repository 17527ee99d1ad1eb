// The public models scripts/fetch-models puts in VNT_MODEL_DIR: the verifier accepts them, their
// constants and options are what their operators need, their shapes are exactly the ones the
// features rely on, and on a fixed input the interpreter (1 and 2 threads, and the reference
// kernels alone) agrees with the test reference. Without VNT_MODEL_DIR the tests skip, unless
// VNT_REQUIRE_MODELS=1 (CI) makes a missing model a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <vnt/tflite/internal/tflite_subset_generated.h>

#include "engine_run.hpp"
#include "vnt/tflite/testing/reference_interpreter.hpp"

namespace {

using namespace vnt::tfl::test;
namespace fb = vnt::tfl::fb;

// What one model must look like from outside: its single input's shape and its outputs' shapes in
// the order in which the model lists them. The file name also serves as cache key and test name.
struct public_model {
    const char* file;
    std::vector<int32_t> input;
    std::vector<std::vector<int32_t>> outputs;
};

// Lets gtest print the file name when a test fails, where it would otherwise dump the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const public_model& m) { return os << m.file; }

const public_model public_models[] = {
    {"face_detection_short_range.tflite", {1, 128, 128, 3}, {{1, 896, 16}, {1, 896, 1}}},
    {"face_landmark.tflite", {1, 192, 192, 3}, {{1, 1, 1, 1404}, {1, 1, 1, 1}}},
    {"selfie_segmentation.tflite", {1, 256, 256, 3}, {{1, 256, 256, 1}}},
};

// The model's bytes, or empty after skipping (or failing, when models are required) with a message.
const std::vector<uint8_t>& load(const public_model& m) {
    // Each file is read at most once per process, and a miss is remembered as empty bytes.
    // References handed out earlier stay valid when another model is added, because a std::map
    // does not move its elements.
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto found = cache.find(m.file);
    if (found != cache.end()) return found->second;
    std::vector<uint8_t>& bytes = cache[m.file];
    const char* dir = std::getenv("VNT_MODEL_DIR");
    if (dir && *dir) {
        std::ifstream in(std::string(dir) + "/" + m.file, std::ios::binary);
        // A file that cannot be opened gives an iterator already at its end, so the result is
        // empty and takes the same way as an unset directory.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

bool models_required() {
    const char* v = std::getenv("VNT_REQUIRE_MODELS");
    return v && std::string(v) == "1";
}

// This has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, and inside a
// helper they would leave only the helper while the test went on with empty bytes. It also
// declares the bytes for the rest of the test, so it comes first in each one.
#define LOAD_OR_SKIP(bytes, m)                                                                                         \
    const std::vector<uint8_t>& bytes = load(m);                                                                       \
    if (bytes.empty()) {                                                                                               \
        const std::string message = std::string(m.file) + " not found in VNT_MODEL_DIR (" +                            \
                                    (std::getenv("VNT_MODEL_DIR") ? std::getenv("VNT_MODEL_DIR") : "unset") +          \
                                    "); scripts/fetch-models fetches it";                                              \
        if (models_required()) FAIL() << message;                                                                      \
        GTEST_SKIP() << message;                                                                                       \
    }

// Bytes for one element in a dense buffer. Types without a branch count as one byte, so a wider
// type needs its own branch before a model with it can be checked.
size_t element_size(fb::TensorType type) {
    switch (type) {
    case fb::TensorType::FLOAT32:
    case fb::TensorType::INT32:
        return 4;
    case fb::TensorType::FLOAT16:
    case fb::TensorType::INT16:
        return 2;
    case fb::TensorType::INT64:
        return 8;
    default:
        return 1;
    }
}

// The option table each operator of these models carries; NONE where it carries none.
std::vector<fb::BuiltinOptions> allowed_options(fb::BuiltinOperator op) {
    using O = fb::BuiltinOptions;
    using B = fb::BuiltinOperator;
    // An empty list means that the operator is not expected in these models at all, which the
    // caller treats as a failure. That differs from a list holding NONE, which says the operator
    // is known and may come without a table.
    switch (op) {
    case B::CONV_2D:
        return {O::Conv2DOptions};
    case B::DEPTHWISE_CONV_2D:
        return {O::DepthwiseConv2DOptions};
    case B::ADD:
        return {O::AddOptions};
    case B::MUL:
        return {O::MulOptions};
    case B::MAX_POOL_2D:
    case B::AVERAGE_POOL_2D:
        return {O::Pool2DOptions};
    case B::RESHAPE:
        return {O::ReshapeOptions, O::NONE};
    case B::RESIZE_BILINEAR:
        return {O::ResizeBilinearOptions};
    case B::CONCATENATION:
        return {O::ConcatenationOptions};
    case B::FULLY_CONNECTED:
        return {O::FullyConnectedOptions};
    case B::PAD:
        return {O::PadOptions, O::NONE};
    case B::MEAN:
        return {O::ReducerOptions};
    case B::STRIDED_SLICE:
        return {O::StridedSliceOptions};
    case B::DEPTH_TO_SPACE:
        return {O::DepthToSpaceOptions};
    case B::HARD_SWISH:
        return {O::HardSwishOptions, O::NONE};
    case B::DEQUANTIZE:
        return {O::DequantizeOptions, O::NONE};
    case B::DENSIFY:
        return {O::DensifyOptions, O::NONE};
    case B::LOGISTIC:
    case B::RELU:
    case B::PRELU:
    // A custom operator keeps its parameters in the separate custom_options bytes, so its builtin
    // table is NONE.
    case B::CUSTOM:
        return {O::NONE};
    default:
        return {};
    }
}

// A copy of the model whose outputs produced by LOGISTIC are replaced by that operator's input. A
// sigmoid over logits that reach several hundred turns float32 rounding of the logits (a few 1e-6
// of their scale) into visible differences of the probabilities; the logits are what the
// comparison can judge fairly, and LOGISTIC itself is checked by the operator table.
std::vector<uint8_t> with_logits(const std::vector<uint8_t>& bytes) {
    // The edit is made in a copy because the caller's bytes are the cached ones, shared with the
    // other tests.
    std::vector<uint8_t> copy = bytes;
    const fb::Model* file = fb::GetModel(copy.data());
    const fb::SubGraph* graph = file->subgraphs()->Get(0);
    // Generated accessors are read-only, so the cast opens the output list inside the copy for
    // writing. One index replaces another of the same size, which leaves every offset in the
    // buffer valid. Plain assignment relies on a little-endian host, the byte order FlatBuffers
    // stores.
    auto* outputs = const_cast<int32_t*>(reinterpret_cast<const int32_t*>(graph->outputs()->Data()));
    for (flatbuffers::uoffset_t i = 0; i < graph->outputs()->size(); ++i) {
        for (const fb::Operator* op : *graph->operators()) {
            const fb::OperatorCode* code = file->operator_codes()->Get(op->opcode_index());
            // An output is redirected only when the operator's first result is that very tensor;
            // sigmoids inside the graph stay as they are.
            if (code->builtin_code() == fb::BuiltinOperator::LOGISTIC && op->outputs()->Get(0) == outputs[i]) {
                outputs[i] = op->inputs()->Get(0);
            }
        }
    }
    return copy;
}

class public_models_test : public ::testing::TestWithParam<public_model> {};

TEST_P(public_models_test, verifier_accepts) {
    LOAD_OR_SKIP(bytes, GetParam());
    // Starts out non-empty, so that the check for an empty reason below shows that create cleared
    // it.
    std::string reason = "unset";
    auto m = vnt::tfl::model::create(bytes.data(), bytes.size(), &reason);
    ASSERT_NE(m, nullptr) << reason;
    EXPECT_EQ(reason, "");
    EXPECT_EQ(m->refusal(), "");
}

TEST_P(public_models_test, dense_constants_hold_count_times_element_size) {
    LOAD_OR_SKIP(bytes, GetParam());
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    // The accessors used from here on follow offsets found in the file, so the structure is
    // verified before anything is read.
    ASSERT_TRUE(fb::VerifyModelBuffer(verifier));
    const fb::Model* file = fb::GetModel(bytes.data());
    const fb::SubGraph* graph = file->subgraphs()->Get(0);
    int constants = 0;
    for (const fb::Tensor* t : *graph->tensors()) {
        const fb::Buffer* b = file->buffers()->Get(t->buffer());
        // Tensors computed at run time have no data of their own to measure. Sparse constants are
        // left out because their buffer holds only the stored values, fewer than the shape
        // suggests.
        if (!b->data() || b->data()->size() == 0 || t->sparsity()) continue;
        size_t count = 1;
        for (int32_t d : *t->shape()) count *= static_cast<size_t>(d);
        EXPECT_EQ(b->data()->size(), count * element_size(t->type())) << t->name()->str();
        ++constants;
    }
    // Without this the test would pass with nothing checked if the loop skipped every tensor.
    EXPECT_GT(constants, 10);
}

TEST_P(public_models_test, option_types_match_opcodes) {
    LOAD_OR_SKIP(bytes, GetParam());
    const fb::Model* file = fb::GetModel(bytes.data());
    const fb::SubGraph* graph = file->subgraphs()->Get(0);
    for (flatbuffers::uoffset_t i = 0; i < graph->operators()->size(); ++i) {
        const fb::Operator* op = graph->operators()->Get(i);
        const fb::OperatorCode* code = file->operator_codes()->Get(op->opcode_index());
        // Older files fill in only the deprecated one-byte code and leave the newer field at 0,
        // while codes too large for a byte are found only in the newer one. The larger of the two
        // is the real operator in both cases.
        const auto builtin = static_cast<fb::BuiltinOperator>(
            std::max<int32_t>(code->deprecated_builtin_code(), static_cast<int32_t>(code->builtin_code())));
        const auto allowed = allowed_options(builtin);
        ASSERT_FALSE(allowed.empty()) << "node " << i << ": operator " << fb::EnumNameBuiltinOperator(builtin);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), op->builtin_options_type()), allowed.end())
            << "node " << i << ": " << fb::EnumNameBuiltinOperator(builtin) << " with "
            << fb::EnumNameBuiltinOptions(op->builtin_options_type());
        // Only one custom operator is accepted, and the size of its options is fixed, so a model
        // with another layout fails here by name or by length.
        if (builtin == fb::BuiltinOperator::CUSTOM) {
            EXPECT_EQ(code->custom_code()->str(), "Convolution2DTransposeBias");
            ASSERT_NE(op->custom_options(), nullptr);
            EXPECT_EQ(op->custom_options()->size(), 12u);
        }
    }
}

TEST_P(public_models_test, shapes_are_exact) {
    LOAD_OR_SKIP(bytes, GetParam());
    const engine_result r = run_engine(bytes, path::backend, 1);
    ASSERT_EQ(r.error, "");
    // The engine run above supplies the output shapes. The input's shape and type are asked of an
    // interpreter created here, after its tensors have been allocated.
    auto m = vnt::tfl::model::create(bytes.data(), bytes.size());
    vnt::tfl::interpreter_options options;
    auto it = vnt::tfl::interpreter::create(*m, options);
    ASSERT_NE(it, nullptr);
    ASSERT_EQ(it->allocate_tensors(), vnt::tfl::status::ok);
    ASSERT_EQ(it->input_count(), 1u);
    const auto in = it->input_tensor(0)->shape();
    EXPECT_EQ(std::vector<int32_t>(in.begin(), in.end()), GetParam().input);
    EXPECT_EQ(it->input_tensor(0)->type(), vnt::tfl::tensor_type::float32);
    EXPECT_EQ(r.shapes, GetParam().outputs);
}

TEST_P(public_models_test, interpreter_agrees_with_the_reference) {
    LOAD_OR_SKIP(original, GetParam());
    // Reference and engine both get the edited model, so they compare the same logits.
    const std::vector<uint8_t> bytes = with_logits(original);
    reference_interpreter reference(bytes);
    ASSERT_EQ(reference.input_count(), 1u);
    size_t count = 1;
    for (int32_t d : reference.input_shape(0)) count *= static_cast<size_t>(d);
    const std::vector<float> input = pattern(count, 11);
    reference.set_input(0, input);
    reference.invoke();

    struct run {
        path p;
        int threads;
    };
    // The default path runs with one and with two threads, and the reference kernels once. Each is
    // held against the same expected outputs, so a failure shows whether the path or the threading
    // is to blame.
    for (const run& c : {run{path::backend, 1}, run{path::backend, 2}, run{path::reference_only, 1}}) {
        const engine_result r = run_engine(bytes, c.p, c.threads, {input});
        ASSERT_EQ(r.error, "") << path_name(c.p) << " " << c.threads;
        ASSERT_EQ(r.outputs.size(), reference.output_count());
        for (size_t i = 0; i < r.outputs.size(); ++i) {
            const std::vector<float>& expected = reference.output(i);
            ASSERT_EQ(r.outputs[i].size(), expected.size());
            // The scale is the largest magnitude and not the range: the landmark model's second
            // output is a single value, which has no spread to measure against. The limit is ten
            // times that of the operator table, since rounding adds up over a whole network.
            EXPECT_LE(relative_error(r.outputs[i], expected, largest_magnitude(expected)), 1e-4)
                << path_name(c.p) << ", " << c.threads << " threads, output " << i << " (largest magnitude "
                << largest_magnitude(expected) << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(fetched, public_models_test, ::testing::ValuesIn(public_models), [](const auto& info) {
    std::string name = info.param.file;
    // The name is cut at the first dot, as gtest does not allow dots in test names.
    return name.substr(0, name.find('.'));
});

} // namespace
