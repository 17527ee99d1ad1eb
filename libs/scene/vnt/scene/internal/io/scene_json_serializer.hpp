#pragma once
// Writing a live scene back as a version-1 effect configuration: the document (serialize, get_json)
// and the folder (save: "config.json" and the effect files the document names).
//
// The document lists what the configuration readers made and marked serializable: the "assets"
// groups "attachments", "images", "media" and "materials", the "entities" with their components
// inline, the "hierarchy", the "render_list" and its "render_targets", and the names of the
// "global_params". Objects list their keys in ascending byte order, floats are widened to double.
// Besides the keys of the format the writer adds what the reader needs to make the same scene again
// (texture "tiled", attachment "format" and "size", material "coverage" and "geometry_topology",
// render-target "force_load"/"force_save", "use_physics", targets that tasks only blit into).
// Not carried: a top-level "script", "version", "main_camera" and "action_units", hand and body
// trackers, stand-alone face morphing, the legacy-list flags, mesh names, the face-morphing weight
// and layers no entity uses.
//
// save writes only inside the target folder: "config.json" through a new temporary file renamed
// over it (mode 0644, or the mode of the file it replaces), never replaced by a copied file; a copied name must be relative and stay inside after normalisation, its destination
// folder's real path must lie inside the target's, and its source's real path inside the effect
// folder's; each skipped copy gets one WARNING. Errors are exceptions.
//
// One serializer per dump, on the caller's thread; the scene must not change while serialize runs.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "vnt/utils/logged_object.hpp"

namespace vnt {

class scene;
class entity;
class asset_manager;

class scene_json_serializer : public logged_object {
public:
    using json = nlohmann::json;

    scene_json_serializer();
    virtual ~scene_json_serializer();

    // Builds the document of the scene whose files are in `effect_folder` (a folder on disk); false,
    // with an emptied document, for an empty folder.
    bool serialize(const std::shared_ptr<scene>& scene, const std::string& effect_folder);
    json& get_json() { return m_document; }
    // Writes the document and the files it names into `target_folder` (UTF-8); into the effect's own
    // folder only "config.json" is rewritten. Unless `replace_document`, the effect's own folder and
    // a folder holding a config.json that this process did not write are refused before anything
    // is written.
    void save(const std::string& target_folder, bool replace_document = false);

    virtual json write_assets(const std::shared_ptr<asset_manager>& assets);
    virtual std::pair<json, json> write_entities(const std::shared_ptr<scene>& scene);
    std::pair<json, json> write_render_list(const std::shared_ptr<scene>& scene);
    json write_hierarchy(const std::shared_ptr<scene>& scene);

    // Shared helpers.
    static std::string make_relative_path(const std::string& path, const std::string& effect_folder);
    static void strip_extension(std::string& path);

private:
    friend class entity_writer;
    std::pair<json, json> write_images(const std::shared_ptr<asset_manager>& assets);
    json write_media(const std::shared_ptr<asset_manager>& assets);
    json write_materials(const std::shared_ptr<asset_manager>& assets);
    void write_children(json& hierarchy, const std::shared_ptr<entity>& parent);
    std::string relative(const std::string& path) const { return make_relative_path(path, m_effect_folder); }
    // One copy of `name` from the effect folder into the target (see save).
    void copy_into(const std::filesystem::path& target, const std::string& name);

    json m_document;
    std::string m_effect_folder;
    std::shared_ptr<asset_manager> m_assets;
    std::set<std::shared_ptr<entity>> m_component_held;
    std::set<std::shared_ptr<entity>> m_written;
    std::set<std::string> m_copied;
};

// The names of engine enumeration values as the configuration spells them (shared with the reader).
namespace io {
std::string filtering_mode_name(int32_t code);
std::string load_op_name(int32_t code);
std::string camera_texture_format_name(int32_t code);
std::string blending_mode_name(int32_t code);
std::string animation_mode_name(int32_t code);
} // namespace io

} // namespace vnt
