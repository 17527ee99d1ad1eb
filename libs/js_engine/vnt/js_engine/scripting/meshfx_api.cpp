/*
 * Turns the calls and text commands of legacy mesh-effect scripts into changes on the scene. A
 * command enters through meshfx_msg, which picks a handler by its verb; handlers that address an
 * entity find it by its place in m_legacy_entities and return quietly when it or its mesh instance
 * is not there. Scene changes are made within the call, except animations: anim only fills a slot
 * in m_animation_tasks, and update_animations starts it later. The legacy entities have to be set
 * before commands arrive, because that also sizes the slot table.
 */
#include "vnt/js_engine/scripting/meshfx_api.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cmath>

#include "vnt/scene/interfaces/audio_track.hpp"
#include "vnt/scene/interfaces/media.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/interfaces/morphing.hpp"
#include "vnt/scene/interfaces/video.hpp"
#include "vnt/scene/interfaces/weighted_lut.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/scene/interfaces/segmentation_mask.hpp"
#include "vnt/scene/interfaces/trackers.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/types/bus_events.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::scripting {

namespace {

const logger& meshfx_log() {
    static const logger log("MeshfxAPi");
    return log;
}

// Matched anywhere in a mesh name. The spawn path tests the name the script asked for, the del
// path the name of the mesh itself.
constexpr const char* on_face_marker = "!glfx_FACE";

bool is_on_face(const std::shared_ptr<interfaces::mesh>& mesh) {
    return mesh && mesh->get_name().find(on_face_marker) != std::string::npos;
}

std::shared_ptr<interfaces::mesh_instance> mesh_instance_of(const interfaces::entity& entity) {
    const auto component = entity.get_component(interfaces::component_type::MESH_INSTANCE);
    return component ? component->as_mesh_instance() : nullptr;
}

// Called before a new mesh instance is added, so that the old one does not stay beside it. Without
// an instance it does nothing.
void remove_mesh_instance(interfaces::entity& entity) {
    if (const auto component = entity.get_component(interfaces::component_type::MESH_INSTANCE))
        entity.remove_component(component);
}

bool tree_holds_name(const std::shared_ptr<interfaces::entity>& entity, const std::string& name) {
    if (entity->get_name() == name) return true;
    for (const auto& child : entity->get_children())
        if (tree_holds_name(child, name)) return true;
    return false;
}

// Depth first, the entity itself before its children, so a tracker on a parent wins over one
// further down.
std::shared_ptr<interfaces::entity> first_face_tracker(const std::shared_ptr<interfaces::entity>& entity) {
    if (entity->has_component(interfaces::component_type::FACE_TRACKER)) return entity;
    for (const auto& child : entity->get_children())
        if (auto found = first_face_tracker(child)) return found;
    return nullptr;
}

// Null for an unknown name and for an image of another type; the type is tested before the
// conversion.
std::shared_ptr<interfaces::video> find_video(interfaces::asset_manager& assets, const std::string& name) {
    const auto image = assets.find_image(name);
    if (!image || image->get_image_type() != interfaces::image_type::VIDEO) return nullptr;
    return image->as_video();
}

std::shared_ptr<interfaces::media> sound_media(interfaces::asset_manager& assets, const std::string& name) {
    const auto track = assets.find_audio_track(name);
    return track ? track->as_media() : nullptr;
}

// Decimal floats separated by white space, read from the start until the first that does not read.
int read_floats(const std::string& text, float* out, int count) {
    // Any count other than 4 reads three floats. The result is the number of floats converted, so
    // callers that need them all compare it with the count: "1 2" read for three gives 2 and
    // leaves the third value as it was.
    if (count == 4) return std::sscanf(text.c_str(), "%f %f %f %f", &out[0], &out[1], &out[2], &out[3]);
    return std::sscanf(text.c_str(), "%f %f %f", &out[0], &out[1], &out[2]);
}

// Scripts send fractions as whole hundredths: 50 becomes 0.5 and 150 becomes 1.5.
float scaled(int64_t b) { return static_cast<float>(static_cast<double>(b)) / 100.f; }

// Every entity under the root (not the root itself), each child followed by its descendants.
void visit_below(const std::shared_ptr<interfaces::entity>& entity,
                 const std::function<void(interfaces::entity&)>& visit) {
    for (const auto& child : entity->get_children()) {
        visit(*child);
        visit_below(child, visit);
    }
}

std::shared_ptr<interfaces::face_morphing> face_morphing_of(const interfaces::entity& entity) {
    const auto component = entity.get_component(interfaces::component_type::FACE_MORPHING);
    return component ? component->as_face_morphing() : nullptr;
}

// The outcome of a video file load is not reported to scripts.
class video_loading_result_listener_impl : public interfaces::video_loading_result_listener {
public:
    void on_video_loaded(bool) override {}
};

} // namespace

