/*
 * Turns an effect's configuration into a filled scene, from obtaining the text to queuing the
 * script's load. The text is checked for size and parsed, then deserialize stores the scene in
 * m_scene and runs one reader per section. The readers share name tables held as members: earlier
 * sections register objects and later ones look them up, so the order of the calls in deserialize
 * is part of the logic. Tasks collected in m_deferred run after the last section, while the
 * script's load is only queued for activation.
 */
#include "vnt/scene/internal/io/scene_json_deserializer_1.hpp"

#include <filesystem>

#include "vnt/scene/internal/io/config_values.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer_2.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/engine_limits.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/json_text.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

using io::find_key;

namespace {

// The configuration of an effect without a folder: the camera picture alone.
constexpr const char* camera_config = R"({
    "assets": {"images": {"camera": {"type": "procedural_texture", "algorithm": "camera_composer"}}},
    "scene": "camera"
})";

// The limit itself is allowed: with a limit of 1000 bytes, 1000 pass and 1001 throw.
void check_config_size(std::uintmax_t bytes) {
    const std::size_t limit = engine_limits::current().max_config_bytes;
    if (bytes > limit)
        VNT_THROW("config.json has " + std::to_string(bytes) + " bytes, more than the limit of " +
                  std::to_string(limit));
}

// The counts of a configuration, refused before anything of it is built.
void check_config_counts(const nlohmann::json& config) {
    const engine_limits limits = engine_limits::current();
    const auto check = [&](const char* key, const char* what, std::size_t limit) {
        const nlohmann::json* section = find_key(config, key);
        // size() is 1 for a JSON string or number, so only arrays and objects are counted. A
        // section of another type passes here and is left to its own reader.
        if (section && section->is_structured() && section->size() > limit)
            VNT_THROW("config.json has " + std::to_string(section->size()) + " " + what + ", more than the limit of " +
                      std::to_string(limit));
    };
    check("entities", "entities", limits.max_entities);
    check("global_params", "global parameters", limits.max_parameters);
}

} // namespace

nlohmann::json parse_effect_config(const std::string& text) {
    check_config_size(text.size());
    // The depth is checked by one linear scan: a parse callback would make nlohmann rescan every
    // finished object's parent, quadratic in the number of entities.
    return json_text::parse(text, "config.json", true);
}

nlohmann::json load_effect_config(const std::string& effect_folder) {
    // The built-in text takes the same path as a file, size check included.
    if (effect_folder.empty()) return parse_effect_config(camera_config);
    auto& resources = resource_manager::instance();
    const std::string url = resource_manager::combine_urls(effect_folder, "config.json");
    const Url::Url found = resources.get_absolute_url(url, false, false);
    // "{}" parses, but it has no "scene", so scene_json_deserializer_1::deserialize rejects it
    // with its "Malformed config.json" error.
    if (found.path().empty()) return parse_effect_config("{}");
    if (found.scheme() == "file") {
        // Refused by its size before it is read.
        std::error_code error;
        // With the error_code overload a failure does not throw but returns the largest uintmax_t,
        // which would look like an enormous file; hence the test of `error` first. When the size
        // can't be read, parse_effect_config still measures the text after loading.
        const auto bytes = std::filesystem::file_size(utf8_to_path(found.path()), error);
        if (!error) check_config_size(bytes);
    }
    // Read as every other file of the effect: a link may not lead out of its folder.
    const std::string folder =
        effect_folder.find("://") == std::string::npos ? "file://" + effect_folder : effect_folder;
    return parse_effect_config(resources.get_string_data_in({folder}, "config.json", nullptr, file_kind::document));
}

std::unique_ptr<scene_json_deserializer>
create_scene_json_deserializer(int32_t width, int32_t height,
                               std::shared_ptr<scripting::script_engine_factory> scripts) {
    return std::make_unique<scene_json_deserializer_2>(width, height, std::move(scripts));
}

scene_json_deserializer_1::scene_json_deserializer_1(int32_t width, int32_t height,
                                                     std::shared_ptr<scripting::script_engine_factory> scripts)
    : logged_object("scene_json_deserializer_1"), m_width(width), m_height(height), m_scripts(std::move(scripts)) {}

