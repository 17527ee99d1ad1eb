// The interpreter operations the network runner relies on, over small models built here with the
// FlatBuffers builder: model over the caller's bytes or empty plus a reason, refusals naming
// operator and node, allocation, tensor views and copies, invoke and the error reporter.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <vector>

#include "vnt/tflite/internal/tflite_subset_generated.h"
#include "vnt/tflite/internal/executor.hpp"
#include "vnt/tflite/internal/reader.hpp"
#include "vnt/tflite/internal/reference_kernels.hpp"
#include "vnt/tflite/interpreter.hpp"

namespace {

namespace fbs = vnt::tfl::fb;
using vnt::tfl::status;

struct tensor_spec {
    tensor_spec(std::vector<int32_t> s, fbs::TensorType t = fbs::TensorType::FLOAT32, std::vector<uint8_t> d = {})
        : shape(std::move(s)), type(t), data(std::move(d)) {}
    std::vector<int32_t> shape;
    fbs::TensorType type;
    std::vector<uint8_t> data; // empty: no buffer
};

struct op_spec {
    fbs::BuiltinOperator code;
    std::vector<int32_t> inputs, outputs;
    std::function<std::pair<fbs::BuiltinOptions, flatbuffers::Offset<void>>(flatbuffers::FlatBufferBuilder&)> options;
};

template <class T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v) {
    std::vector<uint8_t> out(v.size() * sizeof(T));
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

std::vector<uint8_t> build(const std::vector<tensor_spec>& tensors, const std::vector<op_spec>& ops,
                           std::vector<int32_t> inputs, std::vector<int32_t> outputs) {
    flatbuffers::FlatBufferBuilder b;
    std::vector<flatbuffers::Offset<fbs::Buffer>> buffers{fbs::CreateBuffer(b)};
    std::vector<flatbuffers::Offset<fbs::Tensor>> ts;
    for (const tensor_spec& t : tensors) {
        uint32_t buffer = 0;
        if (!t.data.empty()) {
            b.ForceVectorAlignment(t.data.size(), 1, 16);
            buffers.push_back(fbs::CreateBuffer(b, b.CreateVector(t.data)));
            buffer = static_cast<uint32_t>(buffers.size() - 1);
        }
        ts.push_back(fbs::CreateTensor(b, b.CreateVector(t.shape), t.type, buffer));
    }
    std::vector<flatbuffers::Offset<fbs::OperatorCode>> codes;
    std::vector<flatbuffers::Offset<fbs::Operator>> os;
    for (const op_spec& o : ops) {
        codes.push_back(fbs::CreateOperatorCode(b, static_cast<int8_t>(std::min<int>(static_cast<int>(o.code), 127)), 0,
                                                1, o.code));
        auto [type, value] =
            o.options ? o.options(b) : std::make_pair(fbs::BuiltinOptions::NONE, flatbuffers::Offset<void>());
        os.push_back(fbs::CreateOperator(b, static_cast<uint32_t>(codes.size() - 1), b.CreateVector(o.inputs),
                                         b.CreateVector(o.outputs), type, value));
    }
    auto sg =
        fbs::CreateSubGraph(b, b.CreateVector(ts), b.CreateVector(inputs), b.CreateVector(outputs), b.CreateVector(os));
    auto model =
        fbs::CreateModel(b, 3, b.CreateVector(codes), b.CreateVector(std::vector{sg}), 0, b.CreateVector(buffers));
    fbs::FinishModelBuffer(b, model);
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

auto conv_options(fbs::Padding padding, int stride,
                  fbs::ActivationFunctionType act = fbs::ActivationFunctionType::NONE) {
    return [=](flatbuffers::FlatBufferBuilder& b) {
        return std::make_pair(fbs::BuiltinOptions::Conv2DOptions,
                              fbs::CreateConv2DOptions(b, padding, stride, stride, act).Union());
    };
}

uint16_t half_of(float v) {
    // Exact for the small integers used here.
    if (v == 0) return 0;
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return static_cast<uint16_t>(((bits >> 16) & 0x8000) | ((((bits >> 23) & 0xff) - 127 + 15) << 10) |
                                 ((bits >> 13) & 0x3ff));
}

// input [1,3,3,1] -> CONV_2D (2x2 filter of float16 weights behind DEQUANTIZE, bias) VALID -> [1,2,2,1]
std::vector<uint8_t> conv_model(fbs::ActivationFunctionType act = fbs::ActivationFunctionType::NONE) {
    std::vector<uint16_t> weights;
    for (float w : {1.0f, 2.0f, -1.0f, 0.5f}) weights.push_back(half_of(w));
    return build({{{1, 3, 3, 1}},
                  {{1, 2, 2, 1}, fbs::TensorType::FLOAT16, bytes_of(weights)},
                  {{1, 2, 2, 1}},
                  {{1}, fbs::TensorType::FLOAT32, bytes_of(std::vector<float>{10.0f})},
                  {{1, 2, 2, 1}}},
                 {{fbs::BuiltinOperator::DEQUANTIZE, {1}, {2}, {}},
                  {fbs::BuiltinOperator::CONV_2D, {0, 2, 3}, {4}, conv_options(fbs::Padding::VALID, 1, act)}},
                 {0}, {4});
}

struct reports {
    std::vector<std::string> lines;
    static void reporter(void* self, const char* format, va_list args) {
        char text[1024] = {};
        std::vsnprintf(text, sizeof text, format, args);
        static_cast<reports*>(self)->lines.emplace_back(text);
    }
};

TEST(interpreter, runs_a_model_over_the_callers_bytes) {
    const std::vector<uint8_t> file = conv_model();
    std::string reason = "stale";
    auto model = vnt::tfl::model::create(file.data(), file.size(), &reason);
    ASSERT_TRUE(model) << reason;
    EXPECT_EQ(reason, "");
    for (bool reference_only : {true, false}) {
        vnt::tfl::interpreter_options options;
        options.set_reference_only(reference_only);
        auto it = vnt::tfl::interpreter::create(*model, options);
        ASSERT_TRUE(it);
        ASSERT_EQ(it->input_count(), 1u);
        ASSERT_EQ(it->output_count(), 1u);
        EXPECT_EQ(it->input_tensor(1), nullptr);
        EXPECT_EQ(it->output_tensor(1), nullptr);
        vnt::tfl::tensor* in = it->input_tensor(0);
        EXPECT_EQ(in->data(), nullptr);
        EXPECT_EQ(it->invoke(), status::error) << "invoke before allocation";
        ASSERT_EQ(it->allocate_tensors(), status::ok);
        EXPECT_EQ(in->type(), vnt::tfl::tensor_type::float32);
        EXPECT_EQ(in->num_dims(), 4);
        EXPECT_EQ(in->dim(1), 3);
        EXPECT_EQ(in->byte_size(), 36u);
        const float input[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(in->copy_from_buffer(input, 32), status::error);
        ASSERT_EQ(in->copy_from_buffer(input, sizeof input), status::ok);
        ASSERT_EQ(it->invoke(), status::ok);
        float out[4] = {};
        const vnt::tfl::tensor* o = it->output_tensor(0);
        EXPECT_EQ(o->copy_to_buffer(out, 12), status::error);
        EXPECT_EQ(out[0], 0.0f) << "a failed copy copies nothing";
        ASSERT_EQ(o->copy_to_buffer(out, sizeof out), status::ok);
        // 1*a + 2*b - 1*d + 0.5*e + 10 over each 2x2 window
        EXPECT_EQ(out[0], 1 + 4 - 4 + 2.5f + 10);
        EXPECT_EQ(out[1], 2 + 6 - 5 + 3 + 10);
        EXPECT_EQ(out[2], 4 + 10 - 7 + 4 + 10);
        EXPECT_EQ(out[3], 5 + 12 - 8 + 4.5f + 10);
    }
}

TEST(interpreter, bad_bytes_give_an_empty_model_and_a_reason) {
    std::vector<uint8_t> file = conv_model();
    struct bad_case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<bad_case> cases = {{"empty", {}}, {"short", {file.begin(), file.begin() + 7}}};
    std::vector<uint8_t> wrong_id = file;
    wrong_id.at(7) = '2';
    cases.push_back({"identifier", wrong_id});
    for (std::size_t cut : {8ul, 16ul, 64ul, file.size() / 2, file.size() - 1})
        cases.push_back({"cut", {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)}});
    for (const bad_case& c : cases) {
        std::string reason;
        EXPECT_FALSE(vnt::tfl::model::create(c.bytes.data(), c.bytes.size(), &reason)) << c.what;
        EXPECT_NE(reason, "") << c.what;
    }
    std::string reason;
    EXPECT_FALSE(vnt::tfl::model::create(nullptr, 10, &reason));
    EXPECT_NE(reason, "");
}

TEST(interpreter, refusals_name_operator_and_node) {
    struct refusal_case {
        std::vector<uint8_t> file;
        const char* expected;
    };
    const refusal_case cases[] = {
        {conv_model(fbs::ActivationFunctionType::TANH), "node 1 (CONV_2D): fused activation TANH"},
        {build({{{1, 4}}, {{1, 4}}}, {{fbs::BuiltinOperator::TANH, {0}, {1}, {}}}, {0}, {1}), "node 0 (TANH)"},
        {build({{{1, 4}, fbs::TensorType::UINT8}, {{1, 4}, fbs::TensorType::UINT8}},
               {{fbs::BuiltinOperator::RELU, {0}, {1}, {}}}, {0}, {1}),
         "node 0 (RELU): quantised"},
    };
    for (const refusal_case& c : cases) {
        auto model = vnt::tfl::model::create(c.file.data(), c.file.size());
        ASSERT_TRUE(model) << c.expected;
        reports log;
        vnt::tfl::interpreter_options options;
        options.set_error_reporter(&reports::reporter, &log);
        std::string reason;
        EXPECT_FALSE(vnt::tfl::interpreter::create(*model, options, &reason));
        EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], reason);
    }
}