meshfx_api::meshfx_api(vnt::scene& scene) : m_scene(scene) {
    // The lambda holds this object's address and reads the field when asked, so a query sees the
    // latest value. A copied or moved object would carry a lambda that still points at the old
    // one.
    m_named_states["has_glasses"] = [this] { return glasses; };
}

void meshfx_api::set_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities) {
    m_legacy_entities = entities;
    // One row of four slots for each entity, under the same position. Rows that remain keep their
    // tasks when the list is set again; added rows start idle.
    m_animation_tasks.resize(entities.size());
}

void meshfx_api::set_on_face_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
                                   const std::vector<std::shared_ptr<interfaces::entity>>& entities) {
    // The lists are paired by position: material i goes onto entity i when an on-face mesh is
    // spawned.
    m_on_face_materials = materials;
    m_on_face_entities = entities;
}

void meshfx_api::set_sampler_indices(const std::unordered_map<std::string, std::map<int32_t, std::string>>& indices) {
    m_sampler_indices = indices;
}

void meshfx_api::set_effect_path(const std::string& path) { m_effect_path = path; }

int64_t meshfx_api::drawing_area_width() const { return m_scene.get_render_engine()->get_fx_size().width; }
int64_t meshfx_api::drawing_area_height() const { return m_scene.get_render_engine()->get_fx_size().height; }
int64_t meshfx_api::visible_area_width() const { return m_scene.get_render_engine()->get_surface_size().width; }
int64_t meshfx_api::visible_area_height() const { return m_scene.get_render_engine()->get_surface_size().height; }

void meshfx_api::play_sound(const std::string& name, bool loop, float unused) {
    // Passes 0 for both ends of the range; the last argument has no effect.
    play_sound_range(name, 0.f, 0.f, loop, unused);
}

// Exceptions from finding, loading or playing the track are caught and logged here, so a sound
// that fails does not raise an error in the calling script.
void meshfx_api::play_sound_range(const std::string& name, float start, float end, bool loop, float) {
    std::string error;
    try {
        const auto assets = m_scene.get_asset_manager();
        if (const auto track = assets->find_audio_track(name)) {
            const auto media = track->as_media();
            media->set_start_position(start);
            media->set_end_position(end);
            media->set_looped(loop);
            media->play();
        } else {
            // A new track: its start applies from the next call on.
            const auto made = assets->create_audio_track(name);
            // The track's name is also what it loads from. Later calls with this name find the
            // track and take the branch above.
            made->load(name);
            const auto media = made->as_media();
            media->set_end_position(end);
            media->set_looped(loop);
            media->play();
        }
    } catch (const std::exception& e) {
        error = std::string("Failed to play audio: ") + e.what();
    } catch (...) {
        error = "Failed to play audio: unknown error";
    }
    if (!error.empty()) meshfx_log().error("%s", error.c_str());
}

void meshfx_api::stop_sound(const std::string& name) {
    if (const auto media = sound_media(*m_scene.get_asset_manager(), name)) media->stop();
}

void meshfx_api::pause_sound(const std::string& name) {
    if (const auto media = sound_media(*m_scene.get_asset_manager(), name)) media->pause();
}

