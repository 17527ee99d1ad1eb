// Model files are outside input: every way of breaking a valid model must end in an empty model or
// a refused interpreter with a reason (or a failed allocation for a model too large to plan), on
// both execution paths, and never in a crash. Also run under the sanitizers (scripts/test
// --sanitize).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine_run.hpp"
#include "vnt/tflite/testing/model_builder.hpp"
#include "vnt/tflite/testing/reference_interpreter.hpp"

namespace {

using namespace vnt::tfl::test;
using vnt::tfl::interpreter;
using vnt::tfl::interpreter_options;
using vnt::tfl::model;
using vnt::tfl::status;

// A small valid model that touches constants, options, two inputs and several operators.
struct base_model {
    model_builder b;
    // These are tensor indices, which the mutations use to reach into `desc().tensors`.
    int input, filter, bias, conv_out, pooled, added;
    // The shapes depend on each other: a 3x3 filter with 3 output and 2 input channels holds 3 * 3
    // * 3 * 2 = 54 values, the bias has one entry per output channel, and the second operand of
    // the addition matches the 3-channel pooled result. Operators are added in the order
    // convolution 0, pooling 1, addition 2, and the mutations rely on those numbers, so a new
    // operator has to go at the end.
    base_model() {
        input = b.input({1, 6, 6, 2});
        filter = b.constant({3, 3, 3, 2}, pattern(54));
        bias = b.constant({3}, {0.1f, 0.2f, 0.3f});
        conv_options o;
        o.activation = fb::ActivationFunctionType::RELU;
        conv_out = b.conv_2d(input, filter, bias, o);
        pool_options p;
        p.padding = fb::Padding::SAME;
        pooled = b.max_pool_2d(conv_out, p);
        added = b.add(pooled, b.input({1, 6, 6, 3}));
        b.output(added);
    }
    // `at` throws for an operator the base doesn't have, so a mutation with a stale index fails
    // its test instead of writing outside the vector.
    operator_desc& op(size_t i) { return b.desc().operators.at(i); }
};

// Where a broken model was stopped, "" when nothing stopped it.
std::string outcome(const std::vector<uint8_t>& file, path p) {
    // The stages run in the order a caller goes through them, and the first one to stop the model
    // decides the text. Nothing is invoked here: a model that gets past allocation counts as
    // accepted.
    std::string reason;
    auto m = model::create(file.data(), file.size(), &reason);
    // An empty reason is turned into a text containing WITHOUT, which the test searches for.
    // Otherwise a silent refusal would give a non-empty outcome and pass.
    if (!m) return reason.empty() ? "model refused WITHOUT a reason" : "model: " + reason;
    interpreter_options options;
    options.set_reference_only(p == path::reference_only);
    // Reports are dropped because the outcome is built from `reason` alone.
    options.set_error_reporter([](void*, const char*, va_list) {}, nullptr);
    auto it = interpreter::create(*m, options, &reason);
    if (!it) return reason.empty() ? "interpreter refused WITHOUT a reason" : "interpreter: " + reason;
    // `allocate_tensors` returns only a status, so this stage has a fixed text and isn't checked
    // for a reason.
    if (it->allocate_tensors() != status::ok) return "allocation";
    return "";
}

// One way to break the base model. `apply` edits the builder's description before `finish` writes
// the file, so the result is still a well-formed file with one wrong statement in it. The name
// becomes part of a test name and must be unique and made of letters, digits and underscores.
struct mutation {
    const char* name;
    std::function<void(base_model&)> apply;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<mutation>& mutations() {
    static const std::vector<mutation> all = {
        {"tensor_index_out_of_range", [](base_model& m) { m.op(0).inputs[0] = 999; }},
        {"tensor_index_negative", [](base_model& m) { m.op(1).inputs[0] = -2; }},
        {"output_index_out_of_range", [](base_model& m) { m.op(2).outputs[0] = 1000; }},
        {"graph_input_out_of_range", [](base_model& m) { m.b.desc().inputs[0] = 77; }},
        {"graph_output_out_of_range", [](base_model& m) { m.b.desc().outputs[0] = -5; }},
        {"buffer_index_out_of_range", [](base_model& m) { m.b.desc().tensors[m.filter].buffer = 4242; }},
        {"opcode_index_out_of_range", [](base_model& m) { m.op(1).opcode_index = 99; }},
        {"no_subgraph", [](base_model& m) { m.b.desc().has_subgraph = false; }},
        {"negative_dimension",
         [](base_model& m) {
             // The product of these dimensions is -72, which would become a huge size if converted
             // to an unsigned type.
             m.b.desc().tensors[m.input].shape = {1, -6, 6, 2};
         }},
        {"count_overflows_64_bits",
         [](base_model& m) {
             // The product is about 3 * 2^93, far beyond 64 bits, so the multiplication itself has
             // to be checked.
             m.b.desc().tensors[m.conv_out].shape = {2147483647, 2147483647, 2147483647, 3};
         }},
        {"byte_size_overflows_64_bits",
         [](base_model& m) {
             // The product is exactly 2^64, which wraps to 0 in 64-bit arithmetic, so an unchecked
             // multiplication would make this look like an empty tensor.
             m.b.desc().tensors[m.conv_out].shape = {65536, 65536, 65536, 65536};
         }},
        {"short_constant",
         [](base_model& m) { m.b.desc().buffers[m.b.desc().tensors[m.filter].buffer].data.resize(200); }},
        {"long_constant", [](base_model& m) { m.b.desc().buffers[m.b.desc().tensors[m.bias].buffer].data.resize(16); }},
        {"external_data_past_the_end",
         [](base_model& m) {
             // The size of 12 bytes is right for three floats; only the offset of 1 GiB lies
             // outside the file.
             m.b.desc().buffers[m.b.desc().tensors[m.bias].buffer].forced_range =
                 std::pair<uint64_t, uint64_t>{1u << 30, 12};
         }},
        {"external_size_past_the_end",
         [](base_model& m) {
             // The counterpart of the case above: the offset is small, and the size alone runs
             // past the end.
             m.b.desc().buffers[m.b.desc().tensors[m.bias].buffer].forced_range =
                 std::pair<uint64_t, uint64_t>{16, 1u << 30};
         }},
        {"external_range_wraps",
         [](base_model& m) {
             // The offset is 2^64 - 4, so adding the size of 12 wraps round to 8. A test of the
             // form offset + size <= file size would let it through.
             m.b.desc().buffers[m.b.desc().tensors[m.bias].buffer].forced_range =
                 std::pair<uint64_t, uint64_t>{std::numeric_limits<uint64_t>::max() - 3, 12};
         }},
        {"use_before_definition", [](base_model& m) { std::swap(m.op(0), m.op(1)); }},
        {"tensor_produced_twice", [](base_model& m) { m.op(1).outputs[0] = m.conv_out; }},
        {"constant_overwritten", [](base_model& m) { m.op(0).outputs[0] = m.filter; }},
        {"wrong_option_type",
         [](base_model& m) {
             // The type tag and the table are changed together, so they agree with each other and
             // only the pairing with a convolution is wrong.
             m.op(0).options_type = fb::BuiltinOptions::Pool2DOptions;
             m.op(0).options = [](flatbuffers::FlatBufferBuilder& fbb) {
                 return fb::CreatePool2DOptions(fbb, fb::Padding::SAME, 1, 1, 3, 3).Union();
             };
         }},
        {"options_missing",
         [](base_model& m) {
             // The tag is cleared along with the table, so the operator consistently says that it
             // has no options.
             m.op(0).options_type = fb::BuiltinOptions::NONE;
             m.op(0).options = {};
         }},
        {"stride_0",
         [](base_model& m) {
             // One stride is 0 and the other stays 1, so a check of a single axis isn't enough.
             // Output sizes are divided by the stride, which makes 0 a division by zero.
             m.op(0).options = [](flatbuffers::FlatBufferBuilder& fbb) {
                 return fb::CreateConv2DOptions(fbb, fb::Padding::SAME, 0, 1).Union();
             };
         }},
        {"pool_stride_negative",
         [](base_model& m) {
             // The window of 2x2 and the other stride are ordinary; only the sign of one stride is
             // wrong.
             m.op(1).options = [](flatbuffers::FlatBufferBuilder& fbb) {
                 return fb::CreatePool2DOptions(fbb, fb::Padding::SAME, -1, 1, 2, 2).Union();
             };
         }},
        {"dilation_0",
         [](base_model& m) {
             // With dilation 0 a 3-wide kernel would span (3 - 1) * 0 + 1 = 1 cell, a plausible
             // size, so the value itself has to be rejected.
             m.op(0).options = [](flatbuffers::FlatBufferBuilder& fbb) {
                 return fb::CreateConv2DOptions(fbb, fb::Padding::SAME, 1, 1, fb::ActivationFunctionType::NONE, 0, 1)
                     .Union();
             };
         }},
        {"unknown_padding",
         [](base_model& m) {
             // The cast puts a number that isn't an enumerator into the file, as a damaged file
             // could, so a reader can't treat everything other than SAME as VALID.
             m.op(0).options = [](flatbuffers::FlatBufferBuilder& fbb) {
                 return fb::CreateConv2DOptions(fbb, static_cast<fb::Padding>(7), 1, 1).Union();
             };
         }},
        {"kernel_larger_than_input",
         [](base_model& m) {
             // A VALID 9x9 window over the 6x6 input.
             auto& t = m.b.desc().tensors[m.filter];
             // The data grows with the shape, to 486 floats or 1944 bytes, so that the length
             // check on constants doesn't stop the model before the window size is looked at.
             t.shape = {3, 9, 9, 2};
             m.b.desc().buffers[t.buffer].data.resize(3 * 9 * 9 * 2 * 4);
             // VALID adds no padding, and 6 - 9 + 1 = -2 leaves no position for the window.
             m.op(0).options = [](flatbuffers::FlatBufferBuilder& fbb) {
                 return fb::CreateConv2DOptions(fbb, fb::Padding::VALID, 1, 1).Union();
             };
         }},
        {"pool_window_larger_than_input",
         [](base_model& m) {
             // A 7x7 window over 6x6 cells misses by just one: 6 - 7 + 1 = 0 output cells.
             m.op(1).options = [](flatbuffers::FlatBufferBuilder& fbb) {
                 return fb::CreatePool2DOptions(fbb, fb::Padding::VALID, 1, 1, 7, 7).Union();
             };
         }},
        {"output_shape_disagrees",
         [](base_model& m) {
             // The shape is well formed by itself and no data belongs to it, so it is caught only
             // by comparing it with the size computed from the operator or with what the consumer
             // expects.
             m.b.desc().tensors[m.conv_out].shape = {1, 6, 5, 3};
         }},
        {"filter_channels_disagree",
         [](base_model& m) {
             // The filter now expects 3 input channels while the input has 2. Its data is resized
             // to match, 81 floats or 324 bytes, so only the disagreement between the two tensors
             // is left to find.
             auto& t = m.b.desc().tensors[m.filter];
             t.shape = {3, 3, 3, 3};
             m.b.desc().buffers[t.buffer].data.resize(3 * 3 * 3 * 3 * 4);
         }},
        {"too_few_inputs", [](base_model& m) { m.op(0).inputs.resize(1); }},
        {"too_many_outputs", [](base_model& m) { m.op(2).outputs.push_back(m.pooled); }},
        {"fused_tanh",
         [](base_model& m) {
             m.op(2).options = [](flatbuffers::FlatBufferBuilder& fbb) {
                 return fb::CreateAddOptions(fbb, fb::ActivationFunctionType::TANH).Union();
             };
         }},
        {"fused_sign_bit",
         [](base_model& m) {
             m.op(0).options = [](flatbuffers::FlatBufferBuilder& fbb) {
                 return fb::CreateConv2DOptions(fbb, fb::Padding::SAME, 1, 1, fb::ActivationFunctionType::SIGN_BIT)
                     .Union();
             };
         }},
        {"unsupported_operator", [](base_model& m) { m.b.desc().opcodes[m.op(2).opcode_index].builtin_code = 28; }},
        {"unknown_operator_code",
         [](base_model& m) { m.b.desc().opcodes[m.op(2).opcode_index].builtin_code = 100000; }},
        {"unknown_custom_operator",
         [](base_model& m) {
             auto& c = m.b.desc().opcodes[m.op(2).opcode_index];
             // Both code fields get the same value, so the operator reads as custom whichever of
             // them is consulted, and the unknown name is what remains to be refused.
             c.builtin_code = c.deprecated_builtin_code = 32;
             c.custom_code = "NotAnOperator";
         }},
        {"quantised_activation",
         [](base_model& m) {
             // The tensor sits between the pooling and the addition, so its type contradicts its
             // producer as well as its consumer.
             auto& t = m.b.desc().tensors[m.pooled];
             t.type = fb::TensorType::INT8;
             t.quantized = true;
         }},
        {"string_tensor", [](base_model& m) { m.b.desc().tensors[m.input].type = fb::TensorType::STRING; }},
        {"oversized_arena",
         [](base_model& m) {
             // 3 GiB of float intermediates, declared consistently.
             auto& d = m.b.desc();
             // All five shapes change together, because a single stale one would be refused as a
             // shape mismatch before the arena is planned. A 3-channel tensor takes 16384 * 16384
             // * 3 * 4 bytes = 3 GiB. Only shapes are written for these tensors, so the file stays
             // small.
             d.tensors[m.input].shape = {1, 16384, 16384, 2};
             d.tensors[m.conv_out].shape = {1, 16384, 16384, 3};
             d.tensors[m.pooled].shape = {1, 16384, 16384, 3};
             d.tensors[m.added].shape = {1, 16384, 16384, 3};
             d.tensors[d.inputs[1]].shape = {1, 16384, 16384, 3};
         }},
    };
    return all;
}

// Each test takes one mutation and one execution path, so a check that exists on only one of the
// paths shows up by name.
class hostile : public ::testing::TestWithParam<std::tuple<mutation, path>> {};

TEST_P(hostile, refused_with_a_reason) {
    const auto& [m, p] = GetParam();
    base_model base;
    m.apply(base);
    std::vector<uint8_t> file;
    // Writing the broken description must succeed; an exception here would be a fault of the
    // builder and say nothing about the loader.
    ASSERT_NO_THROW(file = base.b.finish());
    const std::string result = outcome(file, p);
    // The two checks cover different failures: an empty outcome means that nothing stopped the
    // model, the marker means that it was stopped without an explanation.
    EXPECT_NE(result, "") << "the broken model was accepted";
    EXPECT_EQ(result.find("WITHOUT"), std::string::npos) << result;
}

INSTANTIATE_TEST_SUITE_P(table, hostile,
                         ::testing::Combine(::testing::ValuesIn(mutations()),
                                            ::testing::Values(path::reference_only, path::backend)),
                         [](const auto& info) {
                             // `path_name` can't be used here: it returns "reference-only", and a
                             // hyphen isn't allowed in a GoogleTest name.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    (std::get<1>(info.param) == path::backend ? "default" : "reference");
                         });

// The control for the table above: if the base itself were refused, every mutation would appear to
// be caught.
TEST(hostile_bytes, the_unbroken_base_runs) {
    base_model base;
    const auto file = base.b.finish();
    for (path p : {path::reference_only, path::backend}) EXPECT_EQ(run_engine(file, p).error, "") << path_name(p);
}

// A pooling window far beyond the input is valid with SAME padding, but XNNPACK would walk every
// cell of it (tens of seconds and gigabytes for a few bytes of file): it runs on the reference
// kernels, which clamp the window to the input, and still gives the reference's values.
TEST(hostile_bytes, huge_pool_window_stays_off_the_backend) {
    model_builder b;
    pool_options p;
    // The height is 1048576 cells against an input height of 6, while the width of 3 is ordinary.
    p.filter_h = 1 << 20;
    p.filter_w = 3;
    b.output(b.max_pool_2d(b.input({1, 6, 5, 2}), p));
    const auto file = b.finish();
    const engine_result r = run_engine(file, path::backend);
    // This has to stop the test, because `outputs` is empty after an error and `outputs[0]` is
    // read below.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.backend_ops, 0u);
    reference_interpreter reference(file);
    // `run_engine` got no inputs and filled input 0 with the pattern of seed 0 + 1 over 6 * 5 * 2
    // = 60 floats; the reference needs the same values.
    reference.set_input(0, pattern(60, 1));
    reference.invoke();
    // Exact equality is fair because max pooling only picks input values and does no rounding.
    EXPECT_EQ(r.outputs[0], reference.output(0));
}

// Byte-level damage: cut files, a wrong identifier, a root offset past the end.
TEST(hostile_bytes, cut_files_and_bad_headers) {
    base_model base;
    const auto file = base.b.finish();
    // The short lengths fall around the header: the root offset takes bytes 0 to 3 and the
    // identifier bytes 4 to 7, so 3 and 7 each cut a field one byte short and 8 leaves a header
    // with nothing behind it. The others cut through the body and shave off the very end.
    for (size_t length : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{12}, size_t{16},
                          size_t{31}, file.size() / 4, file.size() / 3, file.size() / 2, file.size() - 64,
                          file.size() - 16, file.size() - 4, file.size() - 1}) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        std::string reason;
        EXPECT_EQ(model::create(cut.data(), cut.size(), &reason), nullptr) << "cut at " << length;
        EXPECT_NE(reason, "") << "cut at " << length;
    }
    // Also leaves out the reason pointer, so a refusal has to work without one.
    EXPECT_EQ(model::create(nullptr, 0), nullptr);

