#pragma once
// The exported interfaces of the mesh instance, which draws a mesh asset on its entity with one
// material per sub-geometry and plays one of the mesh's animations (positions in nanoseconds), and of
// the physics simulator that drives the bones of a mesh with a skeleton. Used on the scene's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/component.hpp"
#include "vnt/scene/interfaces/records.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

enum class animation_mode : int32_t { off = 0, loop = 1, once = 2, once_reversed = 3, fixed = 4 };

class VNT_EXPORT physics_simulator {
public:
    virtual ~physics_simulator() = default;
    virtual void set_gravity(const vec3& gravity) = 0;
    virtual void set_damping(float damping) = 0;
    virtual void set_inv_mass(const std::string& bone, float inv_mass) = 0;
    // index 0 to 255; any other is the engine error "Sphere collider index out of range: %d".
    virtual void set_sphere_collider(int32_t index, const vec3& center, float radius) = 0;
    // A distance constraint at the bones' current distance: soft below stiffness 1, rigid from 1 on;
    // nothing when a name is not a bone of the simulation.
    virtual void set_constraint(const std::string& from, const std::string& to, float stiffness) = 0;
    virtual void set_bones_in_mv_space(bool in_mv_space) = 0;
    virtual void reset() = 0;
};

class VNT_EXPORT mesh_instance {
public:
    static std::shared_ptr<mesh_instance> create();

    virtual ~mesh_instance() = default;
    virtual void set_visible(bool visible) = 0;
    virtual bool is_visible() const = 0;
    virtual void set_sub_geometry_material(const std::string& sub_geometry, const std::shared_ptr<material>& m) = 0;
    virtual std::shared_ptr<material> get_sub_geometry_material(const std::string& sub_geometry) = 0;
    virtual std::vector<std::shared_ptr<material>> get_materials() = 0;
    virtual void set_mesh(const std::shared_ptr<mesh>& mesh) = 0;
    virtual std::shared_ptr<mesh> get_mesh() = 0;
    virtual void animation_change(const std::string& name, animation_mode mode) = 0;
    virtual void animation_play() = 0;
    virtual void animation_pause() = 0;
    virtual void animation_seek(int64_t position_ns) = 0;
    virtual bool is_animation_playing() const = 0;
    virtual bool is_animation_finished() const = 0;
    virtual std::string get_animation() const = 0;
    virtual animation_mode get_animation_mode() const = 0;
    virtual int64_t get_animation_pos_ns() const = 0;
    virtual int64_t get_animation_duration_ns() const = 0;
    virtual int64_t get_animation_time_offset_ns() const = 0;
    virtual void set_animation_time_offset_ns(int64_t offset_ns) = 0;
    virtual std::shared_ptr<physics_simulator> get_physics_simulator() const = 0;
    virtual std::shared_ptr<component> as_component() = 0;
};

} // namespace vnt::interfaces