void meshfx_api::set_sound_volume(const std::string& name, float volume) {
    if (const auto track = m_scene.get_asset_manager()->find_audio_track(name)) track->set_volume(volume);
}

void meshfx_api::play_video(const std::string& name, bool loop) { play_video_range(name, 0.f, 0.f, loop); }

void meshfx_api::play_video_range(const std::string& name, float start, float end, bool loop) {
    // An end within 0.0001 of zero is replaced by -1, which covers play_video with its range of 0
    // to 0. The sound path passes its end on unchanged.
    if (std::abs(static_cast<double>(end)) <= 0.0001) end = -1.f;
    const auto video = find_video(*m_scene.get_asset_manager(), name);
    if (!video) return;
    const auto media = video->as_media();
    media->set_start_position(start);
    media->set_end_position(end);
    media->set_looped(loop);
    media->play();
}

void meshfx_api::pause_video(const std::string& name) {
    if (const auto video = find_video(*m_scene.get_asset_manager(), name)) video->as_media()->pause();
}

void meshfx_api::stop_video(const std::string& name) {
    if (const auto video = find_video(*m_scene.get_asset_manager(), name)) video->as_media()->stop();
}

void meshfx_api::set_video_file(const std::string& name, const std::string& path) {
    // Replaces the source of an existing video image; a name that is unknown or not a video is
    // ignored.
    if (const auto video = find_video(*m_scene.get_asset_manager(), name))
        video->load(path, std::make_shared<video_loading_result_listener_impl>());
}

void meshfx_api::effect_event(const std::string& name, const std::unordered_map<std::string, std::string>& params) {
    m_scene.get_event_manager().add_event(std::make_shared<vnt::effect_event>(name, params));
}

void meshfx_api::set_recognizer_features(const std::vector<std::string>& names) {
    // The names are the complete set of wanted masks, not an addition: each mask found is switched
    // on or off, so an empty list switches all of them off.
    for (const auto& [name, image] : m_scene.get_engine_asset_manager()->get_images()) {
        if (!image || image->get_image_type() != interfaces::image_type::SEGM_MASK) continue;
        const auto mask = image->as_segmentation_mask();
        if (!mask) continue;
        bool listed = false;
        for (const auto& wanted : names) listed = listed || wanted == image->get_name();
        mask->set_active(listed);
    }
}

// The text goes in as an argument, not as the format, so percent signs in it are printed as they
// are.
void meshfx_api::print(const std::string& text) { meshfx_log().info("%s", text.c_str()); }

double meshfx_api::get_current_time_ns() const {
    // A steady clock has no fixed relation to the calendar, so only differences between two calls
    // mean something. As a double the count is exact up to 2^53 ns, about 104 days; beyond that it
    // is rounded.
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

interfaces::mat4x4 meshfx_api::get_model_view() const {
    interfaces::mat4x4 out;
    // The diagonal is set first because this matrix is also the answer when there is no root, no
    // face tracker below it or no transformation on the tracked entity.
    out.m11 = out.m22 = out.m33 = out.m44 = 1.f;
    const auto root = m_scene.get_root();
    const auto tracked = root ? first_face_tracker(root) : nullptr;
    if (!tracked) return out;
    const auto component = tracked->get_component(interfaces::component_type::TRANSFORMATION);
    const auto* transform = dynamic_cast<const components::transformation*>(component.get());
    if (!transform) return out;
    const glm::mat4& m = transform->get_world_matrix();
    // Fills the matrix as 16 floats in a row starting at m11, one column after the other: column
    // 1, row 2 lands in cell 6. This depends on the member order of mat4x4.
    float* cells = &out.m11;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) cells[column * 4 + row] = m[column][row];
    return out;
}

bool meshfx_api::get_named_state(const std::string& name) {
    const auto it = m_named_states.find(name);
    if (it == m_named_states.end()) throw std::bad_function_call();
    return it->second();
}

