#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <vnt/tflite/interpreter.hpp>

#include "vnt/async/async.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/utils/task_scheduler.hpp"

namespace vnt::nn {

namespace {

constexpr const char* k_tag = "tflite_runner";

const logger& static_logger() {
    static const logger instance(k_tag);
    return instance;
}

// The loaded models of the process, keyed by the path exactly as the features pass it. An entry
// is made on the first request for a path and never removed; a path whose bytes were rejected keeps
// an empty model, so later runners of it fail the same way without reading the file again.
namespace model_cache {

struct model_t {
    explicit model_t(std::vector<uint8_t> file_bytes, const std::string& path) : bytes(std::move(file_bytes)) {
        std::string reason;
        // The model works in place on `bytes`; moving the record hands the same buffer over.
        model = tfl::model::create(bytes.data(), bytes.size(), &reason);
        if (!model) static_logger().warning("TFLite model rejected: %s: %s", path.c_str(), reason.c_str());
    }
    model_t(model_t&&) noexcept = default;
    model_t& operator=(model_t&&) noexcept = default;
    model_t(const model_t&) = delete;
    model_t& operator=(const model_t&) = delete;

    std::vector<uint8_t> bytes;
    // Declared after the bytes, so released before them.
    std::unique_ptr<tfl::model> model;
    // Runs of every runner of the path; its address stays while the record moves.
    std::unique_ptr<std::atomic<uint64_t>> runs = std::make_unique<std::atomic<uint64_t>>(0);
};

std::mutex models_mutex;
std::unordered_map<std::string, model_t> models;

// The record of the path, its model read and verified on first use (null when its bytes were
// rejected). A file that cannot be read raises the resource manager's exception and leaves no entry.
const model_t& get_model(const std::string& path) {
    std::lock_guard lock(models_mutex);
    auto found = models.find(path);
    if (found == models.end()) {
        std::vector<uint8_t> bytes = resource_manager::instance().get_data(path, file_kind::model);
        found = models.emplace(path, model_t(std::move(bytes), path)).first;
    }
    return found->second;
}

uint64_t runs_of(const std::string& path) {
    std::lock_guard lock(models_mutex);
    const auto found = models.find(path);
    return found == models.end() ? 0 : found->second.runs->load(std::memory_order_relaxed);
}

} // namespace model_cache

using reporter_fn = std::function<void(const std::string&, severity_level)>;

// The interpreter's error reporter: the formatted report (cut to 1023 characters) goes to the
// function that the user data points to, at level INFO.
void tflite_error_reporter(void* user_data, const char* format, va_list args) {
    char buffer[1024] = {};
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    const auto& reporter = *static_cast<const reporter_fn*>(user_data);
    if (reporter) reporter(std::string(buffer), severity_level::info);
}

bool is_gpu_mode(tflite_runner::mode m) {
    using mode = tflite_runner::mode;
    return m == mode::gpu_xnnpack_fallback || m == mode::gpu || m == mode::gpu_own_thread ||
           m == mode::gpu_own_thread_2;
}

} // namespace

struct tflite_runner::impl {
    explicit impl(const logger& runner_logger) : runner_logger(runner_logger) {}

    ~impl() {
        if (!scheduler) return;
        async::spawn(*scheduler, [this] {
            interpreter.reset();
            delegate.reset();
        }).wait();
    }

    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;

    // One creation attempt in mode `m` on a fresh scheduler; false when it failed. An exception
    // raised while creating is raised here.
    bool init(const tfl::model& model, tflite_runner::mode m, int threads) {
        mode = m;
        scheduler.reset();
        own_thread = m == tflite_runner::mode::gpu_own_thread || m == tflite_runner::mode::gpu_own_thread_2;
        if (own_thread)
            scheduler = std::make_unique<threadpool_scheduler>(1);
        else
            scheduler = std::make_unique<inline_scheduler>();
        return async::spawn(*scheduler, [this, &model, threads] { return create_interpreter(model, threads); }).get();
    }

    bool create_interpreter(const tfl::model& model, int threads) {
        const logger& log = static_logger();
        tfl::interpreter_options options;
        options.set_num_threads(threads);
        options.set_error_reporter(&tflite_error_reporter, &reporter);
        // The previous attempt's interpreter goes before the delegate it was built with.
        interpreter.reset();
        delegate = create_delegate(threads);
        if (!delegate && mode != tflite_runner::mode::cpu) {
            log.warning("TFLite delegate creation failed");
            return false;
        }
        if (delegate) options.add_delegate(delegate.get());
        interpreter = tfl::interpreter::create(model, options);
        if (!interpreter) {
            log.warning("TFLite interpreter creation failed");
            return false;
        }
        if (interpreter->allocate_tensors() != tfl::status::ok) {
            log.warning("TFLite allocation tensors is failed");
            return false;
        }
        return true;
    }