TEST(interpreter, thread_count_comes_from_the_delegate_when_one_is_added) {
    vnt::tfl::interpreter_options options;
    EXPECT_EQ(options.threads(), 1);
    options.set_num_threads(0);
    EXPECT_EQ(options.threads(), 1);
    options.set_num_threads(3);
    EXPECT_EQ(options.threads(), 3);
    auto delegate_options = vnt::tfl::xnnpack_delegate_options_default();
    delegate_options.num_threads = 2;
    auto delegate = vnt::tfl::xnnpack_delegate::create(delegate_options);
    ASSERT_TRUE(delegate);
    options.add_delegate(delegate.get());
    EXPECT_EQ(options.threads(), 2);
}

} // namespace

namespace {

using namespace vnt::tfl::internal;

// A backend that claims every operator as one run and executes it with the reference kernels,
// counting calls; it can refuse the run or fail while running.
struct counting_backend : backend {
    enum class mode { accept, refuse, fail };
    mode how;
    int* invokes;
    counting_backend(mode m, int* counter) : how(m), invokes(counter) {}

    struct unit : backend_unit {
        const graph& g;
        op_run run;
        std::byte* arena;
        mode how;
        int* invokes;
        unit(const graph& gr, op_run r, std::byte* a, mode m, int* c) : g(gr), run(r), arena(a), how(m), invokes(c) {}
        bool invoke(std::string& error) override {
            ++*invokes;
            if (how == mode::fail) {
                error = "unit failed";
                return false;
            }
            for (std::size_t k = run.first; k < run.first + run.count; ++k)
                if (!run_reference_op(g, g.ops[k], arena, error)) return false;
            return true;
        }
    };
    std::vector<op_run> claim(const graph& g) override { return {{0, g.ops.size()}, {0, 1}, {5, 100}}; }
    std::unique_ptr<backend_unit> build(const graph& g, op_run run, std::byte* arena, std::string& why) override {
        if (how == mode::refuse) {
            why = "refused";
            return nullptr;
        }
        return std::make_unique<unit>(g, run, arena, how, invokes);
    }
};

TEST(executor, backend_runs_claimed_operators_and_refusals_fall_back) {
    const std::vector<uint8_t> file = conv_model();
    const float input[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const float expected[4] = {13.5f, 16.0f, 21.0f, 23.5f};
    struct backend_case {
        counting_backend::mode how;
        bool invoke_ok;
        int unit_invokes;
        std::size_t backend_ops;
    };
    const backend_case cases[] = {
        {counting_backend::mode::accept, true, 1, 1},
        {counting_backend::mode::refuse, true, 0, 0},
        {counting_backend::mode::fail, false, 1, 1},
    };
    for (const backend_case& c : cases) {
        read_result read;
        std::string error;
        ASSERT_TRUE(verify_and_read(file.data(), file.size(), read, error)) << error;
        ASSERT_EQ(read.g.ops.size(), 1u) << "DEQUANTIZE is folded away";
        int invokes = 0;
        executor ex(read.g, std::make_unique<counting_backend>(c.how, &invokes));
        ASSERT_TRUE(ex.allocate(error)) << error;
        EXPECT_EQ(ex.backend_op_count(), c.backend_ops);
        const graph& g = ex.prepared();
        std::memcpy(tensor_address(g.tensors[g.inputs[0]], ex.arena()), input, sizeof input);
        EXPECT_EQ(ex.invoke(error), c.invoke_ok) << error;
        EXPECT_EQ(invokes, c.unit_invokes);
        if (c.invoke_ok) {
            EXPECT_EQ(std::memcmp(tensor_address(g.tensors[g.outputs[0]], ex.arena()), expected, sizeof expected), 0);
        } else {
            EXPECT_EQ(error, "unit failed");
        }
    }
}

TEST(executor, arena_above_two_gibibytes_fails_allocation) {
    // input [1, 16384, 16384, 2] floats: 2 GiB for the input alone, plus the output.
    const std::vector<uint8_t> file =
        build({{{1, 16384, 16384, 2}}, {{1, 16384, 16384, 2}}}, {{fbs::BuiltinOperator::RELU, {0}, {1}, {}}}, {0}, {1});
    auto model = vnt::tfl::model::create(file.data(), file.size());
    ASSERT_TRUE(model);
    reports log;
    vnt::tfl::interpreter_options options;
    options.set_error_reporter(&reports::reporter, &log);
    auto it = vnt::tfl::interpreter::create(*model, options);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->allocate_tensors(), status::error);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("exceeds 2 GiB"), std::string::npos) << log.lines[0];
    EXPECT_EQ(it->input_tensor(0)->data(), nullptr);
    EXPECT_EQ(it->invoke(), status::error);
}

} // namespace
