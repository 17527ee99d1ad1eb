// The glTF model loader: parse, import in the import's step order, then the material phase (default
// slots, default materials, slot textures, engine materials) and the mesh instance.
#include "vnt/scene/internal/assets/load_gltf.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vnt/renderer_common/internal/gltf/gltf.hpp"
#include "vnt/renderer_common/internal/gltf/parse.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/images/attachment.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/io/config_values.hpp"
#include "vnt/scene/internal/io/material_description.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

namespace {

using json = nlohmann::json;
using pixel = std::array<uint8_t, 4>;

constexpr pixel white{255, 255, 255, 255};
// Occlusion 1, roughness 127 / 255 (about 0.5) and metallic 0, in the channel order the generated
// shaders read.
constexpr pixel metallic_roughness_default{255, 127, 0, 255};
constexpr pixel spec_gloss_default{255, 255, 255, 127};
// Decoding with 2 c - 1 turns 127 / 255 into about -0.004 and 255 into 1, so the normal points
// almost exactly along +Z.
constexpr pixel flat_normal{127, 127, 255, 255};
constexpr pixel black{0, 0, 0, 255};

constexpr const char* shader_folder = "$resources$/vnt_shaders/vnt/lib/";
// This is the key in the images table, which differs from the asset's own name. The table entry
// doubles as the mark that the background has been made, so the creation and the test in
// add_default_slots must use the same constant.
constexpr const char* background_name = "vnt_transmission_background";
constexpr const char* background_target_name = "vnt_transmission_bg";

// Four channels and a 1 x 1 size match the four bytes copied here, which the size check in
// upload_slot_textures relies on.
gltf::texture one_pixel(const pixel& p) {
    gltf::texture t;
    t.pixels.assign(p.begin(), p.end());
    t.width = t.height = 1;
    t.channels = 4;
    return t;
}

// Inserts the slot unless the record has it.
void add_slot(gltf::material& record, const char* slot, const pixel& p) { record.textures.emplace(slot, one_pixel(p)); }

// Serves slots that are present in a record but carry no pixels; a slot name not listed here falls
// back to white.
const pixel& default_pixel(const std::string& slot) {
    if (slot == "normal") return flat_normal;
    if (slot == "metallic_roughness") return metallic_roughness_default;
    if (slot == "spec_gloss") return spec_gloss_default;
    if (slot == "emissive") return black;
    return white;
}

// The attachment transmissive materials sample, made once per images table.
void make_transmission_background(asset_manager& manager, io::image_table& images,
                                  io::render_target_table& render_targets) {
    auto image = manager.create_image("transmission_background", interfaces::image_type::ATTACHMENT);
    auto attachment = image->as_attachment();
    attachment->set_type(interfaces::attachment_type::COLOR);
    attachment->set_info({interfaces::attachment_load_op::DONT_CARE, interfaces::attachment_store_op::SAVE,
                          interfaces::pixel_format_type::RGBA8, interfaces::vec4{0.f, 0.f, 0.f, 1.f}, true});
    // Trilinear filtering blends between mip levels, so a shader can read a smoothly blurred
    // background by choosing a fractional level.
    attachment->set_filtering_mode(interfaces::texture_filtering_mode::TRILINEAR);
    images.emplace(background_name, image);
    auto target = manager.create_render_target(background_target_name);
    target->add_attachment(image);
    render_targets.emplace(background_target_name, target);
}

// The slots the generated shaders sample, where the record lacks them.
void add_default_slots(std::vector<gltf::material>& records, asset_manager& manager, io::image_table& images,
                       io::render_target_table& render_targets) {
    // Slots the model supplied survive, because add_slot inserts with emplace and leaves an
    // existing entry alone.
    for (auto& record : records) {
        if (record.workflow == gltf::metallic_roughness) {
            add_slot(record, "base_color", white);
            add_slot(record, "metallic_roughness", metallic_roughness_default);
        } else {
            add_slot(record, "diffuse", white);
            add_slot(record, "spec_gloss", spec_gloss_default);
        }
        add_slot(record, "normal", flat_normal);
        add_slot(record, "emissive", black);
        if (record.workflow == gltf::transmission) {
            add_slot(record, "transmissive", white);
            // The images table outlives one record and may come from an earlier load, so testing
            // it keeps a second transmissive material from making another attachment and target.
            if (images.find(background_name) == images.end())
                make_transmission_background(manager, images, render_targets);
        }
    }
}

// A record of its own for every primitive without a valid material.
void add_default_materials(std::vector<gltf::mesh>& meshes, std::vector<gltf::material>& records) {
    for (auto& mesh : meshes)
        for (auto& primitive : mesh.primitives) {
            // The cast folds both bad cases into one comparison: a missing material of -1 becomes
            // 4294967295 and fails the test just as an index past the end does.
            if (static_cast<uint32_t>(primitive.material) < records.size()) continue;
            gltf::material record;
            record.textures.emplace("base_color", one_pixel(white));
            record.textures.emplace("metallic_roughness", one_pixel(metallic_roughness_default));
            record.textures.emplace("normal", one_pixel(flat_normal));
            record.textures.emplace("emissive", one_pixel(black));
            // The name and the index both use the size before the push. With 3 records in the list
            // the first bare primitive gets "default_3" and index 3, and the next one gets
            // "default_4", because the list has grown by then.
            record.name = "default_" + std::to_string(records.size());
            primitive.material = int32_t(records.size());
            records.push_back(std::move(record));
        }
}

// One entry per joint: its parent's place in the joint list (itself for a root), its inverse bind
// matrix and its node's name.
skm::hierarchy build_bone_hierarchy(const std::vector<gltf::joint>& joints) {
    // Parents are found by comparing node pointers within the joint list. A joint whose parent
    // node exists but is not itself a joint, such as a plain node above the skeleton, therefore
    // counts as a root and keeps its own index.
    skm::hierarchy hierarchy;
    for (size_t i = 0; i < joints.size(); ++i) {
        size_t parent = i;
        if (const auto parent_node = joints[i].node->parent())
            for (size_t j = 0; j < joints.size(); ++j)
                if (joints[j].node == parent_node) parent = j;
        // Equality is the root case. Requiring every other parent to come earlier means the list
        // can be walked once from front to back with each parent handled before its children.
        VNT_CHECK_MSG(parent <= i, "a joint's parent comes after it");
        hierarchy.parent_indices_.push_back(uint8_t(parent));
        hierarchy.bone_matrices_.push_back(joints[i].inverse_bind_matrix);
        hierarchy.bone_names_.push_back(joints[i].node->name());
    }
    return hierarchy;
}

// The name of a record's engine material and the prefix of its slot textures. A material serves one
// model: the bone texture its mesh instance binds and its slot textures are the material's, so a name
// that another model's material already holds gets the mesh name in front (and a number after when
// that is taken too). A second load under the same mesh name keeps the names its instance binds.
std::string material_name(const asset_manager& manager, const io::component_table& components,
                          const std::string& mesh_name, const std::string& record_name) {
    // On a repeated load the manager already holds this model's materials, so the check below
    // would take them for another model's and invent new names. Asking the instance registered
    // under this mesh name first gives back the name in use.
    if (const auto found = components.find(mesh_name + "_mesh_instance"); found != components.end() && found->second)
        if (const auto instance = found->second->as_mesh_instance())
            if (const auto bound = instance->get_sub_geometry_material(record_name)) return bound->get_name();
    if (!manager.find_material(record_name)) return record_name;
    const std::string prefixed = mesh_name + "_" + record_name;
    std::string name = prefixed;
    // The number starts at 2 since the plain prefixed name counts as the first. For mesh "car" and
    // material "paint", with "paint" and "car_paint" both taken, the result is "car_paint (2)".
    for (int n = 2; manager.find_material(name); ++n) name = prefixed + " (" + std::to_string(n) + ")";
    return name;
}

// Must run before the material is built, because generated_material finds its textures in the
// images table under the same material + "_" + slot names. The record is taken by non-const
// reference since a slot without pixels is filled in place.
void upload_slot_textures(asset_manager& manager, io::image_table& images, gltf::material& record,
                          const std::string& material, const std::string& path) {
    for (auto& [slot, data] : record.textures) {
        const std::string name = material + "_" + slot;
        auto image = manager.create_image(name, interfaces::image_type::TEXTURE);
        auto texture = engine_asset<assets::texture>(image->as_texture());
        texture->set_mips(true);
        texture->set_tiling(false);
        texture->set_filtering(interfaces::texture_filtering_mode::LINEAR);
        interfaces::pixel_format_type format;
        switch (data.channels) {
        case 1:
            format = interfaces::pixel_format_type::R8;
            break;
        case 2:
            format = interfaces::pixel_format_type::RG8;
            break;
        case 4:
            format = interfaces::pixel_format_type::RGBA8;
            break;
        default:
            VNT_THROW("gltf loading error: image.components must be 1, 2 or 4, texture " + name + " on file " + path);
        }
        if (data.pixels.empty()) {
            const auto& p = default_pixel(slot);
            data.pixels.assign(p.begin(), p.end());
            data.width = data.height = 1;
            data.channels = 4;
        }
        // Widening the first factor makes the whole product size_t arithmetic; 32768 x 32768 x 4
        // is 2^32 and would not fit in 32 bits.
        const size_t size = size_t(data.width) * data.height * data.channels;
        VNT_CHECK_MSG(data.pixels.size() == size, "a slot texture's pixels are its width x height x channels");
        // The data only borrows the record's pixels, so the record has to stay alive and unchanged
        // during the upload.
        texture->upload(
            {data_t::create_non_owning(data.pixels.data(), size), int(data.width), int(data.height), format});
        images.emplace(name, image);
    }
}

// Builds the engine material from the effect's JSON instead of the glTF record: shaders and
// defines first, since creation needs them, then state, samplers, parameters and the optional
// extras. The name passed in is the engine name, which can differ from the key the description was
// found under.
std::shared_ptr<interfaces::material> described_material(asset_manager& manager, io::image_table& images,
                                                         const std::string& name, const json& description) {
    // Shader names as the material section reads them ("path" for both, "vs_path"/"fs_path" each).
    std::string vertex;
    std::string fragment;
    if (const json* path = io::find_key(description, "path")) vertex = fragment = path->get<std::string>();
    // The separate keys are read after "path" and so override it one stage at a time: "path" a
    // with "fs_path" b gives vertex shader a and fragment shader b.
    if (const json* path = io::find_key(description, "vs_path")) vertex = path->get<std::string>();
    if (const json* path = io::find_key(description, "fs_path")) fragment = path->get<std::string>();
    std::vector<std::string> defines;
    if (const json* listed = io::find_key(description, "defines")) defines = listed->get<std::vector<std::string>>();
    auto material = manager.create_material_ext(name, vertex, fragment, 0, defines);
    const json* state = io::find_key(description, "state");
    VNT_CHECK_TEXT(state != nullptr, "state_iter != json_material.end()");
    bool known = false;
    material->set_state(io::read_state(*state, known));
    // Both arms of the conditional in the loop header are const json lvalues, so items() refers to
    // an array that outlives the loop. A temporary there would be destroyed before the first
    // iteration. A description without "samplers" simply adds none.
    static const json no_samplers = json::array();
    const json* samplers = io::find_key(description, "samplers");
    for (const auto& element : (samplers ? *samplers : no_samplers).items()) {
        const json& sampler = element.value();
        const auto sampler_name = sampler.at("name").get<std::string>();
        const json* image = io::find_key(sampler, "image");
        // A sampler with no "image" is still added with a null image, so it keeps its place in the
        // list. A named image the table lacks is also null, and the subscript leaves an empty
        // entry behind under that name.
        material->add_image(sampler_name, image ? images[image->get<std::string>()] : nullptr);
    }
    if (const json* parameters = io::find_key(description, "parameters"))
        for (const auto& element : parameters->items())
            material->add_parameter(io::make_parameter(element.key(), element.value()));
    if (const json* topology = io::find_key(description, "geometry_topology"))
        io::set_topology(*material, topology->get<std::string>());
    auto own = engine_asset<assets::material>(material);
    if (const json* count = io::find_key(description, "instance_count"))
        own->set_instance_count(io::unsigned_int32(*count, "instance_count"));
    own->set_serializable(true);
    return material;
}

// Picks the shader base from the record's workflow, then wires samplers to the textures that
// upload_slot_textures registered. The order of the add_image calls is the texture unit order, so
// a new sampler shifts the units of those added after it.
std::shared_ptr<interfaces::material> generated_material(asset_manager& manager, io::image_table& images,
                                                         const std::string& name, const gltf::material& record,
                                                         bool use_physics) {
    std::string base = shader_folder;
    switch (record.workflow) {
    case gltf::metallic_roughness:
        base += "gltf";
        break;
    case gltf::specular_glossiness:
        base += "gltf_specular_glossiness";
        break;
    case gltf::transmission:
        base += "gltf_transmissive";
        break;
    default:
        VNT_THROW("Unknown GLTF material type");
    }
    // Only the vertex stage has a physics variant, because that is where the bones are applied;
    // the fragment shader is shared by both.
    auto material = manager.create_material_ext(name, use_physics ? base + "_physics" : base, base, 0, {});
    // The record spells its modes in lower case, "mask" and "alpha", unlike the MASK and BLEND of
    // the glTF file. Any other value yields an opaque material without coverage.
    const bool mask = record.alpha_mode == "mask";
    // The fields are positional: blending, depth write, depth test, colour write, back faces,
    // coverage. The three fixed values in the middle stay on even for blended materials.
    material->set_state(
        {record.alpha_mode == "alpha" ? interfaces::blending_mode::ALPHA : interfaces::blending_mode::OFF, true, true,
         true, record.double_sided, mask});
    // The prefix is the engine name rather than the record's, so a renamed material gets its own
    // textures and not those of the model that holds the plain name.
    const auto slot = [&](const char* slot_name) { return images[name + "_" + slot_name]; };
    if (record.workflow == gltf::specular_glossiness) {
        material->add_image("diffuse", slot("diffuse"));
        material->add_image("spec_gloss", slot("spec_gloss"));
    } else {
        material->add_image("base_color", slot("base_color"));
        material->add_image("metallic_roughness", slot("metallic_roughness"));
    }
    material->add_image("normal", slot("normal"));
    // The two lighting maps belong to the effect and not to the model. If the effect has not
    // entered them in the table, the subscript yields null and the sampler is added without an
    // image.
    material->add_image("tex_ibl_diff", images["ibl_diff.ktx"]);
    material->add_image("tex_ibl_spec", images["ibl_spec.ktx"]);
    // Holds the texture unit for the bone texture, which the mesh instance binds later. Leaving it
    // out would move "emissive" and the samplers after it one unit down.
    material->add_image("vnt_BONES", nullptr);
    material->add_image("emissive", slot("emissive"));
    if (record.workflow == gltf::transmission) {
        material->add_image("transmissive", slot("transmissive"));
        material->add_image("background", images[background_name]);
    }
    auto strength = interfaces::parameter::create("vnt_spec_aa_strength");
    strength->set_vector4({0.5f, 0.f, 0.f, 0.f});
    material->add_parameter(strength);
    return material;
}

} // namespace

