// The network runner over models generated in the test: the model cache (one read per path, also
// from four threads at once; rejected bytes; a missing file), the modes and their fallbacks, shapes,
// the copy cycle with its errors and order check, the in-place views, reset, and a failing run.
#include <gtest/gtest.h>
#include <xnnpack.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/test/exception_text.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

// The program links with --wrap=xnn_invoke_runtime: XNNPACK runtimes run as usual until a test asks
// them to fail, which makes the interpreter's invoke report an error.
namespace {
// Both are atomic because the wrapper can be entered from more than one thread. The flag is global
// to the process, so a test that sets it has to clear it before the next one runs.
std::atomic<bool> g_fail_xnn_runs{false};
std::atomic<int> g_xnn_runs{0};
} // namespace

extern "C" {
// With --wrap the linker resolves this name to XNNPACK's own function and sends calls of the plain
// name to the __wrap_ function below.
enum xnn_status __real_xnn_invoke_runtime(xnn_runtime_t runtime);
// The call is counted before the flag is looked at, so the counter shows whether the interpreter
// uses XNNPACK at all, including calls made to fail.
enum xnn_status __wrap_xnn_invoke_runtime(xnn_runtime_t runtime) {
    ++g_xnn_runs;
    if (g_fail_xnn_runs) return xnn_status_invalid_state;
    return __real_xnn_invoke_runtime(runtime);
}
}

namespace {

using vnt::nn::tensor_dims;
using vnt::nn::tflite_runner;
using mode = vnt::nn::tflite_runner::mode;
using vnt::severity_level;
using vnt::tfl::test::model_builder;

// out0 = a + b, out1 = a * b over [1, 2, 2, 1] inputs.
std::vector<uint8_t> two_in_two_out() {
    // The order of the output calls sets the indices the tests rely on: the sum is output 0, the
    // product output 1. For {1, 2, 3, 4} and {5, 6, 7, 8} they are {6, 8, 10, 12} and {5, 12, 21,
    // 32}.
    model_builder b;
    const int x = b.input({1, 2, 2, 1});
    const int y = b.input({1, 2, 2, 1});
    b.output(b.add(x, y));
    b.output(b.mul(x, y));
    return b.finish();
}

// One input of the shape, through RELU to the output.
std::vector<uint8_t> relu_of(std::vector<int32_t> shape) {
    // RELU keeps the shape, so one expected value serves for both the input and the output.
    model_builder b;
    b.output(b.relu(b.input(std::move(shape))));
    return b.finish();
}

using vnt::test::exception_text;

// Only the end is compared, which leaves room for a prefix in the exception's text. The size test
// must come first: for a shorter text the subtraction would wrap around and compare would throw.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class runner_test : public ::testing::Test {
protected:
    // Runners are given a path and no manager, so the file scheme and base URL are registered
    // here, before a test builds its first runner.
    void SetUp() override {
        m_resources = std::make_unique<vnt::resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
    }

    // A model file under a name no other test uses (the cache lives as long as the process).
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The same name in one test gives the same path and replaces the whole content, which the
        // tests use to swap a file or to supply it late.
        const std::string path = (m_dir / (name + ".tflite")).string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a runner can read the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    vnt::test::temp_dir m_dir;
    std::unique_ptr<vnt::resource_manager> m_resources;
};

TEST_F(runner_test, a_model_file_is_read_once_per_process) {
    const std::string path = write("shared", two_in_two_out());
    auto first = std::make_unique<tflite_runner>(path, "TFLFirst", mode::xnnpack, 1);
    // Later runners of the path never read the file again: garbage in its place changes nothing.
    write("shared", {1, 2, 3});
    // Tag, mode and thread count all differ from the first runner's; the path alone decides that
    // the model is shared.
    auto second = std::make_unique<tflite_runner>(path, "TFLSecond", mode::cpu, 2);
    // With no runner left alive, the third can only succeed if the cache itself keeps the model.
    first.reset();
    second.reset();
    const tflite_runner third(path, "TFLThird", mode::xnnpack, 1);
    EXPECT_TRUE(third.is_valid());
    EXPECT_EQ(third.input_tensor(1), (tensor_dims{2, 2, 1}));
}

