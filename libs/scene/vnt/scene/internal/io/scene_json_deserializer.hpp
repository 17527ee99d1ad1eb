#pragma once
// Reading an effect's configuration into a scene: the reader interface the effect context drives,
// its factory, and the two ways a configuration is obtained (the effect folder's "config.json", or a
// text handed to the effect context).
//
// Configurations are JSON with "//" and "/* */" comments; objects keep their keys in ascending byte
// order and a repeated key keeps its last value. Documents nested deeper than 64 levels are refused
// before any section reads them.
//
// Errors are exceptions: engine errors ("At <file>:<line>. <text>") and nlohmann-json's own. The
// reader takes no lock; deserialize runs on the effect's loading thread, and the scene passes to the
// render thread through the effect's activation.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vnt/scene/scripting/script_engine.hpp"

namespace vnt {

class scene;

// Work the effect context runs when it activates the effect.
using activation_actions = std::vector<std::function<void()>>;
// The effect context's owning pointer to the effect's script engine.
using script_engine_holder = std::unique_ptr<scripting::script_engine>;

class scene_json_deserializer {
public:
    virtual ~scene_json_deserializer() = default;

    // Whether a changed configuration could be applied to the running scene (version-2 effects whose
    // prefab settings changed); hot_reload then hands the new settings to the running scripts.
    virtual bool hot_reload_possible(const std::string& config_text) { return false; }
    virtual void hot_reload(const std::string& config_text) {}
    // Fills `scene` from `config` (the effect folder names where its files are). Media autoplay goes
    // to `first_actions`, the script's load to `second_actions`; the script engine, when the
    // configuration has one, to `engine`. What was made before a failure stays.
    virtual void deserialize(const std::string& effect_folder, const nlohmann::json& config,
                             const std::shared_ptr<scene>& scene, activation_actions& first_actions,
                             script_engine_holder& engine, activation_actions& second_actions) = 0;
    // The number of face tracker components the reading made.
    virtual int32_t get_face_tracker_count() = 0;
};

// The reader for an effect of width x height (version 2, reading version 1 as it is); without a factory a "script" section fails with
// "Effect scripts are not available: script type `<type>`".
std::unique_ptr<scene_json_deserializer>
create_scene_json_deserializer(int32_t width, int32_t height,
                               std::shared_ptr<scripting::script_engine_factory> scripts = nullptr);

// The parsed configuration of the effect folder: "config.json" in it through the resource manager
// ("{}" when there is none), or for an empty folder the built-in camera configuration. The file is
// read as the effect's other files are: a link leading out of the folder is refused; so is a file
// over the size limit (vnt::engine_limits), before it is read.
nlohmann::json load_effect_config(const std::string& effect_folder);

// Parses a configuration text in time linear in its size: comments ignored, more than 64 levels of
// nesting refused with the engine error "config.json is nested too deeply (more than 64 levels)", a
// text over the size limit with "config.json has <n> bytes, more than the limit of <m>", the
// library's parse errors otherwise. The reader refuses more entities or global parameters than the
// limits allow the same way ("config.json has <n> entities, more than the limit of <m>").
nlohmann::json parse_effect_config(const std::string& text);

} // namespace vnt
