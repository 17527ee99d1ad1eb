#pragma once
// The object legacy mesh-effect scripts talk to (`vnt.meshfxApi`, class "MeshfxApi"): face-state
// queries the binding refreshes every frame, drawing and visible sizes, time, the face transform,
// the device rotation, the engine log, effect events to the host, segmentation-mask switches, and
// the text commands of "meshfxMsg" on the legacy entities with their animation slots.
//
// Entities are addressed by their position in the legacy entity list (the low 32 bits of the
// number); positions and slots out of range do nothing. The binding owns the object; the scene
// outlives it. Used on the thread that runs the effect's scripts, without a lock.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vnt/scene/interfaces/entity.hpp"
#include "vnt/scene/interfaces/material.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/interfaces/records.hpp"

namespace vnt {
class scene;
}

namespace vnt::scripting {

class meshfx_api {
public:
    struct animation_task {
        std::string name;
        int32_t mode = 0; // the scene's animation mode numbers
        bool queued = false;
        bool active = false;
    };

    explicit meshfx_api(vnt::scene& scene);

    void set_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities);
    void set_on_face_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
                           const std::vector<std::shared_ptr<interfaces::entity>>& entities);
    void set_sampler_indices(const std::unordered_map<std::string, std::map<int32_t, std::string>>& indices);
    void set_effect_path(const std::string& path);

    int64_t drawing_area_width() const;
    int64_t drawing_area_height() const;
    int64_t visible_area_width() const;
    int64_t visible_area_height() const;
    // Sounds (audio tracks, made and loaded on first play) and videos (configured video images).
    void play_sound(const std::string& name, bool loop, float unused);
    void play_sound_range(const std::string& name, float start, float end, bool loop, float unused);
    void stop_sound(const std::string& name);
    void pause_sound(const std::string& name);
    void set_sound_volume(const std::string& name, float volume);
    void play_video(const std::string& name, bool loop);
    void play_video_range(const std::string& name, float start, float end, bool loop);
    void pause_video(const std::string& name);
    void stop_video(const std::string& name);
    void set_video_file(const std::string& name, const std::string& path);
    void effect_event(const std::string& name, const std::unordered_map<std::string, std::string>& params);
    void set_recognizer_features(const std::vector<std::string>& names);
    void meshfx_msg(const std::string& verb, int64_t a, int64_t b, const std::string& text);
    void meshfx_reset();
    void print(const std::string& text);
    double get_current_time_ns() const;
    bool is_mouth_open() const { return mouth_open; }
    bool is_smile() const { return smile; }
    bool is_brows_up() const { return brows_up; }
    bool is_brows_down() const { return brows_down; }
    std::pair<bool, bool> get_eyes_status() const { return {left_eye_open, right_eye_open}; }
    interfaces::mat4x4 get_model_view() const;
    // The named state's value; an unknown name is std::bad_function_call (nothing is added).
    bool get_named_state(const std::string& name);
    bool is_mirrored() const { return mirrored; }
    std::vector<float> get_rotation_vector() const { return {rotation[0], rotation[1], rotation[2], rotation[3]}; }

    // Starts queued animation slots (once per frame, after the face states were copied in).
    void update_animations();

    // Written by the binding every frame.
    bool mouth_open = false;
    bool smile = false;
    bool brows_up = false;
    bool brows_down = false;
    bool glasses = false;
    bool left_eye_open = false;
    bool right_eye_open = false;
    bool mirrored = false;
    std::array<float, 4> rotation{1.f, 0.f, 0.f, 0.f};

    const std::vector<std::array<animation_task, 4>>& get_animation_tasks() const { return m_animation_tasks; }

private:
    std::shared_ptr<interfaces::entity> legacy_entity(int64_t position) const;
    void spawn(int64_t a, const std::string& mesh_name);
    void del(int64_t a);
    void anim(int64_t a, int64_t slot, const std::string& name, int32_t mode);
    void play_anim(interfaces::mesh_instance& instance, animation_task& task);
    void tex(int64_t a, int64_t index, const std::string& image_name);
    void shader_vec4(int64_t position, const std::string& text);
    std::shared_ptr<interfaces::physics_simulator> find_physics_simulator(int64_t a) const;
    // The mesh of the addressed entity's mesh instance, or null.
    std::shared_ptr<interfaces::mesh> entity_mesh(int64_t a) const;
    void warp(int64_t a, float weight);
    void beauty_morph(int64_t a, float weight, const std::string& part);
    void wlut(int64_t n, float weight, const std::string& file);

    std::vector<std::shared_ptr<interfaces::entity>> m_legacy_entities;
    std::vector<std::shared_ptr<interfaces::material>> m_on_face_materials;
    std::vector<std::shared_ptr<interfaces::entity>> m_on_face_entities;
    std::vector<std::array<animation_task, 4>> m_animation_tasks;
    std::unordered_map<std::string, std::map<int32_t, std::string>> m_sampler_indices;
    std::unordered_map<std::string, std::function<bool()>> m_named_states;
    vnt::scene& m_scene;
    std::string m_effect_path;
    bool m_on_face_detached = false;
};

} // namespace vnt::scripting