TEST_F(runner_test, four_threads_creating_runners_share_one_read) {
    struct parallel_case {
        std::string name;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    // The good bytes must build four runners from one read. The bad ones must refuse all four
    // threads, although the verification runs and logs only once.
    for (const auto& c : {parallel_case{"parallel_good", two_in_two_out(), true},
                          parallel_case{"parallel_bad", {'n', 'o', 'p', 'e'}, false}}) {
        const std::string path = write(c.name, c.bytes);
        vnt::test::log_recording log;
        std::atomic<int> ready{0}, built{0}, refused{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                // Each thread reports in and then waits for the other three, so the constructors
                // start close together. Without this the first could fill the cache before the
                // last thread exists.
                ++ready;
                while (ready < 4) std::this_thread::yield();
                try {
                    tflite_runner runner(path, "TFLParallel", mode::xnnpack, 1);
                    // The bool adds 1 for a valid runner, so a runner that is built but not valid
                    // leaves the count short of four.
                    built += runner.is_valid();
                } catch (const std::runtime_error& e) {
                    // Only the expected text is counted; a runtime_error with another message
                    // leaves the sum below four and fails the check after the join.
                    refused += ends_with(e.what(), "TFLite model is null");
                }
            });
        // The counters and the log are read only after all threads have ended.
        for (auto& t : threads) t.join();
        EXPECT_EQ(built, c.valid ? 4 : 0) << c.name;
        EXPECT_EQ(refused, c.valid ? 0 : 4) << c.name;
        int rejections = 0;
        // rfind with position 0 can match only at the start, so this counts the entries that begin
        // with the rejection text and this very path.
        for (const auto& entry : log.entries("tflite_runner"))
            rejections += vnt::test::log_recording::text(entry).rfind("TFLite model rejected: " + path + ": ", 0) == 0;
        EXPECT_EQ(rejections, c.valid ? 0 : 1) << "the bytes are verified once, the reason logged once";
    }
}

TEST_F(runner_test, rejected_bytes_and_missing_files) {
    // The bytes carry the TFL3 identifier at offset 4, where a TFLite FlatBuffer has it, so a look
    // at the identifier alone would not reject them.
    const std::string bad = write("rejected", {0, 0, 0, 0, 'T', 'F', 'L', '3'});
    vnt::test::log_recording log;
    // Both attempts throw, yet a single entry is logged: the rejection is remembered for the path
    // and the second attempt repeats only the error.
    for (int i = 0; i < 2; ++i) {
        const std::string text = exception_text([&] { tflite_runner(bad, "TFLBad", mode::xnnpack, 1); });
        EXPECT_TRUE(ends_with(text, "TFLite model is null")) << text;
    }
    EXPECT_EQ(log.entries("tflite_runner").size(), 1u);
    // Stops the test on an empty list, because the next line takes its first element.
    ASSERT_FALSE(log.entries("tflite_runner").empty());
    EXPECT_EQ(log.entries("tflite_runner")[0].level, severity_level::warning);

    // A missing file raises the resource manager's error and leaves no entry: the file can come later.
    const std::string later = (m_dir / "later.tflite").string();
    EXPECT_THROW(tflite_runner(later, "TFLLater", mode::cpu, 1), std::exception);
    write("later", two_in_two_out());
    EXPECT_TRUE(tflite_runner(later, "TFLLater", mode::cpu, 1).is_valid());
}

