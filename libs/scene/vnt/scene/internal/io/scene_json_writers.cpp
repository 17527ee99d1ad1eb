// The asset and entity writers of the scene serializer, and the names of enumeration values.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "vnt/scene/interfaces/neuro_beautification_processed_texture.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/audio_track.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/images/attachment.hpp"
#include "vnt/scene/internal/assets/images/camera_texture.hpp"
#include "vnt/scene/internal/assets/images/cubemap.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/scene/internal/assets/images/segmentation_masks/segmentation_mask.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/images/video.hpp"
#include "vnt/scene/internal/assets/images/weighted_lut.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/components/physics_simulator.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/scene/internal/io/scene_json_serializer.hpp"
#include "vnt/scene/internal/io/value_names.hpp"
#include "vnt/scene/internal/layer.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace io {

// A filtering code the table does not hold is written as "point", what the reader assumes.
std::string filtering_mode_name(int32_t code) {
    const char* name = name_of(filtering_names, interfaces::texture_filtering_mode(code));
    return name ? name : "point";
}

std::string load_op_name(int32_t code) {
    const char* name = name_of(load_op_names, interfaces::attachment_load_op(code));
    // No fallback here, unlike the filtering mode: an operation without a name ends the dump with
    // an exception. The test also keeps a null pointer from reaching the std::string returned
    // below.
    if (!name) VNT_THROW("invalid load operation.");
    return name;
}

std::string camera_texture_format_name(int32_t code) {
    const char* name = name_of(camera_format_names, interfaces::camera_texture_format(code));
    if (!name) VNT_CHECK_MSG(false, "Unsupported camera texture format");
    return name;
}

std::string blending_mode_name(int32_t code) {
    const char* name = name_of(blend_mode_names, interfaces::blending_mode(code));
    // A blending code without a name ends the dump, so no material is written with a mode it does
    // not have.
    if (!name) VNT_THROW("Bad blend mode type");
    return name;
}

std::string animation_mode_name(int32_t code) {
    const char* name = name_of(animation_mode_names, interfaces::animation_mode(code));
    if (!name) VNT_CHECK_MSG(false, "Unsupported animation mode");
    return name;
}

} // namespace io

namespace {

using json = nlohmann::json;
using interfaces::image_type;

// Floats are widened to double, so 0.1f is written as about 0.10000000149.
json vec3_array(const interfaces::vec3& v) {
    json out(json::value_t::array);
    // Works on the underlying vector because json itself has no reserve; the three numbers then
    // need one allocation.
    auto& array = out.get_ref<json::array_t&>();
    array.reserve(3);
    array.emplace_back(double(v.x));
    array.emplace_back(double(v.y));
    array.emplace_back(double(v.z));
    return out;
}

// The colour formats the attachment reader names; RGBA8, its default, is not written.
const char* colour_format_name(interfaces::pixel_format_type format) {
    using interfaces::pixel_format_type;
    // A null result tells write_images to leave the "format" key out.
    switch (format) {
    case pixel_format_type::RGBA16F:
        return "rgba16f";
    case pixel_format_type::RG16F:
        return "rg16f";
    case pixel_format_type::R16F:
        return "r16f";
    case pixel_format_type::RG8:
        return "rg8";
    case pixel_format_type::R8:
        return "r8";
    default:
        return nullptr;
    }
}

// Casts an interface pointer to the engine's class; the result is null when the object is of
// another class.
template <typename T, typename From>
std::shared_ptr<T> engine(const std::shared_ptr<From>& from) {
    return std::dynamic_pointer_cast<T>(from);
}

// A null image counts as not serializable, so callers need no test of their own.
bool is_serializable_image(const std::shared_ptr<assets::image>& image) { return image && image->is_serializable(); }

} // namespace