    std::vector<uint8_t> identifier = file;
    // The identifier follows the 4-byte root offset.
    std::memcpy(identifier.data() + 4, "TFL2", 4);
    std::vector<uint8_t> root = file;
    // The root offset is the first 32-bit field of the file. It is copied in the host's byte
    // order, which equals the file's on little-endian machines.
    const uint32_t past = static_cast<uint32_t>(file.size() + 64);
    std::memcpy(root.data(), &past, 4);
    std::vector<uint8_t> back = file;
    // An offset of 3 stays inside the file but is misaligned and points into the header itself.
    const uint32_t odd = 3;
    std::memcpy(back.data(), &odd, 4);
    for (const auto* broken : {&identifier, &root, &back}) {
        // A fresh string for each file, so a reason left by the previous one can't satisfy the
        // check.
        std::string reason;
        EXPECT_EQ(model::create(broken->data(), broken->size(), &reason), nullptr);
        EXPECT_NE(reason, "");
    }
}

// Every single byte of the file overwritten in turn: whatever the result, no crash and a reason
// for every refusal; what is accepted (with a modest arena) also runs.
TEST(hostile_bytes, every_byte_damaged) {
    base_model base;
    const auto file = base.b.finish();
    size_t refused = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        // XOR with a non-zero value changes the byte every time. For a byte of 0x00 the results
        // are 0xff and 0x7f, so the top byte of a signed field turns negative in one trial and
        // hugely positive in the other.
        for (uint8_t value : {uint8_t{0xff}, uint8_t{0x7f}}) {
            std::vector<uint8_t> damaged = file;
            damaged[i] = static_cast<uint8_t>(damaged[i] ^ value);
            std::string reason;
            auto m = model::create(damaged.data(), damaged.size(), &reason);
            if (!m) {
                ASSERT_NE(reason, "") << "byte " << i;
                ++refused;
                continue;
            }
            for (path p : {path::reference_only, path::backend}) {
                // Building XNNPACK runtimes costs milliseconds: the default path takes every 16th byte
                // (the fuzz target covers it at length).
                if (p == path::backend && i % 16 != 0) continue;
                interpreter_options options;
                options.set_reference_only(p == path::reference_only);
                options.set_error_reporter([](void*, const char*, va_list) {}, nullptr);
                auto it = interpreter::create(*m, options, &reason);
                if (!it) {
                    ASSERT_NE(reason, "") << "byte " << i << " " << path_name(p);
                    continue;
                }
                // Damage to a dimension can leave a valid but enormous model, so anything above 16
                // MiB is skipped to keep the loop quick. The arena size is read only after a
                // successful allocation. The result of `invoke` further down is ignored: a damaged
                // model may fail, but it has to return.
                if (it->allocate_tensors() != status::ok || it->arena_bytes() > (16u << 20)) continue;
                for (size_t k = 0; k < it->input_count(); ++k) {
                    vnt::tfl::tensor* t = it->input_tensor(k);
                    if (t->byte_size() > (16u << 20)) break;
                    // Bytes are used instead of floats because the damage may have changed the
                    // tensor's type; a buffer of exactly `byte_size` has to be accepted for
                    // whatever type it is now.
                    std::vector<uint8_t> zeros(t->byte_size());
                    EXPECT_EQ(t->copy_from_buffer(zeros.data(), zeros.size()), status::ok);
                }
                (void)it->invoke();
            }
        }
    }
    // There are two trials per byte, so this asks for more than one refusal in eight. It keeps the
    // test from passing if the loader accepted nearly everything.
    EXPECT_GT(refused, file.size() / 4);
}

} // namespace
