// The mesh, material, face, hand and morph sections of the version-1 reader, and the loading of one
// mesh file that the component and inline readers share.
#include <string_view>

#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/images/camera_texture.hpp"
#include "vnt/scene/internal/io/config_values.hpp"
#include "vnt/scene/internal/io/material_description.hpp"
#include "vnt/scene/internal/assets/load_gltf.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer_1.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

using io::find_key;

// Loads one file and returns the mesh registered under name. A .gltf or .glb file goes through
// load_gltf, which is handed the reader's tables, so the result is looked up in m_meshes
// afterwards. For other files the asset manager creates the mesh and fills it from the file before
// it is registered.
std::shared_ptr<interfaces::mesh> scene_json_deserializer_1::load_mesh_file(const std::string& name,
                                                                            const std::string& file, bool use_physics) {
    io::check_resource_name(file);
    if (io::is_model_file(file)) {
        load_gltf(*m_scene, m_meshes, m_images, m_materials, m_components, m_render_targets, m_material_descriptions,
                  file, name, use_physics);
        auto found = m_meshes.find(name);
        if (found == m_meshes.end()) VNT_THROW("The model `" + file + "` holds no mesh");
        return found->second;
    }
    auto& manager = assets();
    // A dynamic mesh is tried first; a null result selects a static one.
    auto mesh = manager.create_dynamic_mesh(name, file);
    if (!mesh) mesh = manager.create_static_mesh(name);
    manager.upload_mesh_data(mesh, file);
    // emplace keeps an existing entry, so if the name is already taken the earlier mesh stays and
    // is the one returned.
    return m_meshes.emplace(name, mesh).first->second;
}

// Runs in two passes. The first serves entities whose mesh_instance names a model file directly
// and asks for the mesh under the entity's key plus `_mesh`: entity `hat` with mesh `hat.glb`
// gives `hat_mesh`. The second loads the `meshes` section under its own names.
void scene_json_deserializer_1::read_meshes(const json& root) {
    if (const json* entities = find_key(root, "entities")) {
        for (const auto& member : entities->items()) {
            const json* components = find_key(member.value(), "components");
            if (!components || components->is_array() || components->is_string()) continue;
            const json* instance = find_key(*components, "mesh_instance");
            if (!instance) continue;
            const auto mesh = instance->at("mesh").get<std::string>();
            // Values that are already registered names, or that lack a model file ending, are not
            // loaded in this pass.
            if (io::contains(m_meshes, mesh) || !io::is_model_file(mesh)) continue;
            const json* physics = find_key(*instance, "use_physics");
            load_mesh_file(member.key() + "_mesh", mesh, physics ? physics->get<bool>() : false);
        }
    }
    const json* section = asset_section(root, "meshes");
    if (!section) return;
    for (const auto& member : section->items()) load_mesh_file(member.key(), member.value().get<std::string>(), false);
}

// Builds each material in steps: paths and options, creation by the manager, state, samplers,
// parameters, then registration. Images must be in m_images before this runs, because samplers
// look them up and a missing name is an error. Members come in sorted key order, as nlohmann::json
// stores objects that way.
void scene_json_deserializer_1::read_materials(const json& root) {
    const json* section = asset_section(root, "materials");
    if (!section) return;
    auto& manager = assets();
    for (const auto& member : section->items()) {
        const std::string& name = member.key();
        const json& entry = member.value();
        // A material already registered under this name wins, and the entry here is not examined.
        if (io::contains(m_materials, name)) continue;
        std::string vertex_path;
        std::string fragment_path;
        int32_t instance_count = 0;
        std::vector<std::string> defines;
        // `path` sets both shaders and the specific keys then override one side: `path` a with
        // `fs_path` b gives vertex a and fragment b.
        if (const json* path = find_key(entry, "path")) vertex_path = fragment_path = path->get<std::string>();
        if (const json* path = find_key(entry, "vs_path")) vertex_path = path->get<std::string>();
        if (const json* path = find_key(entry, "fs_path")) fragment_path = path->get<std::string>();
        const json* count = find_key(entry, "instance_count");
        if (count) instance_count = io::unsigned_int32(*count, "instance_count");
        if (const json* listed = find_key(entry, "defines")) defines = listed->get<std::vector<std::string>>();
        if (!builtin_name(name)) {
            // The shader sources as the asset manager will look them up.
            io::check_resource_name(shader_base_path(vertex_path, name));
            io::check_resource_name(shader_base_path(fragment_path, name));
        }
        auto material = manager.create_material_ext(name, vertex_path, fragment_path, instance_count, defines);

        const json* state = find_key(entry, "state");
        VNT_CHECK_TEXT(state != nullptr, "state_iter != material.value().end()");
        // read_state reports through `known` whether it recognised the blending mode. An unknown
        // mode is logged, the returned state is applied all the same, and loading goes on.
        bool known = false;
        material->set_state(io::read_state(*state, known));
        if (!known) m_logger.error("Unknown blending mode: %s", state->at("blend").get<std::string>().c_str());

        if (const json* samplers = find_key(entry, "samplers")) {
            std::string previous;
            for (const auto& element : samplers->items()) {
                const json& sampler = element.value();
                auto sampler_name = sampler.at("name").get<std::string>();
                // A tex_uv directly after tex_y also brings in separate U and V camera planes, so
                // the samplers tex_y, tex_uv reach the material as tex_y, tex_u, tex_v, tex_uv.
                // With another sampler between the two, nothing is added.
                if (previous == "tex_y" && sampler_name == "tex_uv") {
                    using interfaces::camera_texture_format;
                    for (const auto& [plane, format] :
                         {std::pair{"tex_u", camera_texture_format::U}, std::pair{"tex_v", camera_texture_format::V}}) {
                        auto image = manager.create_image(std::string("camera: ") + plane,
                                                          interfaces::image_type::CAMERA_TEXTURE);
                        engine_asset<assets::camera_texture>(image)->set_format(format);
                        material->add_image(plane, image);
                    }
                }
                // A named image takes precedence and must be registered. Without one,
                // vnt_STATICPOS gets the manager's texture, and other samplers are passed to the
                // material by name with a null image.
                if (const json* image = find_key(sampler, "image"))
                    material->add_image(sampler_name, io::lookup(m_images, image->get<std::string>()));
                else if (sampler_name == "vnt_STATICPOS")
                    material->add_image(sampler_name, manager.get_static_pos_texture());
                else
                    material->add_image(sampler_name, nullptr);
                if (const json* index = find_key(sampler, "legacy_meshfx_index"))
                    m_sampler_indices[name][io::unsigned_int32(*index, "legacy_meshfx_index")] = sampler_name;
                // The move comes last because the steps above still read sampler_name.
                previous = std::move(sampler_name);
            }
        }

        if (const json* parameters = find_key(entry, "parameters")) {
            for (const auto& element : parameters->items()) {
                auto made = io::make_parameter(element.key(), element.value());
                material->add_parameter(made);
            }
        }

        // A name containing `retouch` anywhere, such as `skin_retouch`, is left out even when the
        // flag is set.
        if (const json* flag = find_key(entry, "lagacy_onface_flag");
            flag && flag->get<bool>() && name.find("retouch") == std::string::npos)
            m_on_face_materials.push_back(material);
        if (const json* topology = find_key(entry, "geometry_topology")) {
            io::set_topology(*material, topology->get<std::string>());
        }
        auto own = engine_asset<assets::material>(material);
        // instance_count is 0 both for an absent key and for a given 0; the count pointer tells
        // them apart, so set_instance_count runs just for a given value.
        if (count) own->set_instance_count(instance_count);
        own->set_serializable(true);
        // Registration comes last, so an error in this entry leaves no half-built material in
        // m_materials.
        m_materials.emplace(name, material);
    }
}