TEST_F(runner_test, modes_warn_and_fall_back) {
    const std::string path = write("modes", two_in_two_out());
    const std::string gpu = "GPU delegate is not supported on this platform";
    const std::string no_delegate = "TFLite delegate creation failed";
    const std::string fallback = "TFlite failed to init with requested mode, trying fallback...";
    // A table row gives the mode asked for, the mode the runner must report afterwards and whether
    // the three warnings are due. Only gpu_xnnpack_fallback ends in xnnpack; the other GPU modes
    // end in cpu.
    struct mode_case {
        mode requested;
        mode ends_in;
        bool warns;
    };
    for (const auto& c :
         {mode_case{mode::cpu, mode::cpu, false}, mode_case{mode::gpu_xnnpack_fallback, mode::xnnpack, true},
          mode_case{mode::gpu, mode::cpu, true}, mode_case{mode::xnnpack, mode::xnnpack, false},
          mode_case{mode::gpu_own_thread, mode::cpu, true}, mode_case{mode::gpu_own_thread_2, mode::cpu, true}}) {
        // Recording from warning level up keeps the interpreter's INFO reports out of the exact
        // comparison below.
        vnt::test::log_recording log(severity_level::warning);
        tflite_runner runner(path, "TFLModes", c.requested, 0);
        EXPECT_EQ(runner.active_mode(), c.ends_in) << int(c.requested);
        // Holds for the own-thread modes too, as they have fallen back to cpu by now.
        EXPECT_FALSE(runner.has_own_thread()) << int(c.requested);
        // The vector keeps the order of logging: the unsupported GPU, then the failed delegate,
        // then the fallback. The first two come under the source's tag, the last under the
        // runner's own.
        std::vector<std::string> warnings;
        for (const auto& entry : log.entries())
            if (entry.tag == "tflite_runner" || entry.tag == "TFLModes")
                warnings.push_back(entry.tag + ": " + vnt::test::log_recording::text(entry));
        const std::vector<std::string> expected =
            c.warns ? std::vector<std::string>{"tflite_runner: " + gpu, "tflite_runner: " + no_delegate,
                                               "TFLModes: " + fallback}
                    : std::vector<std::string>{};
        EXPECT_EQ(warnings, expected) << int(c.requested);

        // Whatever the mode, the runner computes.
        const std::vector<float> a{1, 2, 3, 4}, b{10, 20, 30, 40};
        std::vector<float> sum(4), product(4);
        // Each chained call moves its position by one: a goes to input 0, b to input 1, and the
        // first output copied is the sum. The product follows in the next statement, with 4 * 40 =
        // 160 as its last value.
        runner.input(a.data(), {2, 2, 1}).input(b.data(), {2, 2, 1}).run().output(sum.data(), {2, 2, 1});
        runner.output(product.data(), {2, 2, 1});
        EXPECT_EQ(sum, (std::vector<float>{11, 22, 33, 44}));
        EXPECT_EQ(product, (std::vector<float>{10, 40, 90, 160}));
    }
}

TEST_F(runner_test, creation_failures_try_the_fallback_then_throw) {
    // Allocation: a 4 GiB output. Creation: an operator the interpreter does not know.
    model_builder huge;
    // 32768 * 32768 floats of 4 bytes are 2^32 bytes, one more than 32 bits can count. The file
    // itself stays small because it stores only the shape, so the failure comes at allocation and
    // not at loading.
    huge.output(huge.resize_bilinear(huge.input({1, 1, 1, 1}), 32768, 32768, false, false));
    model_builder unknown;
    const int x = unknown.input({1, 2});
    // The operator is added by hand, so its output tensor has to be declared first, with the shape
    // of the input.
    const int y = unknown.tensor({1, 2});
    unknown.add_operator(vnt::tfl::fb::BuiltinOperator::TANH, {x}, {y});
    unknown.output(y);
    struct failure_case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string warning;
    };
    for (const auto& c : {failure_case{"huge", huge.finish(), "TFLite allocation tensors is failed"},
                          failure_case{"unknown_op", unknown.finish(), "TFLite interpreter creation failed"}}) {
        const std::string path = write(c.name, c.bytes);
        vnt::test::log_recording log;
        const std::string text = exception_text([&] { tflite_runner(path, "TFLFails", mode::cpu, 1); });
        EXPECT_TRUE(ends_with(text, "TFLite failed to init with fallback mode")) << c.name << ": " << text;
        // The warning comes twice, once for the requested mode and once for the fallback, while
        // the notice of the fallback itself comes once. This holds even though the requested mode
        // is already cpu.
        EXPECT_EQ(log.count("tflite_runner", c.warning, severity_level::warning), 2) << c.name;
        EXPECT_EQ(log.count("TFLFails", "TFlite failed to init with requested mode, trying fallback...",
                            severity_level::warning),
                  1)
            << c.name;
        // The interpreter's own report reaches the log at INFO under the source's tag.
        int reports = 0;
        for (const auto& entry : log.entries("tflite_runner")) reports += entry.level == severity_level::info;
        // A lower bound, since how many lines the interpreter reports for one failure is its own
        // affair.
        EXPECT_GE(reports, 1) << c.name;
    }
}

