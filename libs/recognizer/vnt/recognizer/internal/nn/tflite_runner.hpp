#pragma once
// The network runner: runs one .tflite model for one recognizer feature.
//
// A runner gets its model from a process-wide cache (each file is read and verified once per
// process and shared by every runner of that path), builds an interpreter in the requested mode or,
// when that fails, in one fallback mode, and then serves a fixed cycle per frame: `input` for
// inputs 0, 1, … in order, `run()`, `output` for outputs 0, 1, … in order. Every run is timed by a
// performance meter labelled with the model's file name.
//
// Modes: this platform has no GPU delegate, so the GPU modes log "GPU delegate is not supported on
// this platform" and fall back (gpu_xnnpack_fallback to xnnpack, the others to cpu). cpu and
// xnnpack both run the XNNPACK-backed interpreter, cpu with the runner's thread count in the
// interpreter options and xnnpack with it in the delegate.
//
// Errors (engine errors, std::runtime_error, "At <file>:<line>. <text>" also written to standard
// error): "TFLite model is null" for a file whose bytes are no usable model (the cache logs why once
// per path: "TFLite model rejected: <path>: <reason>"); the resource manager's own exception for a
// file it cannot read; "TFLite failed to init with fallback mode"; "No input with index: <i>",
// "No output with index: <i>", "TFLite input copy error", "TFLite output copy error" (a failed copy
// keeps the positions, so a caller that catches it continues at the same index); "TFLite Invoke
// error" when a run fails (logged too). Calling run() after reading outputs without a new input
// breaks the engine check "run() must call before output() method" (std::logic_error).
//
// Threads: the model cache is shared and locked; a runner has no lock and belongs to one feature
// (one thread at a time). Creation, runs, reset and release run on the runner's scheduler: the
// calling thread itself on this platform (the GPU modes with their own worker thread fall back to
// it). Copies, in-place views and shape queries always run on the calling thread. Allocation: a run,
// the copies and the views allocate nothing.
//
// In place: a feature whose input is made by a pass of its own can write it straight into the
// interpreter's tensor (`input_buffer`) and read an output where the run left it (`output_buffer`),
// without a float buffer and a copy of its own. A view's address stays for the runner's life, but
// the interpreter may reuse an input's memory for values of its own once the network has read it,
// and an output's memory for the next run's inputs: fill the whole input before every run, and read
// the outputs of a run before writing the inputs of the next one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "vnt/recognizer/internal/utils/perf_meter.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt::nn {

// Shape of one input or output tensor: the last three dimensions, 1 where the tensor has fewer.
// Dimensions in front of them (the batch of an NHWC tensor) must be 1 for copies to match.
struct tensor_dims {
    int32_t width = 1;    // second-to-last dimension
    int32_t height = 1;   // third-to-last dimension
    int32_t channels = 1; // last dimension

    // Elements that one copy moves.
    int32_t total() const { return width * height * channels; }
    bool operator==(const tensor_dims& other) const = default;
};

class tflite_runner : public logged_object {
public:
    enum class mode : int32_t {
        cpu = 0,
        gpu_xnnpack_fallback = 1,
        gpu = 2,
        xnnpack = 3,
        gpu_own_thread = 4,
        gpu_own_thread_2 = 5,
    };

    // Loads the model (an absolute path as the resource manager resolves it) and builds the
    // interpreter; `name` is the log tag; a thread count of 0 counts as 1. Throws as above.
    tflite_runner(const std::string& model_path, const std::string& name, mode m, unsigned int threads);
    ~tflite_runner() override;
    tflite_runner(const tflite_runner&) = delete;
    tflite_runner& operator=(const tflite_runner&) = delete;

    // True when an interpreter exists (always after a successful construction).
    bool is_valid() const;
    // Mode of the latest creation attempt: the requested one or its fallback.
    mode active_mode() const;
    // Whether creation, runs and release happen on a worker thread of the runner's own.
    bool has_own_thread() const;

    // Shapes; {1, 1, 1} when not valid. A missing index logs and throws.
    tensor_dims input_tensor(std::size_t index) const;
    tensor_dims output_tensor(std::size_t index) const;

    // Copies total() of dims values into the next input, then moves on to the next one.
    tflite_runner& input(const float* data, const tensor_dims& dims);
    tflite_runner& input(const uint8_t* data, const tensor_dims& dims);
    // Runs the network and waits; both positions return to 0.
    tflite_runner& run();
    // Copies the next output out, then moves on.
    tflite_runner& output(float* data, const tensor_dims& dims);
    tflite_runner& output(uint8_t* data, const tensor_dims& dims);
    // Copies output `index`; positions unchanged.
    tflite_runner& output(std::size_t index, float* data, const tensor_dims& dims);
    // The floats of input `index` (dims.total() of them), to be written in place of a copy; hands the
    // input over as input() does (a run may follow), the input position unchanged.
    std::span<float> input_buffer(std::size_t index, const tensor_dims& dims);
    // The floats of output `index` as the latest run left them; positions unchanged.
    std::span<const float> output_buffer(std::size_t index, const tensor_dims& dims) const;
    // Both positions to 0, then the model's state tensors back to their initial contents.
    void reset();
    // One pass of the network on the runner's scheduler, without the meter and the order check
    // (used when cleaning a feature). Throws "TFLite Invoke error" like run().
    void invoke();

    // How many run() calls every runner of the model path (as given to the constructor) has
    // completed in this process; 0 for a path never loaded. Locked; any thread.
    static uint64_t runs_of_model(const std::string& model_path);

private:
    struct impl;

    std::unique_ptr<impl> m_impl;
    utils::perf_meter m_perf_meter;
};

} // namespace vnt::nn
