#pragma once
// The component that draws a mesh asset on its entity with one material per sub-geometry, plays one
// of the mesh's baked animations (loop, once, once reversed, fixed frame; positions in nanoseconds,
// unsigned arithmetic), drives the bone physics of a mesh with a skeleton and an animation, binds the
// bone texture under "vnt_BONES", and binds the face morph textures ("vnt_UVMORPH", "vnt_MORPH",
// "vnt_UVMORPH_FISHEYE") of the nearest face-tracking ancestor into the materials that declare them.
// The mesh-animation updater calls update_animation or update_physics once per frame. Used on the
// scene's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x4.hpp>
#include <glm/mat4x4.hpp>

#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/components/component_base.hpp"
#include "vnt/scene/internal/components/physics_simulator.hpp"

namespace vnt::components {

class mesh_instance : public component_base,
                      public interfaces::mesh_instance,
                      public std::enable_shared_from_this<mesh_instance> {
public:
    struct animation_state {
        std::string name;
        int64_t last_update_ns = -1;
        int64_t duration_ns = 0;
        int64_t frame_interval_ns = 0;
        int64_t time_offset_ns = 0;
        int32_t index = 0;
        bool paused = true;
        float frame = 0.f;
        float frame_count = 0.f;
        interfaces::animation_mode mode = interfaces::animation_mode::off;
    };

    mesh_instance();

    interfaces::component_type get_component_type() const override { return interfaces::component_type::MESH_INSTANCE; }
    std::shared_ptr<interfaces::mesh_instance> as_mesh_instance() override { return shared_from_this(); }
    void set_entity(const std::weak_ptr<vnt::entity>& owner) override;

    void set_visible(bool visible) override { m_visible = visible; }
    bool is_visible() const override { return m_visible; }
    void set_sub_geometry_material(const std::string& sub_geometry,
                                   const std::shared_ptr<interfaces::material>& m) override;
    std::shared_ptr<interfaces::material> get_sub_geometry_material(const std::string& sub_geometry) override;
    std::vector<std::shared_ptr<interfaces::material>> get_materials() override;
    // A mesh that is not the engine's own is the engine error "Attempting to set an invalid mesh".
    void set_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override;
    std::shared_ptr<interfaces::mesh> get_mesh() override { return m_mesh; }
    // A mode outside 0..4 is the engine error "Unsupported animation mode" and changes nothing.
    void animation_change(const std::string& name, interfaces::animation_mode mode) override;
    void animation_play() override;
    void animation_pause() override { m_state.paused = true; }
    // Keeps the position while no animation was chosen (duration 0).
    void animation_seek(int64_t position_ns) override;
    bool is_animation_playing() const override;
    bool is_animation_finished() const override;
    std::string get_animation() const override { return m_state.name; }
    interfaces::animation_mode get_animation_mode() const override { return m_state.mode; }
    int64_t get_animation_pos_ns() const override { return m_state.last_update_ns; }
    int64_t get_animation_duration_ns() const override { return m_state.duration_ns; }
    int64_t get_animation_time_offset_ns() const override { return m_state.time_offset_ns; }
    void set_animation_time_offset_ns(int64_t offset_ns) override { m_state.time_offset_ns = offset_ns; }
    std::shared_ptr<interfaces::physics_simulator> get_physics_simulator() const override {
        return m_physics_simulator;
    }
    std::shared_ptr<interfaces::component> as_component() override { return shared_from_this(); }

    // A mode outside 0..4 is the engine error "Unsupported animation mode" (std::logic_error).
    void update_animation(uint64_t now_ns);
    void update_physics(const glm::mat4& model_view, const glm::quat& rotation, int64_t now_ns);
    // The steady-clock time the instance was made at: the physics clock counts from it.
    int64_t get_created_ns() const { return m_created_ns; }
    // Body pose points (x, y, z each) for a simulator in pose mode; otherwise nothing.
    void set_face_vertices(const std::vector<float>& vertices);

    const std::shared_ptr<assets::mesh>& get_engine_mesh() const { return m_mesh; }
    const std::unordered_map<std::string, std::shared_ptr<interfaces::material>>& get_materials_ref() const {
        return m_materials;
    }
    const std::shared_ptr<physics_simulator>& get_engine_physics_simulator() const { return m_physics_simulator; }
    animation_state& get_animation_state() { return m_state; }
    const animation_state& get_animation_state() const { return m_state; }

private:
    void bind_bones(const std::shared_ptr<interfaces::material>& m);

    std::shared_ptr<assets::mesh> m_mesh;
    std::unordered_map<std::string, std::shared_ptr<interfaces::material>> m_materials;
    bool m_visible = false;
    animation_state m_state;
    int64_t m_created_ns;
    std::shared_ptr<physics_simulator> m_physics_simulator;
    std::vector<glm::mat3x4> m_bones; // the last step's matrices, uploaded without a further copy
};

} // namespace vnt::components
