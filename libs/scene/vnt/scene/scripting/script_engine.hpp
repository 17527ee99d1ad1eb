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
// thread, load_script on the thread that activates the effect.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vnt {
class scene;
namespace interfaces {
class entity;
class material;
} // namespace interfaces
} // namespace vnt

namespace vnt::scripting {

class script_engine {
public:
    virtual ~script_engine() = default;

    // The effect's script file, resolved as a module name when the script loads; empty: none.
    virtual void set_entry_point(const std::string& entry_point) = 0;
    // Script text evaluated before the entry file when the script loads.
    virtual void set_script_source(const std::string& source) = 0;
    // The configuration's script "type" text, as given.
    virtual void set_script_type(const std::string& type) = 0;
    // Evaluates the stored script text followed by the entry file's text (only the text when there
    // is no entry point); failures are the engine's to report.
    virtual void load_script() = 0;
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
    virtual std::unique_ptr<script_engine> make_scene_binding(const std::shared_ptr<vnt::scene>& scene) = 0;
    // The legacy mesh-effect engine ("meshfx" and "legacy" scripts), handed the lists with
    // set_api_legacy_entities, set_api_on_face_lists, set_api_sampler_indices and
    // set_api_effect_path, in that order, before it is returned.
    virtual std::unique_ptr<script_engine> make_meshfx_binding(const std::shared_ptr<vnt::scene>& scene,
                                                               const meshfx_lists& lists) = 0;
};

} // namespace vnt::scripting