// Requires m_scene, which deserialize sets before it calls a section reader.
asset_manager& scene_json_deserializer_1::assets() const { return *m_scene->get_engine_asset_manager(); }

// Null means either no "assets" or no such key in it, and callers treat both as nothing to read.
// An "assets" that is not an object is an error. The pointer refers into `root`.
const nlohmann::json* scene_json_deserializer_1::asset_section(const json& root, const char* key) const {
    const json* assets = find_key(root, "assets");
    if (!assets) return nullptr;
    VNT_CHECK_TEXT(assets->is_object(), "assets_iter->second.is_object()");
    return find_key(*assets, key);
}

void scene_json_deserializer_1::deserialize(const std::string& effect_folder, const json& config,
                                            const std::shared_ptr<scene>& scene, activation_actions& first_actions,
                                            script_engine_holder& engine, activation_actions& second_actions) {
    m_effect_folder = effect_folder;
    m_scene = scene;
    VNT_CHECK_TEXT(config.is_object() && config.contains("scene"),
                   "Malformed config.json: missing the required property 'scene'. You may be trying to load an "
                   "effect for SDK v0.x which is not compatible with the SDK v1.x: "
                   "scene_name_iter != config_json.end()");
    VNT_CHECK_TEXT(m_scene != nullptr, "scene is undefined.: m_scene != nullptr");
    // Comes before the first change to the scene, so an oversized configuration leaves it
    // untouched.
    check_config_counts(config);
    m_scene->set_name(config.at("scene").get<std::string>());
    // Copied ahead of all sections, so the descriptions are at hand for whichever reader brings in
    // a glTF model.
    if (const json* assets = find_key(config, "assets"))
        if (const json* materials = find_key(*assets, "materials"))
            m_material_descriptions = materials->get<io::material_descriptions>();

    // Deferred loads never outlive a failed reading.
    struct drop_deferred {
        // Holds a reference to m_deferred and is declared before the first reader runs, so an
        // exception from any section or deferred task empties the queue. After a normal run the
        // queue is already empty.
        std::vector<std::function<void()>>& tasks;
        ~drop_deferred() { tasks.clear(); }
    } drop{m_deferred};

    // Render targets need the attachments' images, the hierarchy needs m_entities, and the render
    // list needs the render targets and layers. Moving a reader ahead of one it depends on breaks
    // the lookup by name.
    read_attachments(config);
    read_render_targets(config);
    read_layers(config);
    get_images(config);
    get_media(config, first_actions, second_actions);
    read_meshes(config);
    read_materials(config);
    read_faces(config);
    read_hands(config);
    read_morphs(config);
    read_components(config, nullptr);
    read_entities(config);
    read_hierarchy(config);
    read_render_list(config);
    read_main_camera(config);
    read_global_params(config);
    read_action_units(config);
    get_script(config, engine, second_actions);

    // Runs last in, first out: tasks queued as A, B, C run as C, B, A. Each is moved out and
    // popped before it is called, so a task may queue another, which then runs next.
    while (!m_deferred.empty()) {
        auto task = std::move(m_deferred.back());
        m_deferred.pop_back();
        task();
    }
}

// Each name becomes a vec4 of zeros. The list is registered with the scene even when the section
// is absent, and is then empty.
void scene_json_deserializer_1::read_global_params(const json& root) {
    auto list = std::make_shared<params_list>("glfx_GLOBALS", m_scene->get_render_engine());
    if (const json* names = find_key(root, "global_params")) {
        for (const auto& name : names->get<std::vector<std::string>>()) {
            auto made = std::static_pointer_cast<parameter>(interfaces::parameter::create(name));
            made->set_vector4({0.f, 0.f, 0.f, 0.f});
            list->add_parameter(made);
        }
    }
    m_scene->add_global_params("glfx_GLOBALS", list);
}

void scene_json_deserializer_1::read_action_units(const json& root) {
    auto& units = m_scene->get_action_units_params();
    if (const json* names = find_key(root, "action_units")) {
        units.init();
        units.set_names(names->get<std::vector<std::string>>());
    } else {
        // Without the section the names are still replaced, by an empty list, but init() is not
        // called.
        units.set_names({});
    }
}

