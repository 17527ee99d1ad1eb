#include "vnt/js_engine/scripting/meshfx_api.hpp"

#include <chrono>
#include <cmath>

#include "vnt/scene/interfaces/audio_track.hpp"
#include "vnt/scene/interfaces/media.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/interfaces/video.hpp"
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

constexpr const char* on_face_marker = "!glfx_FACE";

bool is_on_face(const std::shared_ptr<interfaces::mesh>& mesh) {
    return mesh && mesh->get_name().find(on_face_marker) != std::string::npos;
}

std::shared_ptr<interfaces::mesh_instance> mesh_instance_of(const interfaces::entity& entity) {
    const auto component = entity.get_component(interfaces::component_type::MESH_INSTANCE);
    return component ? component->as_mesh_instance() : nullptr;
}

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

std::shared_ptr<interfaces::entity> first_face_tracker(const std::shared_ptr<interfaces::entity>& entity) {
    if (entity->has_component(interfaces::component_type::FACE_TRACKER)) return entity;
    for (const auto& child : entity->get_children())
        if (auto found = first_face_tracker(child)) return found;
    return nullptr;
}

std::shared_ptr<interfaces::video> find_video(interfaces::asset_manager& assets, const std::string& name) {
    const auto image = assets.find_image(name);
    if (!image || image->get_image_type() != interfaces::image_type::VIDEO) return nullptr;
    return std::dynamic_pointer_cast<interfaces::video>(image);
}

std::shared_ptr<interfaces::media> sound_media(interfaces::asset_manager& assets, const std::string& name) {
    const auto track = assets.find_audio_track(name);
    return track ? track->as_media() : nullptr;
}

// The outcome of a video file load is not reported to scripts.
class video_loading_result_listener_impl : public interfaces::video_loading_result_listener {
public:
    void on_video_loaded(bool) override {}
};

} // namespace

meshfx_api::meshfx_api(vnt::scene& scene) : m_scene(scene) {
    m_named_states["has_glasses"] = [this] { return glasses; };
}

void meshfx_api::set_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities) {
    m_legacy_entities = entities;
    m_animation_tasks.resize(entities.size());
}

void meshfx_api::set_on_face_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
                                   const std::vector<std::shared_ptr<interfaces::entity>>& entities) {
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
    play_sound_range(name, 0.f, 0.f, loop, unused);
}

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
    if (const auto video = find_video(*m_scene.get_asset_manager(), name))
        video->load(path, std::make_shared<video_loading_result_listener_impl>());
}

void meshfx_api::effect_event(const std::string& name, const std::unordered_map<std::string, std::string>& params) {
    m_scene.get_event_manager().add_event(std::make_shared<vnt::effect_event>(name, params));
}

void meshfx_api::set_recognizer_features(const std::vector<std::string>& names) {
    for (const auto& [name, image] : m_scene.get_engine_asset_manager()->get_images()) {
        if (!image || image->get_image_type() != interfaces::image_type::SEGM_MASK) continue;
        auto mask = std::dynamic_pointer_cast<interfaces::segmentation_mask>(image);
        if (!mask) continue;
        bool listed = false;
        for (const auto& wanted : names) listed = listed || wanted == image->get_name();
        mask->set_active(listed);
    }
}

void meshfx_api::print(const std::string& text) { meshfx_log().info("%s", text.c_str()); }

