#pragma once
// Test doubles of recognition features and a one-feature runner.
//
//   vnt::test::feature_runner run(std::make_shared<my_feature>());
//   run.frame().add_new_data<vnt::full_image_t>(image);
//   run.process();
//
// test_feature<N> is a distinct feature class per N (so a distinct id); what it does in each phase
// is given by its script: it writes "<name>:process:<frame number>" and "<name>:postprocess:<target>:
// <other>" into a shared journal, may block on a gate until a test opens it, and may throw.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/types/not_owning_shared.hpp"

namespace vnt::test {

// A shared list of what happened, in order, from any thread.
class journal {
public:
    void add(std::string line);
    std::vector<std::string> lines() const;
    std::size_t count(const std::string& line) const;
    // Position of the first line equal to `line`; -1 when none.
    long index_of(const std::string& line) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A door tests open to let waiting threads go on; it counts the threads that arrived.
class gate {
public:
    // Blocks until the gate is open.
    void pass();
    void open();
    // Blocks until `n` threads have called pass (guarded by a generous timeout; false on timeout).
    bool wait_arrivals(int n);
    int arrivals() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_arrivals = 0;
};

struct feature_script {
    std::shared_ptr<journal> log = std::make_shared<journal>();
    std::shared_ptr<gate> process_gate;          // pass() before processing, when set
    std::function<void(frame_data&)> on_process; // extra work of the first phase
    std::function<void(frame_data&, frame_data&)> on_postprocess;
    bool throw_in_process = false;
    bool on_recognizer_scheduler = false;
};

// Names a test feature's journal lines.
std::string feature_name(int n);

template <int N>
class test_feature : public features::base<test_feature<N>> {
public:
    explicit test_feature(feature_script script = {})
        : features::base<test_feature<N>>(name_text()), m_script(std::move(script)) {
        if (m_script.on_recognizer_scheduler) this->run_on_recognizer_scheduler();
    }

    void process_impl(frame_data& frame) override {
        m_script.log->add(feature_name(N) + ":process:" + std::to_string(frame.frame_number));
        if (m_script.process_gate) m_script.process_gate->pass();
        if (m_script.on_process) m_script.on_process(frame);
        if (m_script.throw_in_process) throw std::runtime_error(feature_name(N) + " failed");
        m_script.log->add(feature_name(N) + ":processed:" + std::to_string(frame.frame_number));
    }
    void postprocess_impl(frame_data& target, frame_data& other) override {
        m_script.log->add(feature_name(N) + ":postprocess:" + std::to_string(target.frame_number) + ":" +
                          std::to_string(other.frame_number));
        if (m_script.on_postprocess) m_script.on_postprocess(target, other);
        m_script.log->add(feature_name(N) + ":postprocessed:" + std::to_string(target.frame_number));
    }
    void clean_impl() override { m_script.log->add(feature_name(N) + ":clean"); }

    static unsigned int class_id() { return identified_class<unsigned int, test_feature<N>>::get_id(); }

private:
    static const char* name_text() {
        static const std::string text = feature_name(N);
        return text.c_str();
    }
    feature_script m_script;
};

// Runs one feature's phases on a frame of its own.
class feature_runner {
public:
    explicit feature_runner(std::shared_ptr<interfaces::feature> feature) : m_feature(std::move(feature)) {}

    frame_data& frame() { return m_frame; }
    void process() { m_feature->process(not_owning_shared(&m_frame)); }
    // The frame is the target; `other` an empty frame unless given.
    void postprocess() { m_feature->postprocess(not_owning_shared(&m_frame), std::make_shared<frame_data>()); }

private:
    std::shared_ptr<interfaces::feature> m_feature;
    frame_data m_frame;
};

} // namespace vnt::test
