#pragma once
// The engine's .tflite interpreter: the operations the network runner calls, one for each call it
// makes of a TensorFlow Lite style interpreter.
//
//   model        a verified model over the caller's bytes (never copied; they must stay in place
//                and unchanged for the model's life and every interpreter built on it), or empty
//                plus a reason;
//   interpreter_options, xnnpack_delegate
//                thread count, error reporter (printf style, with user data), the XNNPACK
//                delegate whose thread count wins over the options', and a reference-only flag
//                for tests and fuzzing (every operator on the naive kernels, no thread pool);
//   interpreter  built from a model and options (null plus a report on failure: unsupported
//                operators, quantised activations and fused TANH/SIGN_BIT name the operator and
//                node); allocate_tensors plans the arena; input/output tensors; invoke.
//
// Float32 activations with static shapes. Runs of operators XNNPACK accepts execute as XNNPACK
// runtimes (one pthreadpool of n threads per interpreter when n > 1), the rest on reference
// kernels; invoke allocates nothing.
//
// Threads: a model is immutable after creation and may be shared by interpreters on any threads.
// An interpreter and its tensors belong to one thread at a time. Errors are reported through the
// options' reporter and a failing status; nothing here throws for bad model bytes or bad calls.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vnt::tfl {

namespace internal {
struct graph;
class executor;
} // namespace internal

/// Result of an operation: `ok` (0) on success.
enum class status : int { ok = 0, error = 1 };

/// Element types of the file format (same numbers). Activations are always float32.
enum class tensor_type : int8_t {
    float32 = 0,
    float16 = 1,
    int32 = 2,
    uint8 = 3,
    int64 = 4,
    string = 5,
    boolean = 6,
    int16 = 7,
    complex64 = 8,
    int8 = 9,
    float64 = 10,
};

/// Printf-style error reporter: user data, format, argument list.
using error_reporter = void (*)(void* user_data, const char* format, va_list args);

/// A verified model over bytes the caller keeps. Immutable; shareable across threads.
class model {
public:
    /// Verifies `size` bytes at `data` and prepares the graph (constants behind DEQUANTIZE and
    /// DENSIFY folded to float32). `data` must be 8-byte aligned (any heap block is). The bytes
    /// are not copied: keep them in place and unchanged until
    /// the model and every interpreter built on it are gone. Returns null for bytes that are no
    /// valid model and, when `reason` is given, stores why there ("" on success).
    static std::unique_ptr<model> create(const void* data, std::size_t size, std::string* reason = nullptr);
    ~model();
    model(const model&) = delete;
    model& operator=(const model&) = delete;

    /// Why interpreters cannot be built on this model (an unsupported operator, a quantised
    /// activation, a fused activation without clamp form), "" when they can.
    const std::string& refusal() const { return m_refusal; }

private:
    model() = default;
    friend class interpreter;
    std::unique_ptr<internal::graph> m_graph;
    std::vector<std::unique_ptr<float[]>> m_folded; // storage of folded constants
    std::string m_refusal;
};

/// Options of the XNNPACK delegate; 0 threads means one.
struct xnnpack_delegate_options {
    int num_threads = 0;
};

/// The default delegate options (one thread).
xnnpack_delegate_options xnnpack_delegate_options_default();

/// The XNNPACK delegate: when added to the options, its thread count is the interpreter's. Must
/// outlive every interpreter built with it.
class xnnpack_delegate {
public:
    /// Never fails on this platform; null would mean no delegate.
    static std::unique_ptr<xnnpack_delegate> create(const xnnpack_delegate_options& options);
    int num_threads() const { return m_options.num_threads; }

private:
    explicit xnnpack_delegate(const xnnpack_delegate_options& options) : m_options(options) {}
    xnnpack_delegate_options m_options;
};

