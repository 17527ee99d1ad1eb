#pragma once
// The version-2 configuration reader. A "config.json" whose "version" is a text starting with "2."
// lists prefab instances instead of a scene: each top-level key (or each member of an element of a
// top-level array) names a prefab kept in "vnt_prefabs/<name>/", whose "config.json" is a version-1
// fragment and whose "script" module gives the instance a script object. The reader loads the
// prefab "base" and then every instance, merges their fragments into one version-1 configuration,
// writes the script text that constructs the script objects and hands them their settings, and
// reads the result with the version-1 reader. Any other configuration is read as version 1.
//
// Prefab names must be identifiers ([A-Za-z_][A-Za-z0-9_]*): they become script variables and folder
// names. A prefab's "config.json" is found in the effect folder first, then among the engine's
// resources; names inside a fragment resolve like names of the effect's own config.json. At most
// 1024 prefab files are read per effect, and a dependency naming a prefab already on the chain that
// requires it is refused as a cycle.
//
// Hot reload: the version-2 configuration the effect was loaded with is kept; a new text that only
// changes settings without "@" can be handed to the running scripts in place (hot_reload). Settings
// statements are written only for instances that have a script object.
//
// Threads: deserialize (the loading thread) and hot_reload_possible (a host thread) hold the
// reader's mutex; hot_reload runs on the render thread and reads only what deserialize wrote.
#include <cstdint>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vnt/scene/internal/io/scene_json_deserializer_1.hpp"

namespace vnt {

namespace prefabs {

using json = nlohmann::json;

// face_mask -> FaceMask, _x -> X, a__b -> AB.
std::string to_class_name(const std::string& name);
// The text escaped for a single-quoted script string.
std::string escape_single_quoted(const std::string& text);
// "vnt_<name><index> = new (require('<script>').<Class>)(<index>);\n"
std::string construction_statement(const std::string& name, const std::string& index_text, const std::string& script);
// "vnt_<name><index>.setPrefabSettings(<compact settings>);\n"
std::string settings_statement(const std::string& name, const std::string& index_text, const json& settings);
// Whether the name may name a prefab.
bool is_prefab_name(const std::string& name);

// The settings statements of a version-2 configuration for the variables in `constructed`; every
// other variable with settings goes to `skipped` (its name without "vnt_").
std::string make_settings_script(const json& config, const std::unordered_set<std::string>& constructed,
                                 std::set<std::string>* skipped);

// What one expansion has made so far against its limits (vnt::engine_limits: max_config_bytes and
// max_entities), counted as it grows: each prefab instance's text, each value a placeholder takes
// from the settings, each prefab's entities. Past a limit the expansion fails naming the prefab.
struct expansion_budget {
    std::size_t max_bytes = 0;
    std::size_t max_entities = 0;
    std::size_t bytes = 0;
    std::size_t entities = 0;

    void add_bytes(const std::string& prefab, std::size_t count);
    void add_entities(const std::string& prefab, std::size_t count);
};

// A prefab's text, read once, and its parse, made once for every instance whose text needs no index.
struct prefab_source {
    std::string text;
    std::optional<json> parsed;
};

// The size of a value as text, about (what a placeholder's value adds to the expansion).
std::size_t text_size(const json& value);

// One prefab instance being loaded.
class prefab_parameter {
public:
    // Reads "vnt_prefabs/<name>/config.json": the effect folder's base URL (when not empty) first.
    prefab_parameter(std::string name, const std::string& effect_base_url);
    // An instance over a source read before; `budget` (may be null) counts what it makes.
    prefab_parameter(std::string name, std::shared_ptr<prefab_source> source, expansion_budget* budget)
        : m_source(std::move(source)), m_name(std::move(name)), m_budget(budget) {}
    const std::string& config_text() const { return m_source->text; }
    const std::shared_ptr<prefab_source>& source() const { return m_source; }
    void set_budget(expansion_budget* budget) { m_budget = budget; }

    void set_target(std::string placeholder, int32_t index) { m_index = {std::move(placeholder), index}; }
    void set_value(json params) { m_params = std::move(params); }
    void inherit_params(const prefab_parameter& parent) {
        m_params = parent.m_params;
        m_index = parent.m_index;
    }
    // The configuration with the index placeholder and the "@" members applied; fails without
    // "apply_order".
    json get_config();
    void apply_params(json& value) const;
    int32_t get_apply_order();
    // The apply order once get_apply_order has read it.
    int32_t known_apply_order() const { return m_apply_order.value_or(0); }

    const std::string& name() const { return m_name; }
    // The decimal index for instances of an indexed array, else empty.
    std::string index_text() const { return m_index.first.empty() ? std::string() : std::to_string(m_index.second); }

    json m_params;
    std::pair<std::string, int32_t> m_index{"", -1};

private:
    std::shared_ptr<prefab_source> m_source;
    std::string m_name;
    expansion_budget* m_budget = nullptr;
    std::optional<int32_t> m_apply_order;
    // The configuration get_apply_order parsed, handed to the next get_config.
    std::optional<json> m_parsed;
};

} // namespace prefabs

class scene_json_deserializer_2 : public scene_json_deserializer_1 {
public:
    static constexpr int32_t max_prefab_loads = 1024;

    scene_json_deserializer_2(int32_t width, int32_t height,
                              std::shared_ptr<scripting::script_engine_factory> scripts = nullptr);

    bool hot_reload_possible(const std::string& new_config) override;
    void hot_reload(const std::string& new_config) override;
    void deserialize(const std::string& effect_folder, const json& config, const std::shared_ptr<scene>& scene,
                     activation_actions& first_actions, script_engine_holder& engine,
                     activation_actions& second_actions) override;

    // The expansion alone (no scene is read): the version-1 configuration of a version-2 one whose
    // prefabs are found from `effect_folder`. deserialize runs it under the lock.
    json expand(const std::string& effect_folder, const json& config);

    // Read back by tests: the generated script text and the expanded configuration.
    const std::string& prefab_script() const { return m_prefab_script; }
    const json& expanded_config() const { return m_expanded; }
    // What the last expansion counted (bytes and entities), read by tests.
    const prefabs::expansion_budget& expansion_count() const { return m_budget; }

private:
    json expand_config(const json& config);
    void load_prefab(prefabs::prefab_parameter& instance, json& expanded, bool force);
    void load_prefab_object(json& expanded, const json& settings, const std::string& name);
    void load_prefab_array(json& expanded, const json& array, const std::string& key);
    void load_prefab_group(std::vector<prefabs::prefab_parameter>& group, json& expanded);
    prefabs::prefab_parameter make_instance(const std::string& name);
    std::string settings_script(const json& config);

    std::unordered_set<std::string> m_loaded_prefabs;
    json m_stored_config;
    scripting::script_engine* m_script_engine = nullptr;
    bool m_entry_script_present = false;
    std::mutex m_lock;

    std::string m_effect_base_url;
    json m_expanded;
    // Variables ("vnt_<name><index>") the construction statements made.
    std::unordered_set<std::string> m_constructed;
    std::vector<std::string> m_chain;
    // Prefab texts by name: a prefab named again is not read (or parsed) again.
    std::unordered_map<std::string, std::shared_ptr<prefabs::prefab_source>> m_texts;
    prefabs::expansion_budget m_budget;
    int32_t m_prefab_loads = 0;
};

} // namespace vnt