    std::unique_ptr<tfl::xnnpack_delegate> create_delegate(int threads) const {
        if (mode == tflite_runner::mode::xnnpack) {
            tfl::xnnpack_delegate_options options = tfl::xnnpack_delegate_options_default();
            options.num_threads = threads;
            return tfl::xnnpack_delegate::create(options);
        }
        if (is_gpu_mode(mode)) static_logger().warning("GPU delegate is not supported on this platform");
        return nullptr;
    }

    // One invocation on the scheduler; a failure is logged and raised. On the calling thread the run
    // is a plain call: a spawned task would allocate its state on every run.
    void invoke_on_scheduler() {
        const auto invoke = [this] {
            if (!interpreter || interpreter->invoke() != tfl::status::ok) {
                runner_logger.error("TFLite Invoke error");
                VNT_THROW("TFLite Invoke error");
            }
        };
        if (own_thread) {
            async::spawn(*scheduler, invoke).get();
            return;
        }
        invoke();
    }

    tfl::tensor* input_at(std::size_t index) const {
        return interpreter && index < interpreter->input_count() ? interpreter->input_tensor(index) : nullptr;
    }
    const tfl::tensor* output_at(std::size_t index) const {
        return interpreter && index < interpreter->output_count() ? interpreter->output_tensor(index) : nullptr;
    }