void scene_json_deserializer_1::read_hierarchy(const json& root) {
    const json* hierarchy = find_key(root, "hierarchy");
    if (!hierarchy) return;
    const auto scene_root = m_scene->get_root();
    for (const auto& member : hierarchy->items()) {
        for (const auto& element : member.value().items()) {
            // The key "root" is reserved for the scene's root, so an entity of that name can't be
            // given children through this section.
            const auto& parent = member.key() == "root" ? scene_root : io::lookup(m_entities, member.key());
            const auto& child = io::lookup(m_entities, element.value().get<std::string>());
            parent->add_child(child);
        }
    }
    // On-face entities are not looked up from the section; they are attached directly to the
    // scene's root after the listed pairs.
    for (const auto& e : m_on_face_entities) scene_root->add_child(e);
}

void scene_json_deserializer_1::read_main_camera(const json& root) {
    const json* settings = find_key(root, "main_camera");
    if (!settings) return;
    // This is a copy, so the changes reach the camera only through set_parameters at the end.
    // Values the section does not name keep what the camera had.
    auto parameters = m_scene->get_camera()->get_parameters();
    if (const json* v = find_key(*settings, "znear")) parameters.z_near = io::number<float>(*v, "znear");
    if (const json* v = find_key(*settings, "zfar")) parameters.z_far = io::number<float>(*v, "zfar");
    // The "adjust_" keys are read second and win over the plain ones: "znear" 1 with
    // "adjust_znear" 5 gives 5.
    if (const json* v = find_key(*settings, "adjust_znear")) parameters.z_near = io::number<float>(*v, "adjust_znear");
    if (const json* v = find_key(*settings, "adjust_zfar")) parameters.z_far = io::number<float>(*v, "adjust_zfar");
    m_scene->get_camera()->set_parameters(parameters);
}

void scene_json_deserializer_1::get_script(const json& root, script_engine_holder& engine,
                                           activation_actions& second_actions) {
    const json* script = find_key(root, "script");
    if (!script) return;
    const json* type_value = find_key(*script, "type");
    VNT_CHECK_TEXT(type_value != nullptr, "Unspecified type in script.: type != script->second.end()");
    const std::string type = type_value->get<std::string>();
    const json* entry_value = find_key(*script, "entry_point");
    const std::string entry_point = entry_value ? entry_value->get<std::string>() : std::string();
    const bool legacy = type == "meshfx" || type == "legacy";
    // Type and entry point are checked before the factory is, so a wrong type is reported as such
    // even where scripts are not available.
    if (!legacy && type != "scene" && type != "latest") VNT_THROW("invalid script type: " + type);
    io::check_resource_name(entry_point);
    if (!m_scripts) VNT_THROW("Effect scripts are not available: script type `" + type + "`");

    if (legacy) {
        // The legacy binding also receives the lists gathered by the earlier sections, which is
        // why get_script is the last reader called.
        scripting::meshfx_lists lists{m_legacy_entities, m_on_face_materials, m_on_face_entities, m_sampler_indices,
                                      m_effect_folder};
        auto made = m_scripts->make_meshfx_binding(m_scene, lists);
        VNT_CHECK_MSG(made != nullptr, "the script factory made no engine");
        made->set_entry_point(entry_point);
        made->set_script_source(m_prefab_script);
        made->set_script_type(type);
        engine = std::move(made);
    } else {
        engine = m_scripts->make_scene_binding(m_scene, m_effect_folder);
        VNT_CHECK_MSG(engine != nullptr, "the script factory made no engine");
        engine->set_entry_point(entry_point);
        engine->set_script_source(m_prefab_script);
        engine->set_script_type(type);
    }
    // The holder, not the engine: the script that runs is the one the holder has at activation.
    second_actions.push_back([holder = &engine] {
        // The action keeps the address of the caller's holder, so the holder must still exist at
        // the same place when the action runs. An emptied holder is skipped.
        if (*holder) (*holder)->load_script();
    });
}

} // namespace vnt