// Returns the attachments and the other images as two objects, because the document keeps them in
// separate groups. Either one stays null when it gets no entry, and write_assets then leaves its
// key out.
std::pair<nlohmann::json, nlohmann::json>
scene_json_serializer::write_images(const std::shared_ptr<asset_manager>& assets) {
    json attachments;
    json images;
    for (const auto& [name, image] : assets->get_images()) {
        if (!is_serializable_image(image)) continue;
        const auto type = image->get_image_type();
        // Videos are images to the asset manager but belong to the "media" group, so write_media
        // handles them.
        if (type == image_type::VIDEO) continue;
        if (type == image_type::ATTACHMENT) {
            auto a = engine<assets::attachment>(image);
            if (!a) continue;
            json entry;
            // Every attachment type other than COLOR is written as "depth".
            const bool colour = a->get_attachment_type() == interfaces::attachment_type::COLOR;
            entry["type"] = colour ? "color" : "depth";
            entry["filtering"] = io::filtering_mode_name(int32_t(a->get_filtering_mode()));
            const auto info = a->get_info();
            entry["load_state"] = io::load_op_name(int32_t(info.load_op));
            // Any store operation other than SAVE becomes "discard", whereas an unknown load
            // operation throws in the line above.
            entry["store_state"] = info.store_op == interfaces::attachment_store_op::SAVE ? "save" : "discard";
            entry["generate_mipmaps"] = info.generate_mipmaps;
            const auto clear = a->get_clear_color();
            // Only the first three components are written; the fourth has no place in the
            // document.
            entry["clear"] = json::array({double(clear.x), double(clear.y), double(clear.z)});
            if (colour)
                if (const char* format = colour_format_name(info.format)) entry["format"] = format;
            entry["size"] = {{"width", a->get_width()}, {"height", a->get_height()}};
            attachments[name] = std::move(entry);
            continue;
        }
        json entry;
        // Each case relies on the type code matching the engine's class, since the result of the
        // cast is used at once.
        switch (type) {
        case image_type::CUBEMAP: {
            auto c = engine<assets::cubemap>(image);
            entry["type"] = "cubemap";
            // relative turns a path inside the effect folder into one that save can look up there
            // again.
            entry["file_name"] = relative(c->get_path());
            entry["filter"] = io::filtering_mode_name(int32_t(c->get_filtering()));
            break;
        }
        case image_type::SEGM_MASK: {
            auto m = engine<assets::segmentation_mask>(image);
            entry["type"] = "segmentation_mask";
            entry["recognizer_feature_name"] = assets::segmentation_mask::type_to_name(m->get_mask_type());
            entry["active"] = m->is_active();
            break;
        }
        case image_type::TEXTURE: {
            auto t = engine<assets::texture>(image);
            entry["type"] = "texture";
            entry["file_name"] = relative(t->get_path());
            entry["mips"] = t->has_mips();
            entry["tiling"] = t->get_tiling();
            // The same flag under a second key: the reader needs "tiled" to make the texture
            // again.
            entry["tiled"] = t->get_tiling();
            entry["filter"] = io::filtering_mode_name(int32_t(t->get_filtering_mode()));
            break;
        }
        case image_type::CAMERA_TEXTURE: {
            auto c = engine<assets::camera_texture>(image);
            entry["type"] = "camera";
            entry["format"] = io::camera_texture_format_name(int32_t(c->get_format()));
            break;
        }
        case image_type::LUT: {
            auto l = engine<assets::weighted_lut>(image);
            entry["type"] = "lut";
            entry["file_name"] = relative(l->get_path());
            entry["weight"] = double(l->get_weight());
            break;
        }
        case image_type::TEXT_TEXTURE: {
            auto t = engine<assets::text_texture>(image);
            entry["type"] = "text_texture";
            entry["font"] = t->get_font();
            entry["text"] = t->get_text();
            entry["width"] = t->get_width();
            entry["height"] = t->get_height();
            break;
        }
        case image_type::PROCEDURAL_TEXTURE: {
            auto p = engine<assets::procedural_texture>(image);
            entry["type"] = "procedural_texture";
            // The source is written by name only, so it needs an entry of its own in the document
            // to be found again.
            if (const auto source = p->get_src_image()) entry["src_image"] = source->get_name();
            // The largest int64 stands for no explicit order and is left out; any other value,
            // zero and negative ones included, is written.
            if (p->get_sort_order() != std::numeric_limits<int64_t>::max()) entry["sort"] = p->get_sort_order();
            const auto algorithm = p->get_algorithm_type();
            entry["algorithm"] = assets::procedural_texture::algorithm_to_name(algorithm);
            if (algorithm == interfaces::procedural_algorithm_type::NEURO_BEAUTIFICATION) {
                // Starts as an object, so an empty parameter set is written as {} and not as null.
                json parameters = json::object();
                for (const auto& [key, value] : p->as_neuro_beautification_processed_texture()->get_parameters())
                    parameters[key] = value;
                entry["parameters"] = std::move(parameters);
            }
            break;
        }
        default:
            // This continues the loop over the images, not the switch, so an image of another type
            // gets no entry at all.
            continue;
        }
        images[name] = std::move(entry);
    }
    return {std::move(attachments), std::move(images)};
}