TEST_F(runner_test, shapes_are_the_last_three_dimensions) {
    struct shape_case {
        std::vector<int32_t> shape;
        tensor_dims dims;
    };
    // Of four dimensions the leading one is dropped, and the rest is given as width, height,
    // channels: [1, 224, 160, 3] becomes {160, 224, 3}. Missing leading dimensions count as 1, so
    // a scalar is {1, 1, 1}.
    for (const auto& c : {shape_case{{1, 224, 160, 3}, {160, 224, 3}}, shape_case{{1, 10}, {1, 1, 10}},
                          shape_case{{7}, {1, 1, 7}}, shape_case{{}, {1, 1, 1}}}) {
        std::string name = "shape";
        // Each shape gets its own file name, such as "shape_1_10". With one shared path the cache
        // would hand the first model to every later case.
        for (const int d : c.shape) name += "_" + std::to_string(d);
        const tflite_runner runner(write(name, relu_of(c.shape)), "TFLShape", mode::xnnpack, 1);
        EXPECT_EQ(runner.input_tensor(0), c.dims) << name;
        EXPECT_EQ(runner.output_tensor(0), c.dims) << name;
    }
}

TEST_F(runner_test, index_and_size_errors_keep_the_position) {
    tflite_runner runner(write("positions", two_in_two_out()), "TFLPositions", mode::xnnpack, 1);
    {
        // The block ends the recording before the copy errors below, so it covers just the two
        // shape queries. Each must both throw and log its text as an error under the runner's tag.
        vnt::test::log_recording log;
        EXPECT_TRUE(ends_with(exception_text([&] { runner.input_tensor(5); }), "No input with index: 5"));
        EXPECT_TRUE(ends_with(exception_text([&] { runner.output_tensor(2); }), "No output with index: 2"));
        EXPECT_EQ(log.count("TFLPositions", "No input with index: 5", severity_level::error), 1);
        EXPECT_EQ(log.count("TFLPositions", "No output with index: 2", severity_level::error), 1);
    }

    const std::vector<float> a{1, 2, 3, 4}, b{5, 6, 7, 8};
    std::vector<float> out(4, -1.f);
    // A copy of the wrong size fails and the next copy still goes to input 0.
    EXPECT_TRUE(ends_with(exception_text([&] { runner.input(a.data(), {3, 1, 1}); }), "TFLite input copy error"));
    // The size is right here and only the pointer is null, which raises the same error and also
    // leaves the position at input 0.
    EXPECT_TRUE(ends_with(exception_text([&] {
                              runner.input(static_cast<const float*>(nullptr), {2, 2, 1});
                          }),
                          "TFLite input copy error"));
    runner.input(a.data(), {2, 2, 1});
    // Eight values for a tensor of four: too large fails just as too small does, and the position
    // stays at input 1 for the correct copy that follows.
    EXPECT_TRUE(ends_with(exception_text([&] { runner.input(b.data(), {2, 2, 2}); }), "TFLite input copy error"));
    runner.input(b.data(), {2, 2, 1});
    // Both inputs are filled, so the position is now 2, past the last input, and the index error
    // is raised even though the size is right.
    EXPECT_TRUE(ends_with(exception_text([&] { runner.input(b.data(), {2, 2, 1}); }), "No input with index: 2"));
    runner.run();
    EXPECT_TRUE(ends_with(exception_text([&] { runner.output(out.data(), {1, 1, 1}); }), "TFLite output copy error"));
    EXPECT_EQ(out, std::vector<float>(4, -1.f)) << "a failed copy copies nothing";
    // Delivers output 0, the sum, which shows that the failed copy did not use up the position.
    runner.output(out.data(), {2, 2, 1});
    EXPECT_EQ(out, (std::vector<float>{6, 8, 10, 12}));
    runner.output(out.data(), {2, 2, 1});
    EXPECT_EQ(out, (std::vector<float>{5, 12, 21, 32}));
    // The position stays past the end until a new input starts the next cycle.
    EXPECT_TRUE(ends_with(exception_text([&] { runner.output(out.data(), {2, 2, 1}); }), "No output with index: 2"));
    // The indexed form leaves the positions alone.
    runner.output(0, out.data(), {2, 2, 1});
    EXPECT_EQ(out, (std::vector<float>{6, 8, 10, 12}));
    EXPECT_TRUE(ends_with(exception_text([&] { runner.output(7, out.data(), {2, 2, 1}); }), "No output with index: 7"));
    // Byte copies move total() bytes: four floats are 16 bytes.
    std::vector<uint8_t> raw(16);
    // Fetches the sum again by index; its 16 bytes become the expected result of the byte copy
    // below.
    runner.output(0, out.data(), {2, 2, 1});
    const std::vector<uint8_t> same(reinterpret_cast<const uint8_t*>(out.data()),
                                    reinterpret_cast<const uint8_t*>(out.data()) + 16);
    // Refused by index: the fetch by index just before has not moved the position back to an
    // output that exists.
    EXPECT_TRUE(ends_with(exception_text([&] { runner.output(raw.data(), {2, 2, 1}); }), "No output with index: 2"));
    // For bytes the dimensions have to multiply to the tensor's size in bytes, 4 * 2 * 2 = 16. The
    // float form takes 2 * 2 * 1 = 4 values for the same tensor, and the two forms mix in one
    // cycle.
    runner.input(reinterpret_cast<const uint8_t*>(a.data()), {4, 2, 2}).input(b.data(), {2, 2, 1}).run();
    // The inputs are the same as in the first cycle, so the sum must come back bit for bit.
    runner.output(raw.data(), {4, 2, 2});
    EXPECT_EQ(raw, same);
}

