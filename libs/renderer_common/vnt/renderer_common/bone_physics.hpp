#pragma once
// Secondary motion of one skinned mesh's bones: the settings of the simulation (gravity, damping,
// inverse masses, sphere colliders, distance constraints), the skeleton's particles and their rest
// pose, and the packed 3x4 skinning matrix of every bone that the mesh instance uploads each frame.
//
// In simulation mode the free bones (inverse mass above 0) swing from the pinned ones under gravity
// and damping, keep their link lengths and stay outside the sphere colliders; the particle system
// (internal/physics) owns those settings. In pose mode the named bones follow a tracked body's pose
// points: until the first points arrive a pose-mode mesh keeps its construction pose, which the
// built-in physics shaders draw at the world origin (they apply only the projection).
//
// The skinning matrices carry the entity's transform (the roots are transform · local), so a shader
// applies the projection alone; with bones_in_mv_space they come back in the entity's model space
// (inverse(transform) · M) for effect shaders that apply the model-view themselves.
//
// Setters keep a non-finite value out: the setting stays unchanged with one WARNING per setter and
// object. No input makes a matrix non-finite.
//
// Construction requires a hierarchy of exactly `bones_count` bones with parents listed before their
// children and at least `bones_count` keys in the animation; anything else is an engine error
// (std::logic_error). simulate allocates nothing and returns its matrices by reference, valid until
// the next call. One thread at a time (the scene's update thread).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x4.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <nlohmann/json.hpp>

#include "vnt/renderer_common/skm_records.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

class bone_physics {
public:
    // The 39 names that the body pose drives, in the order of the pose points.
    static const std::vector<std::string>& pose_bone_names();

    class particle_system;

    bone_physics(uint32_t bones_count, const skm::animation& animation, const skm::hierarchy& hierarchy);
    ~bone_physics();
    bone_physics(const bone_physics&) = delete;
    bone_physics& operator=(const bone_physics&) = delete;

    void set_gravity(const glm::vec3& gravity);
    void set_damping(float damping);
    // Inverse mass of the particle with that name (bones and anchors; 0 pins it); an unknown name
    // changes nothing.
    void set_inv_mass(const std::string& name, float inv_mass);
    // Grows the collider list to index + 1 when needed (new spheres have radius 0). Indices above
    // 255 are the engine error "Sphere collider index out of range: %d".
    void set_sphere_collider(uint32_t index, const glm::vec3& center, float radius);
    // A soft constraint below stiffness 1, a rigid link otherwise; nothing when a name is unknown.
    void set_constraint(const std::string& from, const std::string& to, float stiffness);
    // The next simulated frame puts every particle at rest again, on a fresh clock.
    void reset();

    const std::vector<glm::mat3x4>& simulate(const glm::mat4& transform, const glm::quat& rotation, float time_s,
                                             bool bones_in_mv_space, bool run_simulation);
    // Places the bones from the body's points (x, y, z per point, in the order of pose_bone_names).
    // Fewer than 39 points leave the bones as they are, with one WARNING; a body frame without
    // direction (coinciding "Neck" and "Root", or hips along the up direction) or a non-finite point
    // keeps the last pose for that call.
    void set_pose_points(const float* points, uint32_t count);

    nlohmann::json to_json() const;

    // Read-only views for the owner and for tests.
    const std::vector<std::string>& particle_names() const { return hierarchy_.bone_names_; }
    const std::vector<glm::vec3>& rest_positions() const { return rest_positions_; }
    const std::vector<uint16_t>& particle_parents() const { return particle_parents_; }
    const std::vector<float>& inv_masses() const;
    uint32_t hierarchy_links_count() const;
    const std::vector<glm::vec3>& pose_points() const { return pose_points_; }
    glm::vec3 gravity() const;
    float damping() const;
    const particle_system& system() const { return *system_; }

private:
    enum setter : unsigned {
        gravity_setter = 1,
        damping_setter = 2,
        inv_mass_setter = 4,
        sphere_setter = 8,
        constraint_setter = 16,
        pose_points_call = 32
    };

    int find_particle(const std::string& name) const;
    // One WARNING per setter and object.
    void warn_once(setter which, const char* text);

    uint32_t bones_count_;
    std::vector<glm::mat4> local_matrices_; // from the animation's keys, fixed at construction
    bool locals_affine_ = false;            // all of them with the last row (0, 0, 0, 1)
    std::vector<glm::mat4> global_matrices_;
    skm::hierarchy hierarchy_;
    std::vector<glm::vec3> rest_positions_;
    std::vector<glm::vec3> tip_offsets_;
    std::vector<uint16_t> particle_parents_;
    std::vector<glm::mat3x4> skinning_;
    std::vector<glm::vec3> pose_points_;
    std::vector<uint8_t> pose_indices_;
    std::unique_ptr<particle_system> system_;

    logger logger_{"bone_physics"};
    unsigned warned_ = 0;
};

} // namespace vnt