namespace {

// The playback range the reader takes from "from" and "to": a start after 0 and an end before the
// media's own (an end of 0 or less plays to the end, the default).
void write_range(json& entry, const std::shared_ptr<interfaces::media>& media) {
    // Writes just the bounds that differ from full playback: a start of 1.5 with an end of 0 gives
    // only "from": 1.5, and a start of 0 with an end of 4 gives only "to": 4. Null media writes
    // nothing.
    if (!media) return;
    if (media->get_start_position() > 0.f) entry["from"] = double(media->get_start_position());
    if (media->get_end_position() > 0.f) entry["to"] = double(media->get_end_position());
}

} // namespace

// Audio tracks and videos share one object keyed by name. Tracks are all written, while a video
// has to be marked serializable.
nlohmann::json scene_json_serializer::write_media(const std::shared_ptr<asset_manager>& assets) {
    json media;
    for (const auto& [name, track] : assets->get_audio_tracks()) {
        json& entry = media[name];
        // Reset to null, which the next assignment turns into an object, so no key of an earlier
        // entry under the same name survives.
        entry = nullptr;
        entry["type"] = "audio";
        entry["file_name"] = relative(track->get_current_track());
        entry["play"] = track->is_playing();
        entry["looped"] = track->is_looped();
        write_range(entry, track->as_media());
    }
    for (const auto& [name, image] : assets->get_images()) {
        if (!is_serializable_image(image) || image->get_image_type() != image_type::VIDEO) continue;
        auto v = engine<assets::video>(image);
        if (!v) continue;
        json& entry = media[name];
        entry = nullptr;
        entry["type"] = "video";
        const std::string file = v->get_current_video();
        // A video without a file keeps only its "type": the playback state, range and filtering
        // are written along with a file name.
        if (!file.empty()) {
            entry["file_name"] = relative(file);
            entry["play"] = v->is_playing();
            entry["looped"] = v->is_looped();
            write_range(entry, v->as_media());
            // Linear is the video's default; the reader takes "point" and "linear" only.
            if (v->get_filtering_mode() == interfaces::texture_filtering_mode::POINT) entry["filtering"] = "point";
        }
    }
    return media;
}

nlohmann::json scene_json_serializer::write_materials(const std::shared_ptr<asset_manager>& assets) {
    // Samplers with these names are listed without an image, whatever is bound to them.
    static const std::set<std::string> reserved = {"vnt_STATICPOS", "vnt_UVMORPH", "vnt_MORPH", "vnt_UVMORPH_FISHEYE",
                                                   "vnt_BONES"};
    json materials;
    for (const auto& [name, material] : assets->get_materials()) {
        if (!material || !material->is_serializable()) continue;
        json entry;
        for (const auto& sampler : material->get_samplers()) {
            const auto image = reserved.count(sampler) ? nullptr : material->get_image(sampler);
            // The camera planes the reader binds for "tex_y" followed by "tex_uv" are made again by it.
            if ((sampler == "tex_u" || sampler == "tex_v") && image && !image->is_serializable()) continue;
            json object = {{"name", sampler}};
            // Only images the document declares: another name would not read back.
            if (image && image->is_serializable()) object["image"] = image->get_name();
            // push_back turns the null value into an array at the first sampler, so a material
            // without samplers has no "samplers" key. "defines" and the "materials" lists of
            // meshes grow the same way.
            entry["samplers"].push_back(std::move(object));
        }
        std::string vs = material->get_vs_path();
        std::string fs = material->get_fs_path();
        // The extension goes because save adds ".vert" and ".frag" itself: "/fx/shaders/glow.vert"
        // becomes "/fx/shaders/glow" here and "shaders/glow" in the document.
        strip_extension(vs);
        strip_extension(fs);
        if (!vs.empty()) entry["vs_path"] = relative(vs);
        if (!fs.empty()) entry["fs_path"] = relative(fs);
        for (const auto& define : material->get_defines()) entry["defines"].push_back(define);
        const auto state = material->get_state();
        entry["state"] = {{"blend", io::blending_mode_name(int32_t(state.blending))},
                          {"zwrite", state.zwrite},
                          {"ztest", state.ztest},
                          {"colorwrite", state.color_write},
                          {"backfaces", state.back_faces},
                          {"coverage", state.coverage}};
        // The default, triangles_list, is left out, and so is a topology the table has no name
        // for.
        const auto topology = material->get_geometry_topology();
        if (const char* name = io::name_of(io::topology_names, topology);
            name && topology != interfaces::geometry_topology::triangles_list)
            entry["geometry_topology"] = name;
        if (const auto& list = material->get_params_list()) {
            for (const auto& parameter : list->get_parameters()) {
                // Points at the parameter's own floats. The type tells how many may be read: 4 for
                // vec4 and 16 for mat4x4.
                const float* v = parameter->get_value_data();
                json value = json::array();
                std::string type;
                if (parameter->get_type() == parameter_type::vec4) {
                    type = "vec4";
                    for (int i = 0; i < 4; ++i) value.push_back(double(v[i]));
                } else if (parameter->get_type() == parameter_type::mat4x4) {
                    type = "mat4x4";
                    for (int i = 0; i < 16; ++i) value.push_back(double(v[i]));
                } else {
                    // One parameter of another type ends the whole dump, not just this material.
                    VNT_THROW("Unknown parameter type. Valid types are: 'vec4', 'mat4x4'.");
                }
                entry["parameters"][parameter->get_name()] = {{"type", type}, {"value", std::move(value)}};
            }
        }
        // Zero means that no instance count was set, so the key is left out.
        if (material->get_instance_count() != 0) entry["instance_count"] = uint32_t(material->get_instance_count());
        materials[name] = std::move(entry);
    }
    return materials;
}