TEST_F(runner_test, in_place_views_equal_the_copies) {
    tflite_runner runner(write("in_place", two_in_two_out()), "TFLInPlace", mode::xnnpack, 2);
    const tensor_dims dims{2, 2, 1};
    const std::vector<float> a{1, 2, 3, 4}, b{5, 6, 7, 8};
    std::vector<float> sum(4), product(4);
    // This cycle of plain copies supplies the sum and product that the in-place results are held
    // against.
    runner.input(a.data(), dims).input(b.data(), dims).run().output(sum.data(), dims).output(product.data(), dims);

    // Written in place and read in place, a cycle gives what the copies gave, and the views of one
    // tensor keep their address from run to run.
    const std::span<float> x = runner.input_buffer(0, dims), y = runner.input_buffer(1, dims);
    // Views count elements, not bytes: four floats for {2, 2, 1}.
    ASSERT_EQ(x.size(), 4u);
    // The second round shows that the views can be filled and read again after a run, with
    // unchanged addresses.
    for (int round = 0; round < 2; ++round) {
        std::copy(a.begin(), a.end(), runner.input_buffer(0, dims).begin());
        std::copy(b.begin(), b.end(), runner.input_buffer(1, dims).begin());
        runner.run();
        const std::span<const float> s = runner.output_buffer(0, dims), p = runner.output_buffer(1, dims);
        // std::span has no equality operator, so the values are copied into vectors to be
        // compared.
        EXPECT_EQ(std::vector<float>(s.begin(), s.end()), sum) << round;
        EXPECT_EQ(std::vector<float>(p.begin(), p.end()), product) << round;
        EXPECT_EQ(runner.input_buffer(0, dims).data(), x.data());
        EXPECT_EQ(runner.input_buffer(1, dims).data(), y.data());
    }
    // The views mix with the copy cycle: a copied input 0 beside an in-place input 1, then the
    // outputs copied in order (the views moved no position).
    std::copy(a.begin(), a.end(), runner.input_buffer(1, dims).begin());
    // The inputs are swapped against the first cycle, b copied to input 0 and a in place at input
    // 1. Sum and product do not depend on the order, so the earlier results still hold.
    runner.input(b.data(), dims).run();
    std::vector<float> out(4);
    runner.output(out.data(), dims);
    EXPECT_EQ(out, sum);
    runner.output(out.data(), dims);
    EXPECT_EQ(out, product);
    // After outputs were read, handing over an input in place allows the next run.
    runner.input_buffer(0, dims);
    // One call for input 0 is enough; nothing was written through the view and input 1 was not
    // touched.
    EXPECT_NO_THROW(runner.run());

    // Shapes whose total is not the tensor's, and missing indices.
    struct view_error {
        // The flag selects input_buffer or output_buffer, and the text is the expected end of the
        // error.
        std::size_t index;
        tensor_dims dims;
        bool input;
        const char* text;
    };
    // The tensor holds 4 values, against totals of 3, 8 and -4 in the first three rows. The last
    // two rows have a fitting shape and the first index that does not exist.
    for (const auto& c :
         {view_error{0, {3, 1, 1}, true, "TFLite input buffer error"},
          view_error{0, {2, 2, 2}, false, "TFLite output buffer error"},
          view_error{1, {-2, 2, 1}, true, "TFLite input buffer error"},
          view_error{2, dims, true, "No input with index: 2"}, view_error{2, dims, false, "No output with index: 2"}}) {
        const std::string text = exception_text([&] {
            if (c.input)
                runner.input_buffer(c.index, c.dims);
            else
                runner.output_buffer(c.index, c.dims);
        });
        EXPECT_TRUE(ends_with(text, c.text)) << text;
    }
}