    const logger& runner_logger;
    std::unique_ptr<tfl::interpreter> interpreter;
    // Must outlive the interpreter built with it.
    std::unique_ptr<tfl::xnnpack_delegate> delegate;
    tflite_runner::mode mode = tflite_runner::mode::cpu;
    // Receives the interpreter's reports; its address is the reporter's user data.
    reporter_fn reporter;
    std::size_t input_idx = 0;
    std::size_t output_idx = 0;
    std::unique_ptr<i_task_scheduler> scheduler;
    // The scheduler has a worker thread of its own.
    bool own_thread = false;
    // The model's run count in the cache.
    std::atomic<uint64_t>* runs = nullptr;
};

namespace {

tensor_dims dims_of(const tfl::tensor& t) {
    tensor_dims dims;
    const int n = t.num_dims();
    if (n > 0) dims.channels = t.dim(n - 1);
    if (n > 1) dims.width = t.dim(n - 2);
    if (n > 2) dims.height = t.dim(n - 3);
    return dims;
}

// Bytes of one copy; a shape with a negative total gives a count no tensor has.
std::size_t copy_bytes(const tensor_dims& dims, std::size_t element_size) {
    const int64_t total = int64_t(dims.width) * int64_t(dims.height) * int64_t(dims.channels);
    return total < 0 ? SIZE_MAX : std::size_t(total) * element_size;
}

} // namespace

tflite_runner::tflite_runner(const std::string& model_path, const std::string& name, mode m, unsigned int threads)
    : logged_object(name), m_impl(std::make_unique<impl>(m_logger)),
      m_perf_meter(utils::perf_meter::label_of_model(model_path)) {
    const mode fallback = m == mode::gpu_xnnpack_fallback ? mode::xnnpack : mode::cpu;
    const auto& cached = model_cache::get_model(model_path);
    const tfl::model* model = cached.model.get();
    if (!model) VNT_THROW("TFLite model is null");
    m_impl->runs = cached.runs.get();
    const int thread_count = static_cast<int>(std::clamp(threads, 1u, unsigned(INT_MAX)));
    m_impl->reporter = [](const std::string& message, severity_level level) {
        logger::print(level, k_tag, "%s", message.c_str());
    };
    if (!m_impl->init(*model, m, thread_count)) {
        m_logger.warning("TFlite failed to init with requested mode, trying fallback...");
        if (!m_impl->init(*model, fallback, thread_count)) VNT_THROW("TFLite failed to init with fallback mode");
    }
}

tflite_runner::~tflite_runner() = default;

bool tflite_runner::is_valid() const { return m_impl->interpreter != nullptr; }

tflite_runner::mode tflite_runner::active_mode() const { return m_impl->mode; }

bool tflite_runner::has_own_thread() const {
    return dynamic_cast<const threadpool_scheduler*>(m_impl->scheduler.get()) != nullptr;
}

tensor_dims tflite_runner::input_tensor(std::size_t index) const {
    if (!is_valid()) return {};
    const tfl::tensor* t = m_impl->input_at(index);
    if (!t) {
        m_logger.error("No input with index: %zu", index);
        VNT_THROW("No input with index: " + std::to_string(index));
    }
    return dims_of(*t);
}

tensor_dims tflite_runner::output_tensor(std::size_t index) const {
    if (!is_valid()) return {};
    const tfl::tensor* t = m_impl->output_at(index);
    if (!t) {
        m_logger.error("No output with index: %zu", index);
        VNT_THROW("No output with index: " + std::to_string(index));
    }
    return dims_of(*t);
}

namespace {

void copy_into(tfl::tensor* t, std::size_t index, const void* data, std::size_t bytes) {
    if (!t) VNT_THROW("No input with index: " + std::to_string(index));
    if (!data || t->copy_from_buffer(data, bytes) != tfl::status::ok) VNT_THROW("TFLite input copy error");
}

void copy_out_of(const tfl::tensor* t, std::size_t index, void* data, std::size_t bytes) {
    if (!t) VNT_THROW("No output with index: " + std::to_string(index));
    if (!data || t->copy_to_buffer(data, bytes) != tfl::status::ok) VNT_THROW("TFLite output copy error");
}

} // namespace

tflite_runner& tflite_runner::input(const float* data, const tensor_dims& dims) {
    copy_into(m_impl->input_at(m_impl->input_idx), m_impl->input_idx, data, copy_bytes(dims, sizeof(float)));
    m_impl->output_idx = 0;
    ++m_impl->input_idx;
    return *this;
}

tflite_runner& tflite_runner::input(const uint8_t* data, const tensor_dims& dims) {
    copy_into(m_impl->input_at(m_impl->input_idx), m_impl->input_idx, data, copy_bytes(dims, 1));
    m_impl->output_idx = 0;
    ++m_impl->input_idx;
    return *this;
}

tflite_runner& tflite_runner::run() {
    VNT_CHECK_MSG(m_impl->output_idx == 0, "run() must call before output() method");
    m_impl->input_idx = 0;
    m_impl->output_idx = 0;
    m_perf_meter.start();
    utils::perf_meter::scoped_stop stop(m_perf_meter);
    m_impl->invoke_on_scheduler();
    m_impl->runs->fetch_add(1, std::memory_order_relaxed);
    return *this;
}

tflite_runner& tflite_runner::output(float* data, const tensor_dims& dims) {
    copy_out_of(m_impl->output_at(m_impl->output_idx), m_impl->output_idx, data, copy_bytes(dims, sizeof(float)));
    ++m_impl->output_idx;
    return *this;
}

tflite_runner& tflite_runner::output(uint8_t* data, const tensor_dims& dims) {
    copy_out_of(m_impl->output_at(m_impl->output_idx), m_impl->output_idx, data, copy_bytes(dims, 1));
    ++m_impl->output_idx;
    return *this;
}

tflite_runner& tflite_runner::output(std::size_t index, float* data, const tensor_dims& dims) {
    copy_out_of(m_impl->output_at(index), index, data, copy_bytes(dims, sizeof(float)));
    return *this;
}

namespace {

// The tensor's floats when they number dims.total(), else `error`.
template <typename tensor_t>
auto float_view(tensor_t* t, std::size_t index, const tensor_dims& dims, const char* missing, const char* error) {
    using value_t = std::conditional_t<std::is_const_v<tensor_t>, const float, float>;
    if (!t) VNT_THROW(missing + std::to_string(index));
    const std::size_t bytes = copy_bytes(dims, sizeof(float));
    if (t->type() != tfl::tensor_type::float32 || !t->data() || bytes != t->byte_size()) VNT_THROW(error);
    return std::span<value_t>(static_cast<value_t*>(t->data()), bytes / sizeof(float));
}

} // namespace

std::span<float> tflite_runner::input_buffer(std::size_t index, const tensor_dims& dims) {
    const std::span<float> view =
        float_view(m_impl->input_at(index), index, dims, "No input with index: ", "TFLite input buffer error");
    m_impl->output_idx = 0;
    return view;
}

std::span<const float> tflite_runner::output_buffer(std::size_t index, const tensor_dims& dims) const {
    return float_view(m_impl->output_at(index), index, dims, "No output with index: ", "TFLite output buffer error");
}

void tflite_runner::reset() {
    m_impl->input_idx = 0;
    m_impl->output_idx = 0;
    async::spawn(*m_impl->scheduler, [this] {
        if (m_impl->interpreter) m_impl->interpreter->reset_variable_tensors();
    }).wait();
}

void tflite_runner::invoke() { m_impl->invoke_on_scheduler(); }

uint64_t tflite_runner::runs_of_model(const std::string& model_path) { return model_cache::runs_of(model_path); }

} // namespace vnt::nn