// Returns an object even without a manager, so "assets" is always present in the document, as {}
// if need be. Groups without entries are left out.
nlohmann::json scene_json_serializer::write_assets(const std::shared_ptr<asset_manager>& assets) {
    json out = json::object();
    if (!assets) return out;
    auto [attachments, images] = write_images(assets);
    json media = write_media(assets);
    json materials = write_materials(assets);
    if (!attachments.empty()) out["attachments"] = std::move(attachments);
    if (!images.empty()) out["images"] = std::move(images);
    if (!media.empty()) out["media"] = std::move(media);
    if (!materials.empty()) out["materials"] = std::move(materials);
    return out;
}

// Writes one entity with its components into the entities object.
class entity_writer {
public:
    // Holds references, so the entities object and the serializer have to outlive the writer. What
    // has been written is recorded in the serializer, not here.
    entity_writer(nlohmann::json& entities, scene_json_serializer& serializer)
        : m_entities(entities), m_serializer(serializer) {}

    // Does nothing for a null, non-serializable or already written entity. The last test lets
    // write_entities pass the same entity several times, and it drops children that a face tracker
    // has already described inline.
    void operator()(const std::shared_ptr<entity>& e) {
        if (!e || !e->is_serializable() || m_serializer.m_written.count(e)) return;
        json object;
        // Makes the key present even for an entity without components, which then reads
        // "components": null.
        object["components"] = nullptr;
        const auto layers = e->get_layers();
        // Two or more layers give a "layers" list, exactly one gives "layer" as plain text, and
        // none gives neither key.
        if (layers.size() >= 2)
            for (const auto& l : layers) object["layers"].push_back(l->get_name());
        else if (layers.size() == 1)
            object["layer"] = layers.front()->get_name();
        if (const auto& instance = e->get_component<components::mesh_instance>()) {
            // An instance without a mesh is skipped with a warning, because mesh_file would throw
            // and end the dump.
            if (instance->get_engine_mesh())
                object["components"]["mesh_instance"] = mesh_instance(*instance);
            else
                m_serializer.m_logger.warning("entity `%s`: a mesh instance without a mesh is left out",
                                              e->get_name().c_str());
        }
        if (const auto& tracker = e->get_component<components::face_tracker>()) {
            // Besides returning JSON, face_tracker marks the child entities it takes over, so they
            // get no entry of their own later.
            if (tracker->get_face_ref())
                object["components"]["face_tracker"] = face_tracker(e, *tracker);
            else
                m_serializer.m_logger.warning("entity `%s`: a face tracker without a face is left out",
                                              e->get_name().c_str());
        }
        if (const auto& t = e->get_component<components::transformation>()) {
            json& transformation = object["components"]["transformation_3d"];
            transformation["rotation"] = vec3_array(t->get_rotation());
            transformation["scale"] = vec3_array(t->get_scale());
            transformation["translation"] = vec3_array(t->get_translation());
        }
        object["active"] = e->is_active();
        m_serializer.m_written.insert(e);
        // The name is the key, so entities need distinct names to keep separate entries.
        m_entities[e->get_name()] = std::move(object);
    }

private:
    // Takes the file name from the asset manager's mesh of the same name. A null mesh, an unknown
    // name or an empty file name throws with the caller's text in `missing`.
    std::string mesh_file(const std::shared_ptr<interfaces::mesh>& mesh, const char* missing) const {
        const auto& meshes = m_serializer.m_assets->get_meshes();
        const auto found = mesh ? meshes.find(mesh->get_name()) : meshes.end();
        if (found == meshes.end() || !found->second || found->second->get_file_name().empty()) VNT_THROW(missing);
        return m_serializer.relative(found->second->get_file_name());
    }