std::shared_ptr<interfaces::entity> meshfx_api::legacy_entity(int64_t position) const {
    // Going through unsigned types makes the cut to 32 bits well defined: 4294967296 addresses
    // entity 0, while -1 becomes 4294967295 and fails the range test below.
    const auto index = static_cast<uint32_t>(static_cast<uint64_t>(position));
    return index < m_legacy_entities.size() ? m_legacy_entities[index] : nullptr;
}

// For most verbs a is the legacy entity's position, while b and text depend on the verb.
// shaderVec4 ignores a and takes its position from b; wlut uses a as the number in a sampler name.
// An unknown verb is logged and changes nothing.
void meshfx_api::meshfx_msg(const std::string& verb, int64_t a, int64_t b, const std::string& text) {
    if (verb == "spawn") return spawn(a, text);
    if (verb == "del") return del(a);
    if (verb == "animOnce") return anim(a, b, text, static_cast<int32_t>(interfaces::animation_mode::once));
    if (verb == "animLoop") return anim(a, b, text, static_cast<int32_t>(interfaces::animation_mode::loop));
    if (verb == "animOnceRev") return anim(a, b, text, static_cast<int32_t>(interfaces::animation_mode::once_reversed));
    if (verb == "tex") return tex(a, b, text);
    if (verb == "shaderVec4") return shader_vec4(b, text);
    if (verb == "dynImass") {
        // The mass value is used as sent, unlike damping, constraint and the weights below, which
        // go through scaled.
        if (const auto physics = find_physics_simulator(a))
            physics->set_inv_mass(text, static_cast<float>(static_cast<double>(b)));
        return;
    }
    if (verb == "dynGravity") {
        float v[3] = {0.f, 0.f, 0.f};
        // All three numbers must read, otherwise the gravity stays as it was.
        if (read_floats(text, v, 3) != 3) return;
        if (const auto physics = find_physics_simulator(a)) physics->set_gravity({v[0], v[1], v[2]});
        return;
    }
    if (verb == "dynDamping") {
        if (const auto physics = find_physics_simulator(a)) physics->set_damping(scaled(b));
        return;
    }
    if (verb == "dynSphere") {
        float v[4] = {0.f, 0.f, 0.f, 0.f};
        // Needs four numbers: the first three travel as a vector and the fourth on its own. The
        // low 32 bits of b, taken as signed, pick the collider.
        if (read_floats(text, v, 4) != 4) return;
        if (const auto physics = find_physics_simulator(a))
            physics->set_sphere_collider(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(b))),
                                         {v[0], v[1], v[2]}, v[3]);
        return;
    }
    if (verb == "dynConstraint") {
        const auto physics = find_physics_simulator(a);
        // Splits the text at its first space. "a  b" gives "a" and "b", since a run of spaces
        // counts as one break; "a " gives "a" and an empty second name. Text without a space is
        // dropped.
        const auto space = text.find(' ');
        if (!physics || space == std::string::npos) return;
        const auto second = text.find_first_not_of(' ', space);
        physics->set_constraint(text.substr(0, space), second == std::string::npos ? "" : text.substr(second),
                                scaled(b));
        return;
    }
    if (verb == "warp") return warp(a, scaled(b));
    if (verb == "beautyMorph") return beauty_morph(a, scaled(b), text);
    if (verb == "wlut") return wlut(a, scaled(b), text);
    meshfx_log().error("unknow meshfxMsg: %s", verb.c_str());
}

