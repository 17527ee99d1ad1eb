#pragma once
// The version-1 configuration reader. deserialize runs the sections of "config.json" in their fixed
// order: attachments, render targets, layers, images, media, meshes (after the glTF models that
// entities name), materials, faces, hands, morphs, the top-level components, entities, hierarchy,
// render list, main camera, then the global parameters "glfx_GLOBALS", the action units and the
// script; last it runs the image file loads it deferred, the last appended first (not after a
// failure). Each section reads the top-level object through a read-only view.
//
// The reader keeps its name tables and legacy lists after deserialize; what a section made before a
// failure stays in the scene, the asset manager and the tables. Version-2 configurations reach it
// expanded (scene_json_deserializer_2). No lock: one thread at a time, the effect's loading thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vnt/scene/internal/io/reader_tables.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class asset_manager;
class entity;

class scene_json_deserializer_1 : public scene_json_deserializer, public logged_object {
public:
    using json = nlohmann::json;

    scene_json_deserializer_1(int32_t width, int32_t height,
                              std::shared_ptr<scripting::script_engine_factory> scripts = nullptr);

    void deserialize(const std::string& effect_folder, const json& config, const std::shared_ptr<scene>& scene,
                     activation_actions& first_actions, script_engine_holder& engine,
                     activation_actions& second_actions) override;
    int32_t get_face_tracker_count() override { return m_face_tracker_count; }

    // Read back by tests and by the scene writer.
    const io::image_table& images() const { return m_images; }
    const io::layer_table& layers() const { return m_layers; }
    const io::mesh_table& meshes() const { return m_meshes; }
    const io::material_table& materials() const { return m_materials; }
    const io::component_table& components() const { return m_components; }
    const io::entity_table& entities() const { return m_entities; }
    const std::vector<std::shared_ptr<interfaces::render_list>>& render_lists() const { return m_render_lists; }
    const std::vector<std::shared_ptr<interfaces::entity>>& on_face_entities() const { return m_on_face_entities; }
    const std::vector<std::shared_ptr<interfaces::entity>>& legacy_entities() const { return m_legacy_entities; }
    const std::vector<std::shared_ptr<interfaces::material>>& on_face_materials() const { return m_on_face_materials; }
    const std::unordered_map<std::string, std::map<int32_t, std::string>>& sampler_indices() const {
        return m_sampler_indices;
    }

protected:
    // Script text evaluated before the entry file; filled by the version-2 reading.
    std::string m_prefab_script;

private:
    asset_manager& assets() const;
    const json* asset_section(const json& root, const char* key) const;

    void read_attachments(const json& root);
    void read_render_targets(const json& root);
    void read_layers(const json& root);
    void get_images(const json& root);
    void get_media(const json& root, activation_actions& first_actions, activation_actions& second_actions);
    void read_meshes(const json& root);
    void read_materials(const json& root);
    void read_faces(const json& root);
    void read_hands(const json& root);
    void read_morphs(const json& root);
    void read_components(const json& object, const std::shared_ptr<entity>& owner);
    void read_entities(const json& root);
    void read_hierarchy(const json& root);
    void read_render_list(const json& root);
    void read_main_camera(const json& root);
    void read_global_params(const json& root);
    void read_action_units(const json& root);
    void get_script(const json& root, script_engine_holder& engine, activation_actions& second_actions);

    std::shared_ptr<interfaces::mesh> load_mesh_file(const std::string& name, const std::string& file,
                                                     bool use_physics);
    std::shared_ptr<interfaces::component> read_mesh_instance(const std::string& key, const json& value,
                                                              const std::shared_ptr<entity>& owner);
    std::shared_ptr<interfaces::component> read_face_tracker(const std::string& key, const json& value,
                                                             const std::shared_ptr<entity>& owner);
    std::shared_ptr<interfaces::component> read_face_morphing(const std::string& key, const json& value);
    std::shared_ptr<interfaces::face> read_inline_face(const std::shared_ptr<entity>& owner, const json& object);
    std::shared_ptr<interfaces::morphing> read_inline_morph(const std::shared_ptr<entity>& owner, const json& object);
    void assign_layers(const std::shared_ptr<entity>& e, const json& object);
    const std::shared_ptr<interfaces::layer>& ensure_layer(const std::string& name);
    std::shared_ptr<entity> make_entity(const std::string& name);

    std::shared_ptr<scene> m_scene;
    std::string m_effect_folder;
    io::render_target_table m_render_targets;
    io::layer_table m_layers;
    std::vector<std::shared_ptr<interfaces::render_list>> m_render_lists;
    io::image_table m_images;
    io::mesh_table m_meshes;
    io::face_table m_faces;
    io::hand_table m_hands;
    io::morph_table m_morphs;
    io::material_table m_materials;
    io::component_table m_components;
    io::entity_table m_entities;
    std::unordered_map<std::string, std::map<int32_t, std::string>> m_sampler_indices;
    std::vector<std::shared_ptr<interfaces::material>> m_on_face_materials;
    std::vector<std::shared_ptr<interfaces::entity>> m_on_face_entities;
    std::vector<std::shared_ptr<interfaces::entity>> m_legacy_entities;
    int32_t m_face_tracker_count = 0;
    int32_t m_width;
    int32_t m_height;
    std::vector<std::function<void()>> m_deferred;
    io::material_descriptions m_material_descriptions;
    std::shared_ptr<scripting::script_engine_factory> m_scripts;
};

} // namespace vnt