/// Interpreter options. May be released as soon as the interpreter exists.
class interpreter_options {
public:
    /// Thread count of the kernels; values below 1 mean one.
    void set_num_threads(int threads) { m_threads = threads; }
    /// Receives every error report of interpreters built with these options (from the thread that
    /// runs the interpreter). Null reporter: reports go to standard error.
    void set_error_reporter(error_reporter reporter, void* user_data) {
        m_reporter = reporter;
        m_reporter_data = user_data;
    }
    /// The delegate's thread count replaces the options' one. The delegate must outlive the
    /// interpreter.
    void add_delegate(const xnnpack_delegate* delegate) { m_delegate = delegate; }
    /// Every operator on the reference kernels (tests, fuzzing); the network runner never sets it.
    void set_reference_only(bool reference_only) { m_reference_only = reference_only; }

    int threads() const;
    bool reference_only() const { return m_reference_only; }
    error_reporter reporter() const { return m_reporter; }
    void* reporter_data() const { return m_reporter_data; }

private:
    int m_threads = 1;
    error_reporter m_reporter = nullptr;
    void* m_reporter_data = nullptr;
    const xnnpack_delegate* m_delegate = nullptr;
    bool m_reference_only = false;
};

/// One input or output tensor of an interpreter. Its data exists after allocate_tensors.
class tensor {
public:
    tensor_type type() const { return m_type; }
    /// Number of dimensions (0 for a scalar).
    int num_dims() const { return static_cast<int>(m_shape.size()); }
    /// Dimension `index`; 0 for an index out of range.
    int dim(int index) const;
    std::span<const int32_t> shape() const { return m_shape; }
    std::size_t byte_size() const { return m_bytes; }
    const std::string& name() const { return m_name; }
    /// The tensor's bytes; null before allocate_tensors.
    void* data() { return m_data; }
    const void* data() const { return m_data; }

    /// One plain copy of exactly byte_size() bytes; any other count copies nothing and fails, as
    /// does a tensor without data.
    status copy_from_buffer(const void* buffer, std::size_t bytes);
    status copy_to_buffer(void* buffer, std::size_t bytes) const;

private:
    friend class interpreter;
    tensor_type m_type = tensor_type::float32;
    std::vector<int32_t> m_shape;
    std::size_t m_bytes = 0;
    std::string m_name;
    void* m_data = nullptr;
};

/// An interpreter of one model. Not copyable; one thread at a time.
class interpreter {
public:
    /// Builds an interpreter; on failure reports the reason through the options' reporter and
    /// returns null (and stores the reason in `reason` when given). The model must outlive it.
    static std::unique_ptr<interpreter> create(const model& m, const interpreter_options& options,
                                               std::string* reason = nullptr);
    ~interpreter();
    interpreter(const interpreter&) = delete;
    interpreter& operator=(const interpreter&) = delete;

    /// Plans the arena of intermediate tensors by lifetimes, allocates it and prepares execution
    /// (XNNPACK runtimes). Fails (reported) when the arena would exceed 2 GiB or the memory cannot
    /// be had. Calling it again after success is a no-op.
    status allocate_tensors();

    std::size_t input_count() const { return m_inputs.size(); }
    std::size_t output_count() const { return m_outputs.size(); }
    /// Null for an index out of range.
    tensor* input_tensor(std::size_t index);
    const tensor* output_tensor(std::size_t index) const;

    /// Runs the graph once on the inputs' current contents. Fails (reported) before
    /// allocate_tensors or when a kernel fails; the outputs are then not fresh.
    status invoke();

    /// Sets the model's variable tensors back to their initial contents.
    status reset_variable_tensors();

    /// Bytes of the planned arena (0 before allocate_tensors).
    std::size_t arena_bytes() const;
    /// Operators executed by the backend (XNNPACK) after allocate_tensors; the rest run on the
    /// reference kernels.
    std::size_t backend_op_count() const;

private:
    interpreter() = default;
    void report(const char* format, ...) const;

    const model* m_model = nullptr;
    int m_threads = 1;
    bool m_reference_only = false;
    error_reporter m_reporter = nullptr;
    void* m_reporter_data = nullptr;
    std::unique_ptr<internal::executor> m_executor;
    std::vector<tensor> m_inputs;
    std::vector<tensor> m_outputs;
};

} // namespace vnt::tfl
