#pragma once
// The base of the effect script engines (the scene binding and the mesh-effect binding): one
// script context per engine, the namespace object "vnt" with `vnt.eventListener`, `vnt.ruler`,
// `vnt.heartRateMonitor`, the basic classes and `vnt.log`, and the global "require". It loads the
// effect's script and raises touch, gesture, hand-gesture and recording events as script events.
//
// Modules: the effect folder (set_effect_folder) is the root every module name resolves in;
// without one the folder of an entry point given as an absolute path is the root; with neither
// every name is refused. The entry point resolves like a module name and is read from that file.
//
// Threads: every entry (construction, load_script, process, eval, input and recording events)
// holds the engine's recursive mutex, so callers on different threads wait for each other. Frame,
// input and recording events run under the script time limit (250 ms unless set), load_script and evaluations under 1 s.
// Script objects point at the registry, ruler and monitor, so the engine never moves.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/js_engine/scripting/bind_module.hpp"
#include "vnt/js_engine/scripting/event_listener.hpp"
#include "vnt/js_engine/scripting/ruler.hpp"
#include "vnt/scene/scripting/script_engine.hpp"
#include "vnt/utils/engine_limits.hpp"

namespace vnt {
struct face_data;
}

namespace vnt::scripting {

class js_script_engine : public script_engine {
public:
    // The limit of every per-frame, input and recording event (the engine's setting, 250 ms unless
    // "vantor.config" says otherwise).
    const std::chrono::milliseconds event_time_limit = engine_limits::current().script_time_limit;
    static constexpr std::chrono::milliseconds load_time_limit{1000};

    js_script_engine();
    ~js_script_engine() override;
    js_script_engine(const js_script_engine&) = delete;
    js_script_engine& operator=(const js_script_engine&) = delete;

    void set_effect_folder(const std::string& folder) override;
    void set_entry_point(const std::string& entry_point) override;
    void set_script_source(const std::string& source) override;
    void set_script_type(const std::string& type) override;
    const std::string& get_entry_point() const { return m_entry_point; }
    const std::string& get_script_type() const { return m_script_type; }

    // The seam's load_script; the result is dropped.
    void load_script() override;
    std::string failure() const override { return m_context.failure(); }
    // Evaluates the script source and then the entry file's text, as two global scripts in one entry
    // under one time limit (the entry runs even when the source failed). A
    // missing entry file throws the resource manager's error, a refused name std::logic_error.
    js::value load_script_value();

    // Evaluation of script text: null for empty text and for failures.
    virtual js::value eval(const std::string& code) = 0;
    std::string eval_to_text(const std::string& code) override;

    void on_touches(const std::shared_ptr<const touch_event>& event) override;
    void on_gestures(const std::shared_ptr<const gesture_event>& event) override;
    void on_hand_gesture(const hand_gesture_event& event) override;
    void on_video_record_start() override;
    void on_video_record_finish() override;

    js::context& get_context() { return m_context; }
    js::bind::module& get_module() { return m_module; }

    // The first face of the frame's face recognition result when it is present, else null.
    static const face_data* first_face(const frame_data& frame);
    // The arguments of "onFRXUpdate": the face's landmarks, then its latents from index 19 on, as
    // two arrays of numbers.
    static constexpr std::size_t skipped_latents = 19;
    std::vector<js::value> face_arguments(const face_data& face);

protected:
    // Raises one event under the event time limit.
    void raise(const std::string& event, const std::vector<js::value>& args);
    // Delivers a touch or gesture event (inside the entry of its operation): through the registry.
    virtual void raise_input(const std::string& event, const std::vector<js::value>& args);

    std::recursive_mutex m_mutex; // held by every entry, first of all members to exist

    js::context m_context;
    js::bind::module m_module;
    event_listener m_event_listener;
    ruler m_ruler;
    heart_rate_monitor m_heart_rate_monitor;
    std::string m_script_type;
    std::string m_entry_point;
    std::string m_script_source;
    std::string m_effect_folder;
};

} // namespace vnt::scripting
