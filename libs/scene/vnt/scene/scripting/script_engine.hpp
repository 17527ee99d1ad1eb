#pragma once
// The seam between the configuration reader and the effect's script engine: the abstract script
// engine with the operations the reader calls, and the factory that makes the two kinds of engine
// (the scene binding and the legacy mesh-effect binding). The JavaScriptCore engines in the js_engine
// module implement both; the effect context hands its factory to the reader it creates
// (create_scene_json_deserializer). The interface lives in the scene module because the reader,
// which is part of the scene, configures engines while the engines themselves sit above the scene.
//
// Ownership: an engine belongs to the effect context's script engine holder (a std::unique_ptr the
// reader fills). The setters only store their text; nothing runs before load_script, which the
// reader leaves to the effect's activation. The factory and the setters are called on the loading
// thread, load_script and the per-frame and input operations on the render thread; an engine
// serialises its operations itself, so callers on other threads wait rather than overlap.
//
// Script errors never leave an engine: they are logged, and an evaluation that fails gives the
// empty text. The engine's own evaluation that yields a script value is part of the js_engine side
// (vnt::scripting::js_script_engine::eval); this seam hands the value on as text.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "vnt/types/bus_events.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt {
class scene;
class frame_data;
namespace interfaces {
class entity;
class material;
} // namespace interfaces
} // namespace vnt

namespace vnt::scripting {

class script_engine {
public:
    virtual ~script_engine() = default;

    // The effect folder (a path or a "file://" URL): the only folder whose files the script's
    // module names reach. Handed over by the factory before everything else.
    virtual void set_effect_folder(const std::string& folder) = 0;
    // The effect's script file, resolved as a module name when the script loads; empty: none.
    virtual void set_entry_point(const std::string& entry_point) = 0;
    // Script text evaluated before the entry file when the script loads.
    virtual void set_script_source(const std::string& source) = 0;
    // The configuration's script "type" text, as given.
    virtual void set_script_type(const std::string& type) = 0;
    // Evaluates the stored script text followed by the entry file's text (only the text when there
    // is no entry point); failures are the engine's to report.
    virtual void load_script() = 0;

    // The per-frame step, once for every drawn frame before the scene is updated: the frame, the
    // device rotation and the frame time in nanoseconds.
    virtual void process(frame_data& frame, const glm::quat& rotation, int64_t time_ns) = 0;
    // Evaluates script text for the host and gives the result's text form ("" for empty text, a
    // failed evaluation or a result without one).
    virtual std::string eval_to_text(const std::string& code) = 0;
    // Input and recording events, raised as the script events of their kind.
    virtual void on_touches(const std::shared_ptr<const touch_event>& event) = 0;
    virtual void on_gestures(const std::shared_ptr<const gesture_event>& event) = 0;
    virtual void on_hand_gesture(const hand_gesture_event& event) = 0;
    virtual void on_video_record_start() = 0;
    virtual void on_video_record_finish() = 0;
    // Why the script was stopped for good (it held more memory than its budget), empty while it
    // runs. The effect's owner then drops the effect as after a failed load.
    virtual std::string failure() const { return {}; }
};

// What the legacy mesh-effect binding receives from the reader, in the reader's own order.
struct meshfx_lists {
    std::vector<std::shared_ptr<interfaces::entity>> legacy_entities;
    std::vector<std::shared_ptr<interfaces::material>> on_face_materials;
    std::vector<std::shared_ptr<interfaces::entity>> on_face_entities;
    // material name -> (legacy sampler index -> sampler name)
    std::unordered_map<std::string, std::map<int32_t, std::string>> sampler_indices;
    std::string effect_path;
};

class script_engine_factory {
public:
    virtual ~script_engine_factory() = default;

    // The scene engine ("scene" and "latest" scripts), whose script context exposes the scene.
    // The effect folder is handed to the engine (set_effect_folder) first.
    virtual std::unique_ptr<script_engine> make_scene_binding(const std::shared_ptr<vnt::scene>& scene,
                                                              const std::string& effect_folder) = 0;
    // The legacy mesh-effect engine ("meshfx" and "legacy" scripts), handed the lists with
    // set_api_legacy_entities, set_api_on_face_lists, set_api_sampler_indices and
    // set_api_effect_path, in that order, before it is returned; its effect folder is the lists'
    // effect path, handed over (set_effect_folder) before them.
    virtual std::unique_ptr<script_engine> make_meshfx_binding(const std::shared_ptr<vnt::scene>& scene,
                                                               const meshfx_lists& lists) = 0;
};

} // namespace vnt::scripting