void meshfx_api::tex(int64_t a, int64_t index, const std::string& image_name) {
    const auto image = m_scene.get_asset_manager()->find_image(image_name);
    const auto entity = legacy_entity(a);
    // The addressed entity needs a mesh instance of its own; without one its children are not
    // tried either.
    if (!image || !entity || !mesh_instance_of(*entity)) return;
    const auto legacy_index = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(index)));
    auto bind = [&](const interfaces::entity& target) {
        const auto instance = mesh_instance_of(target);
        const auto mesh = instance ? instance->get_mesh() : nullptr;
        if (!mesh) return;
        for (const auto& sub_geometry : mesh->get_sub_geometries()) {
            const auto material = instance->get_sub_geometry_material(sub_geometry);
            if (!material) continue;
            // Two lookups lead to the sampler: the material's name selects a table, and the
            // script's index selects the sampler name in it. Materials without a table or without
            // that index are left alone.
            const auto samplers = m_sampler_indices.find(material->get_name());
            if (samplers == m_sampler_indices.end()) continue;
            const auto sampler = samplers->second.find(legacy_index);
            if (sampler != samplers->second.end()) material->add_image(sampler->second, image);
        }
    };
    bind(*entity);
    // Goes one level down and no further, which reaches the on-face entities that spawn hangs
    // under the entity.
    for (const auto& child : entity->get_children()) bind(*child);
}

void meshfx_api::shader_vec4(int64_t position, const std::string& text) {
    const auto& lists = m_scene.get_global_params();
    const auto found = lists.find("glfx_GLOBALS");
    if (found == lists.end() || !found->second) return;
    const auto parameters = found->second->get_parameters();
    // The position counts within the parameters of the glfx_GLOBALS list and is cut to 32 bits
    // like an entity position.
    const auto index = static_cast<uint32_t>(static_cast<uint64_t>(position));
    if (index >= parameters.size()) return;
    float v[4] = {0.f, 0.f, 0.f, 0.f};
    // Numbers that do not read stay 0, so "1 2" stores (1, 2, 0, 0). Physics vectors are stricter
    // and need the full count.
    read_floats(text, v, 4);
    parameters[index]->set_vector4({v[0], v[1], v[2], v[3]});
}

// Null when the position is out of range, the entity has no mesh instance or the instance has no
// simulator; each physics verb then does nothing.
std::shared_ptr<interfaces::physics_simulator> meshfx_api::find_physics_simulator(int64_t a) const {
    const auto entity = legacy_entity(a);
    const auto instance = entity ? mesh_instance_of(*entity) : nullptr;
    return instance ? instance->get_physics_simulator() : nullptr;
}

std::shared_ptr<interfaces::mesh> meshfx_api::entity_mesh(int64_t a) const {
    const auto entity = legacy_entity(a);
    const auto instance = entity ? mesh_instance_of(*entity) : nullptr;
    return instance ? instance->get_mesh() : nullptr;
}

void meshfx_api::warp(int64_t a, float weight) {
    const auto mesh = entity_mesh(a);
    if (!mesh) return;
    // The entity's mesh becomes the warp mesh of each MESH morphing below the root, and all of
    // them get the same weight.
    visit_below(m_scene.get_root(), [&](interfaces::entity& entity) {
        const auto component = face_morphing_of(entity);
        const auto morphing = component ? component->get_morphing() : nullptr;
        if (!morphing || morphing->get_morphing_type() != interfaces::morphing_type::MESH) return;
        morphing->set_warp_mesh(mesh);
        component->set_weight(weight);
    });
}

void meshfx_api::beauty_morph(int64_t a, float weight, const std::string& part) {
    // The addressed entity must currently have a mesh for the weight to be applied, although the
    // weight goes to the BEAUTY morphings in the scene and not to that entity.
    if (!entity_mesh(a)) return;
    visit_below(m_scene.get_root(), [&](interfaces::entity& entity) {
        const auto component = face_morphing_of(entity);
        const auto morphing = component ? component->get_morphing() : nullptr;
        if (!morphing || morphing->get_morphing_type() != interfaces::morphing_type::BEAUTY) return;
        const auto beauty = component->as_beauty_morphing();
        if (!beauty) return;
        // One call sets one part; a part name other than these three changes nothing.
        if (part == "nose")
            beauty->set_nose_weight(weight);
        else if (part == "eyes")
            beauty->set_eyes_weight(weight);
        else if (part == "face")
            beauty->set_face_weight(weight);
    });
}

