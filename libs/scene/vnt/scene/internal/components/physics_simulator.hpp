#pragma once
// The handle on the bone physics of one mesh instance: the simulation kind (0 simulation, 1 pose,
// where the body pose positions the bones), whether the bones come back in model-view space, and the
// JSON form of the settings for the scene writer. The mesh instance makes it for a mesh with a bone
// hierarchy and an animation. Used on the scene's thread.
#include <cstdint>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x4.hpp>
#include <glm/mat4x4.hpp>
#include <nlohmann/json.hpp>

#include "vnt/renderer_common/bone_physics.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"

namespace vnt {

class physics_simulator : public interfaces::physics_simulator {
public:
    physics_simulator(uint32_t bones_count, const skm::animation& animation, const skm::hierarchy& hierarchy);

    void set_gravity(const interfaces::vec3& gravity) override;
    void set_damping(float damping) override;
    void set_inv_mass(const std::string& bone, float inv_mass) override;
    void set_sphere_collider(int32_t index, const interfaces::vec3& center, float radius) override;
    void set_constraint(const std::string& from, const std::string& to, float stiffness) override;
    void set_bones_in_mv_space(bool in_mv_space) override { bones_in_mv_space = in_mv_space; }
    void reset() override;

    // One 3x4 matrix per bone, valid until the next step.
    const std::vector<glm::mat3x4>& step(const glm::mat4& model_view, const glm::quat& rotation, float seconds);
    nlohmann::json to_json() const;

    int32_t sim_type = 0;
    vnt::bone_physics bone_physics;
    bool bones_in_mv_space = false;
};

} // namespace vnt
