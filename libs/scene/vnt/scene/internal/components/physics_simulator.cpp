/*
 * Passes the settings made through the interface on to bone_physics, which holds them and does the
 * simulating. The kind and the space flag stay in this class and are read at each step, so a
 * change applies from the next step on.
 */
#include "vnt/scene/internal/components/physics_simulator.hpp"

#include <string>

#include "vnt/utils/error.hpp"

namespace vnt {

physics_simulator::physics_simulator(uint32_t bones_count, const skm::animation& animation,
                                     const skm::hierarchy& hierarchy)
    : bone_physics(bones_count, animation, hierarchy) {}

void physics_simulator::set_gravity(const interfaces::vec3& g) { bone_physics.set_gravity({g.x, g.y, g.z}); }
void physics_simulator::set_damping(float damping) { bone_physics.set_damping(damping); }
void physics_simulator::set_inv_mass(const std::string& bone, float inv_mass) {
    bone_physics.set_inv_mass(bone, inv_mass);
}

void physics_simulator::set_sphere_collider(int32_t index, const interfaces::vec3& center, float radius) {
    // Checked while still signed, because the cast below would turn -1 into 4294967295; 0 to 255
    // are accepted.
    if (index < 0 || index > 255) VNT_THROW("Sphere collider index out of range: " + std::to_string(index));
    bone_physics.set_sphere_collider(uint32_t(index), {center.x, center.y, center.z}, radius);
}

void physics_simulator::set_constraint(const std::string& from, const std::string& to, float stiffness) {
    bone_physics.set_constraint(from, to, stiffness);
}

void physics_simulator::reset() { bone_physics.reset(); }

const std::vector<glm::mat3x4>& physics_simulator::step(const glm::mat4& model_view, const glm::quat& rotation,
                                                        float seconds) {
    // The last argument is true for kind 0 alone; pose mode, like any other value, passes false.
    return bone_physics.simulate(model_view, rotation, seconds, bones_in_mv_space, sim_type == 0);
}

nlohmann::json physics_simulator::to_json() const {
    nlohmann::json j = bone_physics.to_json();
    j["bones_in_mv_space"] = bones_in_mv_space;
    // A kind other than 0 or 1 writes no "sim_type" key at all.
    if (sim_type == 0)
        j["sim_type"] = "simulation";
    else if (sim_type == 1)
        j["sim_type"] = "pose";
    return j;
}

} // namespace vnt