void meshfx_api::wlut(int64_t n, float weight, const std::string& file) {
    // Images are looked up by bare file name, so "luts/warm.png" searches for "warm.png".
    const std::string name = path_to_utf8(utf8_to_path(file).filename());
    const auto image = m_scene.get_asset_manager()->find_image(name);
    if (!image) {
        meshfx_log().error("Cannot find lut image glfx_WLUT%lli", static_cast<long long>(n));
        return;
    }
    const auto table = image->get_image_type() == interfaces::image_type::LUT ? image->as_weighted_lut() : nullptr;
    if (!table) {
        meshfx_log().error("Image %s is not weighted_lut.", file.c_str());
        return;
    }
    // Set on the table itself, so the weight changes even if no material below uses the sampler.
    table->set_weight(weight);
    meshfx_log().info("%s updated. New weight %f. New file %s", image->get_name().c_str(), static_cast<double>(weight),
                      file.c_str());
    // The number becomes part of the sampler name: 3 gives "glfx_WLUT3". Each material below the
    // root that has a sampler of this name receives the image.
    const std::string sampler = "glfx_WLUT" + std::to_string(n);
    visit_below(m_scene.get_root(), [&](interfaces::entity& entity) {
        const auto instance = mesh_instance_of(entity);
        const auto mesh = instance ? instance->get_mesh() : nullptr;
        if (!mesh) return;
        for (const auto& sub_geometry : mesh->get_sub_geometries()) {
            const auto material = instance->get_sub_geometry_material(sub_geometry);
            if (!material) continue;
            const auto samplers = material->get_samplers();
            if (std::find(samplers.begin(), samplers.end(), sampler) == samplers.end()) continue;
            material->add_image(sampler, image);
            meshfx_log().info("%s sampler updated. glfx_WLUT%lld", material->get_name().c_str(),
                              static_cast<long long>(n));
        }
    });
}

void meshfx_api::meshfx_reset() {
    // Clears each entity through del, which leaves the list itself and the animation slots in
    // place, so positions stay valid for later spawns.
    for (std::size_t i = 0; i < m_legacy_entities.size(); ++i) del(static_cast<int64_t>(i));
}

void meshfx_api::spawn(int64_t a, const std::string& mesh_name) {
    const auto entity = legacy_entity(a);
    if (!entity) return;
    const auto assets = m_scene.get_asset_manager();
    const auto mesh = assets->find_mesh(mesh_name);
    // Nothing has been touched up to here, so an unknown mesh name leaves the entity with what it
    // had.
    if (!mesh) return;
    const auto instance = interfaces::mesh_instance::create();
    instance->set_mesh(mesh);
    // Materials are matched by name: sub-geometry "retouch" takes "shaders/retouch" if that
    // exists, and otherwise gets no material here.
    for (const auto& sub_geometry : mesh->get_sub_geometries())
        if (const auto material = assets->find_material("shaders/" + sub_geometry))
            instance->set_sub_geometry_material(sub_geometry, material);
    if (mesh_name.find(on_face_marker) != std::string::npos) {
        const auto root = m_scene.get_root();
        // Only the first on-face spawn looks for these entities under the root. The flag is not
        // reset, so later spawns skip the search.
        if (!m_on_face_detached) {
            m_on_face_detached = true;
            for (const auto& on_face : m_on_face_entities)
                if (tree_holds_name(root, on_face->get_name())) root->remove_child(on_face);
        }
        // Drops the children of an earlier spawn, so the same on-face entities are not added a
        // second time below.
        entity->clear_children();
        // The two lists have the same length by construction; never walk past the shorter.
        const std::size_t count = std::min(m_on_face_materials.size(), m_on_face_entities.size());
        // Each on-face entity gets its own instance of the one mesh, differing in the material of
        // its "retouch" part. Entities are active again here because del switches them off.
        for (std::size_t i = 0; i < count; ++i) {
            const auto face_instance = interfaces::mesh_instance::create();
            face_instance->set_visible(true);
            face_instance->set_mesh(mesh);
            face_instance->set_sub_geometry_material("retouch", m_on_face_materials[i]);
            const auto& on_face = m_on_face_entities[i];
            on_face->set_active(true);
            remove_mesh_instance(*on_face);
            on_face->add_component(face_instance->as_component());
            entity->add_child(on_face);
        }
    }
    entity->set_active(true);
    remove_mesh_instance(*entity);
    instance->set_visible(true);
    entity->add_component(instance->as_component());
    const auto animations = mesh->get_animations();
    // Queues the mesh's first animation in slot 0, replacing what was there. It must follow
    // add_component, since anim ignores an entity without a mesh instance.
    if (!animations.empty()) anim(a, 0, animations.front(), static_cast<int32_t>(interfaces::animation_mode::fixed));
}