double meshfx_api::get_current_time_ns() const {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

interfaces::mat4x4 meshfx_api::get_model_view() const {
    interfaces::mat4x4 out;
    out.m11 = out.m22 = out.m33 = out.m44 = 1.f;
    const auto root = m_scene.get_root();
    const auto tracked = root ? first_face_tracker(root) : nullptr;
    if (!tracked) return out;
    const auto component = tracked->get_component(interfaces::component_type::TRANSFORMATION);
    const auto* transform = dynamic_cast<const components::transformation*>(component.get());
    if (!transform) return out;
    const glm::mat4& m = transform->get_world_matrix();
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
    const auto index = static_cast<uint32_t>(static_cast<uint64_t>(position));
    return index < m_legacy_entities.size() ? m_legacy_entities[index] : nullptr;
}

void meshfx_api::meshfx_msg(const std::string& verb, int64_t a, int64_t b, const std::string& text) {
    if (verb == "spawn") return spawn(a, text);
    if (verb == "del") return del(a);
    if (verb == "animOnce") return anim(a, b, text, static_cast<int32_t>(interfaces::animation_mode::once));
    if (verb == "animLoop") return anim(a, b, text, static_cast<int32_t>(interfaces::animation_mode::loop));
    if (verb == "animOnceRev") return anim(a, b, text, static_cast<int32_t>(interfaces::animation_mode::once_reversed));
    for (const char* later : {"tex", "shaderVec4", "dynImass", "dynGravity", "dynDamping", "dynSphere", "dynConstraint",
                              "warp", "beautyMorph", "wlut"})
        if (verb == later) VNT_THROW("meshfxMsg \"" + verb + "\" is not available in this engine build");
    meshfx_log().error("unknow meshfxMsg: %s", verb.c_str());
}

void meshfx_api::meshfx_reset() {
    for (std::size_t i = 0; i < m_legacy_entities.size(); ++i) del(static_cast<int64_t>(i));
}

void meshfx_api::spawn(int64_t a, const std::string& mesh_name) {
    const auto entity = legacy_entity(a);
    if (!entity) return;
    const auto assets = m_scene.get_asset_manager();
    const auto mesh = assets->find_mesh(mesh_name);
    if (!mesh) return;
    const auto instance = interfaces::mesh_instance::create();
    instance->set_mesh(mesh);
    for (const auto& sub_geometry : mesh->get_sub_geometries())
        if (const auto material = assets->find_material("shaders/" + sub_geometry))
            instance->set_sub_geometry_material(sub_geometry, material);
    if (mesh_name.find(on_face_marker) != std::string::npos) {
        const auto root = m_scene.get_root();
        if (!m_on_face_detached) {
            m_on_face_detached = true;
            for (const auto& on_face : m_on_face_entities)
                if (tree_holds_name(root, on_face->get_name())) root->remove_child(on_face);
        }
        entity->clear_children();
        // The two lists have the same length by construction; never walk past the shorter.
        const std::size_t count = std::min(m_on_face_materials.size(), m_on_face_entities.size());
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
    if (!animations.empty()) anim(a, 0, animations.front(), static_cast<int32_t>(interfaces::animation_mode::fixed));
}

void meshfx_api::del(int64_t a) {
    const auto entity = legacy_entity(a);
    if (!entity) return;
    entity->set_active(false);
    entity->clear_children();
    const auto instance = mesh_instance_of(*entity);
    if (!instance) return;
    remove_mesh_instance(*entity);
    if (!is_on_face(instance->get_mesh())) return;
    for (const auto& on_face : m_on_face_entities) {
        on_face->set_active(false);
        remove_mesh_instance(*on_face);
    }
}

void meshfx_api::anim(int64_t a, int64_t slot, const std::string& name, int32_t mode) {
    const auto entity = legacy_entity(a);
    if (!entity || !mesh_instance_of(*entity)) return;
    const auto index = static_cast<uint32_t>(static_cast<uint64_t>(slot));
    if (index > 3) return;
    const auto position = static_cast<uint32_t>(static_cast<uint64_t>(a));
    m_animation_tasks[position][index] = {name, mode, true, false};
}

void meshfx_api::play_anim(interfaces::mesh_instance& instance, animation_task& task) {
    instance.animation_change(task.name, static_cast<interfaces::animation_mode>(task.mode));
    instance.animation_play();
    task.queued = false;
    task.active = true;
}

void meshfx_api::update_animations() {
    for (std::size_t i = 0; i < m_animation_tasks.size() && i < m_legacy_entities.size(); ++i) {
        auto& slots = m_animation_tasks[i];
        int current = -1;
        int active = -1;
        for (int s = 0; s < 4; ++s) {
            if (current < 0 && slots[s].queued) current = s;
            if (active < 0 && slots[s].active) active = s;
        }
        if (current < 0) continue;
        const auto instance = mesh_instance_of(*m_legacy_entities[i]);
        if (!instance) {
            for (auto& slot : slots) slot.active = false;
            continue;
        }
        if (active < 0 || current == active) {
            play_anim(*instance, slots[current]);
        } else if (instance->is_animation_finished()) {
            slots[active].active = false;
            play_anim(*instance, slots[current]);
        }
    }
}

} // namespace vnt::scripting