void load_gltf(scene& scene, io::mesh_table& meshes, io::image_table& images, io::material_table& materials,
               io::component_table& components, io::render_target_table& render_targets,
               const io::material_descriptions& descriptions, const std::string& path, const std::string& mesh_name,
               bool use_physics) {
    auto& manager = *engine_asset<asset_manager>(scene.get_asset_manager());
    // Effect names stay in the effect and engine folders; the files the model names are read from
    // its folder with their names checked by the parser's callbacks.
    const auto bytes = resource_manager::instance().get_confined_data(path, file_kind::mesh);
    const tinygltf::Model model = gltf::parse_model(bytes, path, gltf::resource_folder(path));
    VNT_CHECK_MSG(!model.scenes.empty(), "model doesn't have any scene");

    // Messages that read_primitives and read_animations pass to this handler are dropped; failures
    // they throw still end the load.
    const gltf::error_handler ignore = [](const std::string&) {};
    const auto root = gltf::build_hierarchy(model);
    const auto skins = gltf::read_skins(model, root);
    const auto joints = gltf::collect_joints(skins);
    // World transforms are computed twice on purpose of order: the primitives are read while the
    // root still has the file's units and axes, and the animations only after the root has been
    // scaled and turned. Moving either read across the root change would alter the transforms it
    // sees.
    root->update_world();
    auto primitives = gltf::read_primitives(model, skins, ignore, root);
    // Model units are metres, the engine's millimetres; glTF's +Y up becomes the engine's +Z.
    root->set_scale(glm::vec3(1000.f));
    // With w first, (0.7071, 0.7071, 0, 0) is a quarter turn about X. A point 2 metres up at (0,
    // 2, 0) is scaled to (0, 2000, 0) and turned to (0, 0, 2000).
    root->set_rotation(glm::quat(0.70710677f, 0.70710677f, 0.f, 0.f));
    root->update_world();
    const auto animations = gltf::read_animations(model, root, ignore);
    auto records = gltf::read_materials(model);

    add_default_slots(records, manager, images, render_targets);
    // Has to come before build_geometry, which receives both lists and needs each primitive's
    // material index to name a real record. These records bring their own slots, so they can
    // follow add_default_slots.
    add_default_materials(primitives, records);
    auto [geometry, blend_shapes] = gltf::build_geometry(primitives, joints, skins, records);
    auto baked = gltf::bake_animations(animations, joints, root, use_physics);
    skm::hierarchy hierarchy = use_physics ? build_bone_hierarchy(joints) : skm::hierarchy{};
    // The first animation by name; glTF animations may be unnamed, so its name may be empty.
    const bool animated = !baked.empty();
    // Copied now because baked is moved into the mesh below and can no longer be read when the
    // instance chooses its animation. The separate flag is needed since an empty name can belong
    // to a real animation.
    const std::string first_animation = animated ? baked.front().first : std::string();

    auto mesh = engine_asset<assets::mesh>(manager.create_static_mesh(mesh_name));
    mesh->load_skinned_mesh(path, {std::move(geometry), std::move(baked), std::move(hierarchy)});
    meshes.emplace(mesh_name, mesh);

    if (!blend_shapes.ktx_data.empty()) {
        const std::string name = mesh_name + "_blend_shapes";
        auto image = manager.create_image(name, interfaces::image_type::TEXTURE);
        auto texture = engine_asset<assets::texture>(image->as_texture());
        texture->set_mips(false);
        texture->set_tiling(false);
        // Each texel holds an offset of one vertex, not a colour, so filtering or mip levels would
        // mix the offsets of unrelated vertices.
        texture->set_filtering(interfaces::texture_filtering_mode::POINT);
        texture->upload_encoded(blend_shapes.ktx_data.data(), blend_shapes.ktx_data.size());
        images.emplace(name, image);
    }

    // The maps keep the first material under a glTF material's name; this model's instance binds its own.
    std::unordered_map<std::string, std::shared_ptr<interfaces::material>> own;
    for (auto& record : records) {
        // The name is settled first because the texture names, the material and the table entries
        // all derive from it. Each pass creates its material before the next name is chosen, so
        // the search in material_name sees the ones already made.
        const std::string name = material_name(manager, components, mesh_name, record.name);
        upload_slot_textures(manager, images, record, name, path);
        // The look-up uses the glTF name, so an effect's description still applies when the engine
        // material had to be renamed.
        const auto description = descriptions.find(record.name);
        auto material = description != descriptions.end()
                            ? described_material(manager, images, name, description->second)
                            : generated_material(manager, images, name, record, use_physics);
        // If another model already entered "paint", this insertion does nothing and the material
        // is reachable as "car_paint" through the next line. The local map keeps the plain name
        // pointing at this model's material for the binding below.
        materials.emplace(record.name, material);
        if (name != record.name) materials.emplace(name, material);
        own.emplace(record.name, material);
    }

    auto instance = interfaces::mesh_instance::create();
    instance->set_mesh(mesh);
    for (const auto& sub_geometry : mesh->get_sub_geometries()) {
        const auto made = own.find(sub_geometry);
        // Sub-geometries carry the glTF material names, which are the keys of the local map. The
        // shared table is only the fallback, since under a shared name it may hold another model's
        // material; a name in neither binds null.
        instance->set_sub_geometry_material(sub_geometry, made != own.end() ? made->second : materials[sub_geometry]);
    }
    instance->set_visible(true);
    // Choosing an animation leaves a new instance paused; the model plays its first one from the start.
    if (animated) {
        // The animation is chosen by name before playback starts, since choosing one leaves the
        // instance paused.
        instance->animation_change(first_animation, interfaces::animation_mode::loop);
        instance->animation_play();
    }
    // The suffix must match the one material_name looks up, or a repeated load would not find the
    // names this instance binds.
    components.emplace(mesh_name + "_mesh_instance", instance->as_component());
}

} // namespace vnt
