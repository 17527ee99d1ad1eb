// The interpreter operations the network runner relies on, over small models built here with the
// FlatBuffers builder: model over the caller's bytes or empty plus a reason, refusals naming
// operator and node, allocation, tensor views and copies, invoke and the error reporter.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <vector>

#include "vnt/tflite/internal/tflite_subset_generated.h"
#include "vnt/tflite/testing/model_builder.hpp"
#include "vnt/tflite/internal/executor.hpp"
#include "vnt/tflite/internal/reader.hpp"
#include "vnt/tflite/internal/reference_kernels.hpp"
#include "vnt/tflite/interpreter.hpp"

namespace {

namespace fbs = vnt::tfl::fb;
using vnt::tfl::status;

namespace tt = vnt::tfl::test;

// input [1,3,3,1] -> CONV_2D (2x2 filter of float16 weights behind DEQUANTIZE, bias 10) VALID -> [1,2,2,1]
std::vector<uint8_t> conv_model(fbs::ActivationFunctionType act = fbs::ActivationFunctionType::NONE) {
    // The file holds two operators, DEQUANTIZE as node 0 and CONV_2D as node 1, which is why the
    // refusal test expects "node 1".
    tt::model_builder b;
    const int in = b.input({1, 3, 3, 1});
    // These weights are exact in half precision, so the results can be compared without a
    // tolerance.
    const int filter = b.constant_via_f16({1, 2, 2, 1}, {1.0f, 2.0f, -1.0f, 0.5f});
    const int bias = b.constant({1}, {10.0f});
    tt::conv_options options;
    options.padding = fbs::Padding::VALID;
    options.activation = act;
    b.output(b.conv_2d(in, filter, bias, options));
    return b.finish();
}

// One unary operator over float32 [1, 4] (or the given type) tensors.
std::vector<uint8_t> unary_model(fbs::BuiltinOperator code, fbs::TensorType type = fbs::TensorType::FLOAT32,
                                 std::vector<int32_t> shape = {1, 4}) {
    tt::model_builder b;
    const int in = b.input(shape);
    // The input is created without a type, so the requested one is written into the description
    // afterwards; the output takes it directly.
    b.desc().tensors[static_cast<std::size_t>(in)].type = type;
    const int out = b.tensor(shape, type);
    b.add_operator(code, {in}, {out});
    b.output(out);
    return b.finish();
}

// Collects error reports. The reporter is static so that it can be passed as a plain function
// pointer, and the object itself comes back through `self`, so it must outlive every interpreter
// that reports to it.
struct reports {
    std::vector<std::string> lines;
    static void reporter(void* self, const char* format, va_list args) {
        char text[1024] = {};
        // A longer message is cut to 1023 characters plus the terminator.
        std::vsnprintf(text, sizeof text, format, args);
        static_cast<reports*>(self)->lines.emplace_back(text);
    }
};

TEST(interpreter, runs_a_model_over_the_callers_bytes) {
    const std::vector<uint8_t> file = conv_model();
    // Starts non-empty to show that a successful `create` clears the reason.
    std::string reason = "stale";
    auto model = vnt::tfl::model::create(file.data(), file.size(), &reason);
    ASSERT_TRUE(model) << reason;
    EXPECT_EQ(reason, "");
    // Both paths use the same model in turn, each with a new interpreter, and must give identical
    // results.
    for (bool reference_only : {true, false}) {
        vnt::tfl::interpreter_options options;
        options.set_reference_only(reference_only);
        auto it = vnt::tfl::interpreter::create(*model, options);
        ASSERT_TRUE(it);
        ASSERT_EQ(it->input_count(), 1u);
        ASSERT_EQ(it->output_count(), 1u);
        // An index equal to the count gives null.
        EXPECT_EQ(it->input_tensor(1), nullptr);
        EXPECT_EQ(it->output_tensor(1), nullptr);
        // The pointer is fetched before allocation and used after it, so `allocate_tensors` has to
        // keep the tensor object where it is and only give it memory.
        vnt::tfl::tensor* in = it->input_tensor(0);
        EXPECT_EQ(in->data(), nullptr);
        EXPECT_EQ(it->invoke(), status::error) << "invoke before allocation";
        ASSERT_EQ(it->allocate_tensors(), status::ok);
        EXPECT_EQ(in->type(), vnt::tfl::tensor_type::float32);
        EXPECT_EQ(in->num_dims(), 4);
        EXPECT_EQ(in->dim(1), 3);
        EXPECT_EQ(in->byte_size(), 36u);
        const float input[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        // The size has to match exactly: 32 bytes are refused for a tensor of 9 floats, or 36
        // bytes, rather than copied in part.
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
    // 7 bytes end one byte before the identifier is complete.
    std::vector<bad_case> cases = {{"empty", {}}, {"short", {file.begin(), file.begin() + 7}}};
    std::vector<uint8_t> wrong_id = file;
    // Only the last character of the identifier changes.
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
    // A null pointer with a non-zero size must be refused before any byte is read.
    EXPECT_FALSE(vnt::tfl::model::create(nullptr, 10, &reason));
    EXPECT_NE(reason, "");
}

TEST(interpreter, refusals_name_operator_and_node) {
    struct refusal_case {
        std::vector<uint8_t> file;
        const char* expected;
    };
    // The expected texts carry the node's position in the file: the convolution is node 1 although
    // DEQUANTIZE is folded away when the graph is read.
    const refusal_case cases[] = {
        {conv_model(fbs::ActivationFunctionType::TANH), "node 1 (CONV_2D): fused activation TANH"},
        {unary_model(fbs::BuiltinOperator::TANH), "node 0 (TANH)"},
        {unary_model(fbs::BuiltinOperator::RELU, fbs::TensorType::UINT8), "node 0 (RELU): quantised"},
    };
    for (const refusal_case& c : cases) {
        auto model = vnt::tfl::model::create(c.file.data(), c.file.size());
        // The model itself loads; unsupported content is refused only when an interpreter is
        // created on it.
        ASSERT_TRUE(model) << c.expected;
        reports log;
        vnt::tfl::interpreter_options options;
        options.set_error_reporter(&reports::reporter, &log);
        std::string reason;
        EXPECT_FALSE(vnt::tfl::interpreter::create(*model, options, &reason));
        EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
        // One refusal gives exactly one report, with the same text as the reason, so callers may
        // use either.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], reason);
    }
}

TEST(interpreter, thread_count_comes_from_the_delegate_when_one_is_added) {
    vnt::tfl::interpreter_options options;
    EXPECT_EQ(options.threads(), 1);
    // A count of 0 reads back as 1, so there is always at least one thread.
    options.set_num_threads(0);
    EXPECT_EQ(options.threads(), 1);
    options.set_num_threads(3);
    EXPECT_EQ(options.threads(), 3);
    auto delegate_options = vnt::tfl::xnnpack_delegate_options_default();
    delegate_options.num_threads = 2;
    auto delegate = vnt::tfl::xnnpack_delegate::create(delegate_options);
    ASSERT_TRUE(delegate);
    options.add_delegate(delegate.get());
    // The delegate's 2 replaces the explicit 3; the counts are neither added nor compared.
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
    // The counter belongs to the test, because the backend is handed over to the executor and the
    // test keeps no pointer to it.
    int* invokes;
    counting_backend(mode m, int* counter) : how(m), invokes(counter) {}

    // Holds the graph by reference and the arena as a plain pointer, owning neither, so both must
    // outlive the unit.
    struct unit : backend_unit {
        const graph& g;
        op_run run;
        std::byte* arena;
        mode how;
        int* invokes;
        unit(const graph& gr, op_run r, std::byte* a, mode m, int* c) : g(gr), run(r), arena(a), how(m), invokes(c) {}
        bool invoke(std::string& error) override {
            // Counted before the failure check, so a failing run still shows as one call.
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
    // Only the first run is usable. The second overlaps it and the third starts past the end of
    // the graph, so the executor has to drop both; the expected single call and single backend
    // operator depend on that.
    std::vector<op_run> claim(const graph& g) override { return {{0, g.ops.size()}, {0, 1}, {5, 100}}; }
    std::unique_ptr<backend_unit> build(const graph& g, op_run run, std::byte* arena, std::string& why) override {
        // A null unit with a reason declines the run. The executor then has to execute those
        // operators itself, which the refuse case checks by expecting the right output with no
        // unit calls.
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
    // The first window covers 1, 2, 4, 5 and gives 1 + 4 - 4 + 2.5 + 10 = 13.5; the other three
    // follow in the same way.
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
    // Each case reads the file again, so no state carries over from one executor to the next.
    for (const backend_case& c : cases) {
        read_result read;
        std::string error;
        ASSERT_TRUE(verify_and_read(file.data(), file.size(), read, error)) << error;
        ASSERT_EQ(read.g.ops.size(), 1u) << "DEQUANTIZE is folded away";
        int invokes = 0;
        executor ex(read.g, std::make_unique<counting_backend>(c.how, &invokes));
        ASSERT_TRUE(ex.allocate(error)) << error;
        EXPECT_EQ(ex.backend_op_count(), c.backend_ops);
        // Tensor addresses must come from the executor's own prepared graph, which carries the
        // arena offsets.
        const graph& g = ex.prepared();
        std::memcpy(tensor_address(g.tensors[g.inputs[0]], ex.arena()), input, sizeof input);
        // A failure inside a unit makes the whole call fail; falling back happens only when a unit
        // can't be built.
        EXPECT_EQ(ex.invoke(error), c.invoke_ok) << error;
        EXPECT_EQ(invokes, c.unit_invokes);
        if (c.invoke_ok) {
            EXPECT_EQ(std::memcmp(tensor_address(g.tensors[g.outputs[0]], ex.arena()), expected, sizeof expected), 0);
        } else {
            // The unit's message has to come through unchanged.
            EXPECT_EQ(error, "unit failed");
        }
    }
}

TEST(executor, arena_above_two_gibibytes_fails_allocation) {
    // input [1, 16384, 16384, 2] floats: 2 GiB for the input alone, plus the output.
    const std::vector<uint8_t> file =
        unary_model(fbs::BuiltinOperator::RELU, fbs::TensorType::FLOAT32, {1, 16384, 16384, 2});
    auto model = vnt::tfl::model::create(file.data(), file.size());
    ASSERT_TRUE(model);
    reports log;
    vnt::tfl::interpreter_options options;
    options.set_error_reporter(&reports::reporter, &log);
    auto it = vnt::tfl::interpreter::create(*model, options);
    // Creation succeeds because the size limit is applied only when memory is planned. Input and
    // output are alive together and would need 2 + 2 = 4 GiB.
    ASSERT_TRUE(it);
    EXPECT_EQ(it->allocate_tensors(), status::error);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("exceeds 2 GiB"), std::string::npos) << log.lines[0];
    // A failed allocation leaves the interpreter as it was before: tensors without memory and
    // `invoke` refused.
    EXPECT_EQ(it->input_tensor(0)->data(), nullptr);
    EXPECT_EQ(it->invoke(), status::error);
}

} // namespace