void scene_json_deserializer_1::read_faces(const json& root) {
    const json* section = asset_section(root, "faces");
    if (!section) return;
    auto& manager = assets();
    for (const auto& member : section->items()) {
        const std::string& name = member.key();
        const json* index = find_key(member.value(), "index");
        const json* mesh = find_key(member.value(), "mesh");
        VNT_CHECK_TEXT(index != nullptr, "Unspecified index in face " + name + ": index_it != face.value().end()");
        // A missing mesh and an explicit null both mean an empty face. A named mesh must already
        // be in m_meshes, so meshes have to be read before faces.
        const bool with_mesh = mesh && !mesh->is_null();
        auto face = with_mesh ? manager.create_face(name) : manager.create_empty_face(name);
        if (with_mesh) face->set_face_mesh(io::lookup(m_meshes, mesh->get<std::string>()));
        // A fraction is cut toward zero, so 2.7 gives 2, while 3000000000 is refused as too large
        // for int32_t.
        face->set_index(io::number<int32_t>(*index, "index"));
        m_faces.emplace(name, face);
    }
}

void scene_json_deserializer_1::read_hands(const json& root) {
    const json* section = asset_section(root, "hands");
    if (!section) return;
    auto& manager = assets();
    for (const auto& member : section->items()) {
        const std::string& name = member.key();
        const json* mesh = find_key(member.value(), "mesh");
        // Unlike a face, a hand cannot go without a mesh: an absent key fails here, and an
        // explicit null fails in the string conversion below.
        VNT_CHECK_TEXT(mesh != nullptr, "Unspecified mesh in hand " + name + ": mesh_it != hand.value().end()");
        auto hand = manager.create_hand(name);
        hand->set_mesh(io::lookup(m_meshes, mesh->get<std::string>()));
        m_hands.emplace(name, hand);
    }
}

void scene_json_deserializer_1::read_morphs(const json& root) {
    const json* section = asset_section(root, "morphs");
    if (!section) return;
    auto& manager = assets();
    for (const auto& member : section->items()) {
        const std::string& name = member.key();
        const json* type_value = find_key(member.value(), "type");
        const json* mesh = find_key(member.value(), "mesh");
        VNT_CHECK_TEXT(type_value != nullptr, "Unspecified type in morph " + name + ": type_it != morph.value().end()");
        const auto type_text = type_value->get<std::string>();
        // Starts without a value; each branch below sets it or throws, so an unknown text does not
        // reach create_morph.
        interfaces::morphing_type type;
        if (type_text == "beauty")
            type = interfaces::morphing_type::BEAUTY;
        else if (type_text == "mesh")
            type = interfaces::morphing_type::MESH;
        else if (type_text == "lips")
            type = interfaces::morphing_type::LIPS;
        else
            VNT_THROW("invalid morph type in morph " + name);
        auto morph = manager.create_morph(name, type);
        // The mesh is optional by absence only: find_key does find an explicit null, which then
        // fails in the string conversion.
        if (mesh) morph->set_warp_mesh(io::lookup(m_meshes, mesh->get<std::string>()));
        // Assignment replaces an earlier morph of this name, whereas emplace in read_faces and
        // read_hands keeps the earlier entry.
        m_morphs[name] = morph;
    }
}

} // namespace vnt
