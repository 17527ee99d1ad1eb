#pragma once
// The base of every built-in recognition feature and the recognizer's options that feature factories
// read.
//
// A feature class T derives from `base<T>` and overrides what it needs of `process_impl` (first
// phase), `postprocess_impl` (second phase) and `clean_impl` (drop state kept between frames); the
// base gives it its id (the run-time type id of T), its name (also the tag of its log records) and
// the dispatch of the interface calls. Feature classes over a network runner are templates, so the
// same feature over two runners is two classes with two ids.
//
// Threads: the base takes no locks; see vnt::interfaces::feature for who calls what.
// Errors: exceptions of the *_impl calls pass unchanged.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/recognizer/interfaces/feature.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/gl/egl_context.hpp"
#include "vnt/utils/logged_object.hpp"
#include "vnt/utils/type_id.hpp"

namespace vnt::features {

// One per recognizer, lent by reference to every factory; features keep reading it while they run,
// so a setter's change reaches them at their next use. Fields are atomics: setters write them from
// the host's threads while features read them.
struct options_storage {
    std::atomic<int> max_faces{1};
    std::atomic<bool> use_offline_mode{false};
    egl_context gl_context;
    std::atomic<bool> use_future_filter{true};
    std::atomic<bool> use_future_interpolate{false};

    // Whether asynchronous cycles hold each frame back by one cycle.
    bool future_mode() const {
        return (use_future_filter.load() || use_future_interpolate.load()) && !use_offline_mode.load();
    }
};

class i_feature_base : public interfaces::feature, public logged_object {
public:
    // name: a string with static storage (not copied).
    i_feature_base(const char* name, unsigned int class_id);
    ~i_feature_base() override;

    uint64_t id() override { return m_class_id; }
    std::string name() override { return m_name; }
    bool runs_on_recognizer_scheduler() override { return m_on_recognizer_scheduler; }
    // Whether the recognizer calls the feature right where its turn comes, on the thread that ran
    // what it waits for (the recognizer's own, for a feature without dependencies), instead of
    // handing it to a scheduler: for features whose work is cheaper than a hand-off.
    bool runs_inline() const { return m_inline; }
    // Logs "clean()", then clean_impl.
    void clean() override;
    void process(const std::shared_ptr<frame_data>& frame) override;
    void postprocess(const std::shared_ptr<frame_data>& target, const std::shared_ptr<frame_data>& other) override;

    virtual void process_impl(frame_data& frame);
    virtual void postprocess_impl(frame_data& target, frame_data& other);
    virtual void clean_impl();

protected:
    // Set in the constructor of a feature whose tasks must run on the recognizer's own scheduler.
    void run_on_recognizer_scheduler() { m_on_recognizer_scheduler = true; }
    // Set in the constructor of a feature that does a few arithmetic steps on results already in
    // the frame (no network, no image work).
    void run_inline() { m_inline = true; }

private:
    unsigned int m_class_id;
    const char* m_name;
    bool m_on_recognizer_scheduler = false;
    bool m_inline = false;
};

template <typename T>
class base : public i_feature_base {
protected:
    explicit base(const char* name) : i_feature_base(name, identified_class<unsigned int, T>::get_id()) {}
};

} // namespace vnt::features