void meshfx_api::del(int64_t a) {
    const auto entity = legacy_entity(a);
    if (!entity) return;
    entity->set_active(false);
    entity->clear_children();
    // Keeps the instance alive past its removal, because its mesh is still needed to decide
    // whether the on-face entities go too.
    const auto instance = mesh_instance_of(*entity);
    if (!instance) return;
    remove_mesh_instance(*entity);
    if (!is_on_face(instance->get_mesh())) return;
    // Takes in the whole on-face list, as an on-face spawn spreads the mesh over all paired
    // entities and not just the addressed one.
    for (const auto& on_face : m_on_face_entities) {
        on_face->set_active(false);
        remove_mesh_instance(*on_face);
    }
}

void meshfx_api::anim(int64_t a, int64_t slot, const std::string& name, int32_t mode) {
    const auto entity = legacy_entity(a);
    if (!entity || !mesh_instance_of(*entity)) return;
    const auto index = static_cast<uint32_t>(static_cast<uint64_t>(slot));
    // Slots run from 0 to 3; the cut to unsigned also turns a negative slot such as -1 into a
    // large number that fails here.
    if (index > 3) return;
    // In range here: legacy_entity has checked the same 32 bits against the entity list, and the
    // slot table has one row for each entity.
    const auto position = static_cast<uint32_t>(static_cast<uint64_t>(a));
    // Overwrites the slot, its active mark included. A slot that was playing alone is therefore
    // restarted by the next update without waiting for its end.
    m_animation_tasks[position][index] = {name, mode, true, false};
}

void meshfx_api::play_anim(interfaces::mesh_instance& instance, animation_task& task) {
    instance.animation_change(task.name, static_cast<interfaces::animation_mode>(task.mode));
    instance.animation_play();
    // The task moves from queued to active, so the next update does not start it again.
    task.queued = false;
    task.active = true;
}

void meshfx_api::update_animations() {
    for (std::size_t i = 0; i < m_animation_tasks.size() && i < m_legacy_entities.size(); ++i) {
        auto& slots = m_animation_tasks[i];
        int current = -1;
        int active = -1;
        // Takes the lowest queued and the lowest active slot. With slots 1 and 2 queued and none
        // active, this call starts 1; later calls find 2 queued and 1 active and hold 2 back until
        // the instance reports its animation finished.
        for (int s = 0; s < 4; ++s) {
            if (current < 0 && slots[s].queued) current = s;
            if (active < 0 && slots[s].active) active = s;
        }
        if (current < 0) continue;
        const auto instance = mesh_instance_of(*m_legacy_entities[i]);
        // Without a mesh instance nothing can be playing, so the active marks go. Queued slots
        // stay and can start once the entity has an instance again.
        if (!instance) {
            for (auto& slot : slots) slot.active = false;
            continue;
        }
        if (active < 0 || current == active) {
            play_anim(*instance, slots[current]);
        } else if (instance->is_animation_finished()) {
            // Clears the finished slot before the next starts, otherwise it would still be found
            // as active in later calls.
            slots[active].active = false;
            play_anim(*instance, slots[current]);
        }
    }
}

} // namespace vnt::scripting
