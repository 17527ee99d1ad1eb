#pragma once
// The root object of one loaded effect. It owns the effect's render engine and camera, shares the
// asset manager, and holds the root entity "root", the layers, the render list, its own parameter
// lists in the render engine ("vnt_MV_" and "vnt_ANIM_", one element per entity made by
// create_entity, indexed by draw id, and "vnt_GLOBAL_"), the named global lists, the recognizer
// features and feature parameters the effect asked for, the trigger statuses and the ten per-frame
// updaters. The effect context builds it (build_render_resources once, then set_viewport_size) and
// calls update and draw every frame.
//
// Entities made after the build still get draw ids, but the per-entity arrays no longer grow: the
// scene keeps the element count of the build (get_entity_element_count), updaters write only below
// it, encoders must not draw entities at or past it, and the scene warns once. No locks: every call
// comes from the thread that updates and draws the scene.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "vnt/scene/interfaces/scene.hpp"
#include "vnt/scene/internal/action_units_params.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/camera.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/scene/internal/render_list.hpp"
#include "vnt/scene/internal/updaters/scene_updater.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class frame_data;

class scene : public interfaces::scene, public logged_object {
public:
    // The asset manager and the engine must not be empty (engine errors). The scene gives the asset
    // manager the engine.
    scene(std::string name, event_manager& events, std::shared_ptr<asset_manager> assets,
          std::unique_ptr<render_engine> engine);
    // With the scene's own render engine on the render framework (the GL context must be current):
    // the effect size, the drawing-surface size and the backend go to its constructor unchanged.
    scene(std::string name, event_manager& events, std::shared_ptr<asset_manager> assets, size fx_size,
          size surface_size, interfaces::render_backend_type backend);
    ~scene() override;

    void set_name(const std::string& name) override { m_name = name; }
    std::string get_name() const override { return m_name; }
    std::shared_ptr<interfaces::entity> get_root() const override { return m_root; }
    std::shared_ptr<interfaces::asset_manager> get_asset_manager() const override { return m_assets; }
    void add_layer(const std::shared_ptr<interfaces::layer>& layer) override;
    std::vector<std::shared_ptr<interfaces::layer>> get_layers() const override { return m_layers; }
    std::vector<std::shared_ptr<interfaces::component>> get_components(interfaces::component_type type) const override;
    std::shared_ptr<interfaces::layer> get_layer(const std::string& name) const override;
    void remove_layer(const std::shared_ptr<interfaces::layer>& layer) override;
    void set_render_list(const std::shared_ptr<interfaces::render_list>& list) override;
    std::shared_ptr<interfaces::render_list> get_render_list() const override { return m_render_list; }
    void clear_render_list() override { m_render_list.reset(); }
    std::shared_ptr<interfaces::camera> get_camera() const override { return m_camera; }
    void enable_recognizer_feature(interfaces::feature_id feature) override { m_features.insert(feature); }
    void disable_recognizer_feature(interfaces::feature_id feature) override { m_features.erase(feature); }
    void add_feature_param(interfaces::feature_id feature,
                           const std::vector<interfaces::feature_parameter>& params) override;
    void add_effect_event(const std::string& name, const std::unordered_map<std::string, std::string>& params) override;
    interfaces::trigger_status_type get_trigger_status(interfaces::trigger_type trigger) const override;
    std::shared_ptr<interfaces::entity> create_entity(const std::string& name) override;
    int64_t get_gpu_native_handle() override { return int64_t(m_engine->get_gpu_native_handle()); }
    int32_t get_surface_width() override { return int32_t(m_engine->get_surface_size().width); }
    int32_t get_surface_height() override { return int32_t(m_engine->get_surface_size().height); }
    std::shared_ptr<interfaces::parameter> find_global_material_parameter(const std::string& name) override;

    render_engine* get_render_engine() { return m_engine.get(); }
    const render_engine* get_render_engine() const { return m_engine.get(); }
    action_units_params& get_action_units_params() { return m_action_units; }
    const action_units_params& get_action_units_params() const { return m_action_units; }
    event_manager& get_event_manager() { return m_events; }
    const std::shared_ptr<vnt::camera>& get_engine_camera() const { return m_camera; }
    const std::shared_ptr<entity>& get_root_entity() const { return m_root; }
    const std::shared_ptr<vnt::render_list>& get_engine_render_list() const { return m_render_list; }
    const std::shared_ptr<asset_manager>& get_engine_asset_manager() const { return m_assets; }

    // An existing name keeps its first handler.
    void add_params_list_handler(const std::string& name, uint64_t handler) { m_list_handlers.emplace(name, handler); }
    // Throws std::out_of_range for a name other than "vnt_MV_", "vnt_ANIM_" and "vnt_GLOBAL_".
    uint64_t get_params_list_handler(const std::string& name) const { return m_list_handlers.at(name); }
    // An existing name keeps its first list.
    void add_global_params(const std::string& name, std::shared_ptr<params_list> list) {
        m_global_params.emplace(name, std::move(list));
    }
    std::unordered_map<std::string, std::shared_ptr<params_list>>& get_global_params() { return m_global_params; }

    // The number of elements of "vnt_MV_" and "vnt_ANIM_": every entity's before the build, the count
    // at the build afterwards. Entities whose draw id is not below it have no elements.
    int32_t get_entity_element_count() const { return m_engine->is_built() ? m_built_element_count : m_next_draw_id; }

    void build_render_resources(void* surface_handle);
    void update(frame_data& frame, const glm::quat& rotation, int64_t time_ns);
    void draw();
    const std::set<interfaces::feature_id>& get_enabled_features() const { return m_features; }
    void set_viewport_size(int32_t width, int32_t height);
    void clear_entities() { m_root->clear_children(); }

private:
    void refresh_triggers(const frame_data& frame);

    std::shared_ptr<vnt::camera> m_camera;
    std::unique_ptr<render_engine> m_engine;
    std::shared_ptr<asset_manager> m_assets;
    action_units_params m_action_units;
    std::vector<std::unique_ptr<scene_updater>> m_updaters;
    event_manager& m_events;
    std::string m_name;
    std::shared_ptr<entity> m_root;
    std::vector<std::shared_ptr<interfaces::layer>> m_layers;
    std::shared_ptr<vnt::render_list> m_render_list;
    std::unordered_map<std::string, uint64_t> m_list_handlers;
    std::unordered_map<std::string, std::shared_ptr<params_list>> m_global_params;
    int32_t m_next_draw_id = 0;
    int32_t m_built_element_count = 0;
    bool m_warned_late_entity = false;
    std::set<interfaces::feature_id> m_features;
    std::unordered_map<interfaces::trigger_type, interfaces::trigger_status_type> m_triggers;
    std::unordered_map<interfaces::feature_id, std::vector<interfaces::feature_parameter>> m_feature_params;
    uint64_t m_global_handler = no_handler;
};

} // namespace vnt