    json mesh_instance(components::mesh_instance& instance) const {
        json object;
        const auto& mesh = instance.get_engine_mesh();
        object["mesh"] = mesh_file(mesh, "no mesh for the face");
        // One entry for each sub-geometry in mesh order; an empty name holds the place of one
        // without a material, so later materials keep their positions.
        for (const auto& sub : mesh->get_sub_geometries_ref()) {
            const auto material = instance.get_sub_geometry_material(sub);
            object["materials"].push_back(material ? material->get_name() : std::string());
        }
        // The instance's own animation comes first. Without one, the first animation of the mesh
        // is written with the mode "fixed"; a mesh without animations gets no key.
        if (!instance.get_animation().empty()) {
            object["animation"] = {{"name", instance.get_animation()},
                                   {"mode", io::animation_mode_name(int32_t(instance.get_animation_mode()))}};
        } else if (const auto animations = mesh->get_animations(); !animations.empty()) {
            object["animation"] = {{"name", animations.front()}, {"mode", "fixed"}};
        }
        if (const auto& simulator = instance.get_engine_physics_simulator()) object["physics"] = simulator->to_json();
        if (mesh->get_physics_bones_texture()) object["use_physics"] = true;
        return object;
    }

    // Describes the face and, inline, the child entities that show its mesh and its morphing.
    // Those children are then missing from "entities" and from the hierarchy lists.
    json face_tracker(const std::shared_ptr<entity>& owner, components::face_tracker& tracker) {
        json object;
        const auto& face = tracker.get_face_ref();
        json& face_object = object["face"];
        face_object["index"] = face->get_index();
        const auto face_mesh = engine<assets::mesh>(face->get_face_mesh());
        if (face_mesh) face_object["mesh"] = m_serializer.relative(face_mesh->get_file_name());
        std::shared_ptr<entity> child;
        if (face_mesh) {
            // Looks at direct children only and takes the first whose mesh has the same name as
            // the face mesh.
            for (const auto& c : owner->get_children_ref()) {
                auto candidate = std::static_pointer_cast<entity>(c);
                const auto& instance = candidate->get_component<components::mesh_instance>();
                if (instance && instance->get_engine_mesh() &&
                    instance->get_engine_mesh()->get_name() == face_mesh->get_name()) {
                    child = candidate;
                    break;
                }
            }
        }
        if (child) {
            face_object["entity_name"] = child->get_name();
            const auto& instance = child->get_component<components::mesh_instance>();
            for (const auto& sub : face_mesh->get_sub_geometries_ref()) {
                const auto material = instance->get_sub_geometry_material(sub);
                face_object["materials"].push_back(material ? material->get_name() : std::string());
            }
            // Two marks for two purposes: m_written stops a separate entry in "entities", and
            // m_component_held stops write_children from listing the child.
            m_serializer.m_written.insert(child);
            m_serializer.m_component_held.insert(child);
        } else {
            // No child shows the face mesh, so a name is made from the index, "face0" for index 0,
            // and each sub-geometry gets an empty material name to keep the list at full length.
            face_object["entity_name"] = "face" + std::to_string(face->get_index());
            if (face_mesh)
                for (std::size_t i = 0; i < face_mesh->get_sub_geometries_ref().size(); ++i)
                    face_object["materials"].push_back("");
        }
        // Null means that no child has a usable morph, and the key is left out.
        if (auto morph = face_morphing(owner); !morph.is_null()) object["face_morphing"] = std::move(morph);
        return object;
    }