TEST_F(runner_test, call_order_and_reset) {
    tflite_runner runner(write("order", two_in_two_out()), "TFLOrder", mode::xnnpack, 1);
    const std::vector<float> a{1, 1, 1, 1};
    std::vector<float> out(4);
    // Fills both inputs with ones, so the sum is 2 in each place, and opens a new cycle after
    // outputs were read.
    auto feed = [&] { runner.input(a.data(), {2, 2, 1}).input(a.data(), {2, 2, 1}); };

    feed();
    runner.run().output(out.data(), {2, 2, 1}).output(out.data(), {2, 2, 1});
    feed();
    runner.run();
    // Only one of the two outputs is read, which is already enough for the next run() to be
    // refused.
    runner.output(out.data(), {2, 2, 1});
    try {
        runner.run();
        // Reached only if run() did not throw; FAIL() then leaves the test.
        FAIL() << "run() after an output without a new input";
    } catch (const std::logic_error& e) {
        // This misuse raises a logic_error, unlike the runtime_error that the parallel test
        // catches for a refused model, and the text is searched for anywhere in the message.
        EXPECT_NE(std::string(e.what()).find("run() must call before output() method"), std::string::npos);
    }
    // reset() returns to the start of the cycle.
    runner.reset();
    // No input is copied after the reset, and still the sum is 1 + 1 = 2: reset() moves the
    // positions and leaves the input values in place. The output copy starts again at output 0.
    runner.run().output(out.data(), {2, 2, 1});
    EXPECT_EQ(out, (std::vector<float>{2, 2, 2, 2}));
    // Unlike run(), invoke() is accepted directly after an output was read, and twice in a row.
    runner.invoke();
    runner.invoke();
    // Completed runs count per model path, over every runner of it; the refused run and the
    // cleaning passes do not.
    const std::string path = (m_dir / "order.tflite").string();
    // The three are the run() after each of the two feeds and the one after reset(); the two
    // invoke() calls add nothing.
    EXPECT_EQ(tflite_runner::runs_of_model(path), 3u);
    tflite_runner second(path, "TFLOrderSecond", mode::cpu, 1);
    // Another tag and mode on the same path, and the count still goes from 3 to 4.
    second.input(a.data(), {2, 2, 1}).input(a.data(), {2, 2, 1}).run();
    EXPECT_EQ(tflite_runner::runs_of_model(path), 4u);
    // A path that no runner has used gives zero and raises no error.
    EXPECT_EQ(tflite_runner::runs_of_model(path + ".unknown"), 0u);
}

