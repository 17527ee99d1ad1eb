#pragma once
// Secondary motion of one skinned mesh's bones: the settings of the simulation (gravity, damping,
// inverse masses, sphere colliders, distance constraints), the skeleton's particles and their rest
// pose, and the packed 3x4 skinning matrix of every bone that the mesh instance uploads each frame.
//
// This form places every bone at its construction pose: the particle system that moves the bones is
// not part of it yet, so neither simulate nor set_pose_points moves a bone, and each object says so
// once in a WARNING the first time one of them is asked to. Settings, names and the JSON form are
// complete.
//
// Construction requires a hierarchy of exactly `bones_count` bones with parents listed before their
// children and at least `bones_count` keys in the animation; anything else is an engine error
// (std::logic_error). simulate allocates nothing and returns its matrices by reference, valid until
// the next call. One thread at a time (the scene's update thread).
#include <cstdint>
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

    bone_physics(uint32_t bones_count, const skm::animation& animation, const skm::hierarchy& hierarchy);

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
    void reset();

    const std::vector<glm::mat3x4>& simulate(const glm::mat4& transform, const glm::quat& rotation, float time_s,
                                             bool bones_in_mv_space, bool run_simulation);
    // Keeps the points; the bones stay where they are (see above). Reads x, y, z per point.
    void set_pose_points(const float* points, uint32_t count);

    nlohmann::json to_json() const;

    // Read-only views for the owner and for tests.
    const std::vector<std::string>& particle_names() const { return hierarchy_.bone_names_; }
    const std::vector<glm::vec3>& rest_positions() const { return rest_positions_; }
    const std::vector<uint16_t>& particle_parents() const { return particle_parents_; }
    const std::vector<float>& inv_masses() const { return inv_masses_; }
    uint32_t hierarchy_links_count() const { return hierarchy_links_count_; }
    const std::vector<glm::vec3>& pose_points() const { return pose_points_; }
    glm::vec3 gravity() const { return gravity_; }
    float damping() const { return damping_; }

private:
    struct sphere {
        glm::vec3 center{0.f};
        float radius = 0.f;
    };
    struct link {
        uint16_t from = 0;
        uint16_t to = 0;
        float rest_length = 0.f;
        float stiffness = 1.f;
    };

    int find_particle(const std::string& name) const;
    void warn_not_moving() const;

    uint32_t bones_count_;
    std::vector<glm::mat4> local_matrices_;
    std::vector<glm::mat4> global_matrices_;
    skm::hierarchy hierarchy_;
    std::vector<glm::vec3> rest_positions_;
    std::vector<glm::vec3> tip_offsets_;
    std::vector<uint16_t> particle_parents_;
    std::vector<glm::mat3x4> skinning_;
    std::vector<glm::vec3> pose_points_;
    std::vector<uint8_t> pose_indices_;

    // The settings the particle system will run with.
    std::vector<float> inv_masses_;
    glm::vec3 gravity_{0.f, -1.f, 0.f};
    float damping_ = 0.99f;
    std::vector<sphere> spheres_;
    std::vector<link> soft_constraints_;
    std::vector<link> links_; // the skeleton's own links first, then the rigid user links
    uint32_t hierarchy_links_count_ = 0;

    logger logger_{"bone_physics"};
    mutable bool warned_ = false;
};

} // namespace vnt