    // Describes the first child with a morph that the asset manager knows, and marks that child as
    // taken over. Children after it are not looked at, so they go through the normal entity path.
    json face_morphing(const std::shared_ptr<entity>& owner) {
        const auto& morphs = m_serializer.m_assets->get_morphs();
        for (const auto& c : owner->get_children_ref()) {
            auto child = std::static_pointer_cast<entity>(c);
            const auto& component = child->get_component<components::face_morphing>();
            if (!component) continue;
            const auto& own_morph = component->get_morphing_ref();
            if (!own_morph) {
                m_serializer.m_logger.warning("entity `%s`: a face morphing without a morph is left out",
                                              child->get_name().c_str());
                continue;
            }
            const auto found = morphs.find(own_morph->get_name());
            // A morph the asset manager does not hold is passed over without a warning, and the
            // search goes on.
            if (found == morphs.end() || !found->second) continue;
            const auto& morph = found->second;
            json object;
            switch (morph->get_morphing_type()) {
            case interfaces::morphing_type::BEAUTY: {
                // The key alone tells the morph type and needs no value; "lips" works the same
                // way.
                object["beauty"] = nullptr;
                if (const auto beauty = component->as_beauty_morphing()) {
                    object["eyes_weight"] = double(beauty->get_eyes_weight());
                    object["nose_weight"] = double(beauty->get_nose_weight());
                    object["face_weight"] = double(beauty->get_face_weight());
                }
                break;
            }
            case interfaces::morphing_type::MESH:
                // The one morph type with a file: a warp mesh that cannot be looked up throws.
                object["mesh"] = mesh_file(morph->get_warp_mesh_ref(), "no mesh for the morph");
                break;
            case interfaces::morphing_type::LIPS:
                object["lips"] = nullptr;
                break;
            default:
                break;
            }
            object["weight"] = double(component->get_weight());
            // Written as a list even for a single layer, unlike the "layer" text of ordinary
            // entities.
            for (const auto& l : child->get_layers()) object["layers"].push_back(l->get_name());
            m_serializer.m_written.insert(child);
            m_serializer.m_component_held.insert(child);
            return object;
        }
        return nullptr;
    }

    nlohmann::json& m_entities;
    scene_json_serializer& m_serializer;
};

namespace {
// Visits each parent before its children and leaves out `start` itself. The same visitor object
// serves the whole walk, and children are visited even when their parent is not serializable.
template <typename Visit>
void for_each_descendant(const std::shared_ptr<entity>& start, Visit&& visit) {
    for (const auto& c : start->get_children_ref()) {
        auto child = std::static_pointer_cast<entity>(c);
        visit(child);
        for_each_descendant(child, visit);
    }
}
} // namespace

std::pair<nlohmann::json, nlohmann::json> scene_json_serializer::write_entities(const std::shared_ptr<scene>& scene) {
    json entities;
    entity_writer writer(entities, *this);
    // The parent-first order matters: a face tracker has to claim its children before the walk
    // reaches them, or they would get entries of their own.
    for_each_descendant(scene->get_root_entity(), writer);
    // Catches entities that sit in a layer but are not attached below the root; those already
    // written are dropped by the writer.
    for (const auto& l : scene->get_layers()) {
        const auto own = std::static_pointer_cast<layer>(l);
        for (const auto& e : own->get_entities_ref()) writer(e);
    }
    // Components are written inside their entities, so the second value is null.
    return {std::move(entities), json()};
}

// Adds one list for each parent that has children to name. With A holding a tracker's face entity,
// and that one holding "hat", A gets no list, but the face entity's name still gets ["hat"].
void scene_json_serializer::write_children(json& hierarchy, const std::shared_ptr<entity>& parent) {
    json list;
    for (const auto& c : parent->get_children_ref()) {
        auto child = std::static_pointer_cast<entity>(c);
        // Leaves out the whole subtree: nothing below a non-serializable entity appears in the
        // hierarchy.
        if (!child->is_serializable()) continue;
        // Only the listing depends on this test; the descent below goes on, so children of a
        // taken-over entity keep their parent.
        if (!m_component_held.count(child)) list.push_back(child->get_name());
        write_children(hierarchy, child);
    }
    if (!list.empty()) hierarchy[parent->get_name()] = std::move(list);
}

// Needs the marks in m_component_held, so it runs after write_entities. Returns null when the root
// has no serializable child, and serialize then writes no "hierarchy".
nlohmann::json scene_json_serializer::write_hierarchy(const std::shared_ptr<scene>& scene) {
    json hierarchy;
    for (const auto& c : scene->get_root_entity()->get_children_ref()) {
        auto child = std::static_pointer_cast<entity>(c);
        if (!child->is_serializable()) continue;
        // The top level is always keyed "root", whatever the root entity's own name is.
        hierarchy["root"].push_back(child->get_name());
        write_children(hierarchy, child);
    }
    return hierarchy;
}

} // namespace vnt