TEST_F(runner_test, a_failing_run_logs_and_raises) {
    tflite_runner runner(write("failing", two_in_two_out()), "TFLFailing", mode::xnnpack, 1);
    const std::vector<float> a{1, 2, 3, 4};
    std::vector<float> out(4);
    // Earlier tests in the process have raised the counter, so it is cleared after the runner is
    // built; what it then shows comes from this one cycle.
    g_xnn_runs = 0;
    runner.input(a.data(), {2, 2, 1}).input(a.data(), {2, 2, 1}).run().output(out.data(), {2, 2, 1});
    // Without this guard the flag would have no effect in an interpreter that does not use
    // XNNPACK, and the errors expected below would not occur.
    if (g_xnn_runs == 0) GTEST_SKIP() << "this interpreter ran no XNNPACK runtime, so none can be made to fail";

    vnt::test::log_recording log;
    g_fail_xnn_runs = true;
    // Outputs were read above, so new inputs are needed; otherwise run() would be refused for its
    // order and never reach the failing runtime.
    runner.input(a.data(), {2, 2, 1}).input(a.data(), {2, 2, 1});
    const std::string run_error = exception_text([&] { runner.run(); });
    // invoke() has to report the failure in the same way as run(), with the same text.
    const std::string invoke_error = exception_text([&] { runner.invoke(); });
    // Cleared before the checks, so that neither the last cycle here nor another test in the
    // process runs into the forced failure.
    g_fail_xnn_runs = false;
    EXPECT_TRUE(ends_with(run_error, "TFLite Invoke error")) << run_error;
    EXPECT_TRUE(ends_with(invoke_error, "TFLite Invoke error")) << invoke_error;
    // One error from run() and one from invoke(), both under the runner's own tag.
    EXPECT_EQ(log.count("TFLFailing", "TFLite Invoke error", severity_level::error), 2);
    int reports = 0;
    // These entries come under the source's tag, at least one for each of the two failures.
    for (const auto& entry : log.entries("tflite_runner")) reports += entry.level == severity_level::info;
    EXPECT_GE(reports, 2) << "the interpreter's own report reaches the log";

    // The runner is unchanged by the failure: the next cycle works.
    runner.input(a.data(), {2, 2, 1}).input(a.data(), {2, 2, 1}).run().output(out.data(), {2, 2, 1});
    // Both inputs are a, so the sum is a doubled. Had the failed run() left the input position at
    // 2, the first copy of this cycle would have raised an index error.
    EXPECT_EQ(out, (std::vector<float>{2, 4, 6, 8}));
}

} // namespace
