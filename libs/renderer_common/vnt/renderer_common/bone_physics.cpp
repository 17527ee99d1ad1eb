#include "vnt/renderer_common/bone_physics.hpp"

#include <algorithm>
#include <string>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/mat4x4.hpp>

#include "vnt/utils/error.hpp"

namespace vnt {

namespace {

constexpr uint8_t no_pose_index = 39;

glm::mat4 key_to_matrix(const skm::bone_key& key) {
    glm::mat4 m(1.f);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) m[col][row] = key[row * 4 + col];
    return m;
}

glm::vec3 translation_of(const glm::mat4& m) { return glm::vec3(m[3]); }

} // namespace

const std::vector<std::string>& bone_physics::pose_bone_names() {
    static const std::vector<std::string> names{
        "Nose",         "LeftEyeInner", "LeftEye",   "LeftEyeOuter", "RightEyeInner", "RightEye",  "RightEyeOuter",
        "LeftEar",      "RightEar",     "LeftMouth", "RightMouth",   "LeftArm",       "RightArm",  "LeftForeArm",
        "RightForeArm", "LeftHand",     "RightHand", "LeftPinky",    "RightPinky",    "LeftIndex", "RightIndex",
        "LeftThumb",    "RightThumb",   "LeftUpLeg", "RightUpLeg",   "LeftLeg",       "RightLeg",  "LeftFoot",
        "RightFoot",    "LeftHeel",     "RightHeel", "LeftToeBase",  "RightToeBase",  "Hips",      "Spine",
        "Spine1",       "Neck",         "Head",      "Root"};
    return names;
}

bone_physics::bone_physics(uint32_t bones_count, const skm::animation& animation, const skm::hierarchy& hierarchy)
    : bones_count_(bones_count), hierarchy_(hierarchy) {
    VNT_CHECK(!hierarchy.parent_indices_.empty());
    VNT_CHECK_MSG(hierarchy.parent_indices_.size() == bones_count && hierarchy.bone_matrices_.size() == bones_count &&
                      hierarchy.bone_names_.size() == bones_count,
                  "the bone hierarchy must have one entry of each kind per bone");
    VNT_CHECK_MSG(animation.keys_.size() >= bones_count, "the animation must have a key per bone");
    VNT_CHECK_MSG(bones_count <= 256, "at most 256 bones");

    const auto& names = pose_bone_names();
    for (const auto& name : hierarchy_.bone_names_) {
        auto it = std::find(names.begin(), names.end(), name);
        pose_indices_.push_back(it == names.end() ? no_pose_index : uint8_t(it - names.begin()));
    }

    const uint32_t b = bones_count_;
    local_matrices_.resize(b);
    global_matrices_.resize(b);
    for (uint32_t i = 0; i < b; ++i) local_matrices_[i] = key_to_matrix(animation.keys_[i]);

    rest_positions_.resize(b);
    particle_parents_.resize(b);
    inv_masses_.assign(b, 0.f);
    std::vector<bool> has_child(b, false);
    for (uint32_t i = 0; i < b; ++i) {
        const uint32_t parent_idx = hierarchy_.parent_indices_[i];
        VNT_CHECK(parent_idx <= i);
        const uint32_t p = parent_idx;
        if (p != i) {
            global_matrices_[i] = global_matrices_[p] * local_matrices_[i];
            rest_positions_[p] = translation_of(global_matrices_[i]);
            has_child[p] = true;
            particle_parents_[i] = uint16_t(p);
        } else {
            global_matrices_[i] = local_matrices_[i];
            const auto n = uint16_t(rest_positions_.size());
            particle_parents_[i] = n;
            particle_parents_.push_back(n);
            rest_positions_.push_back(translation_of(global_matrices_[i]));
            inv_masses_.push_back(0.f);
            hierarchy_.bone_names_.push_back("~" + hierarchy_.bone_names_[i]);
        }
        inv_masses_[i] = 1.f;
    }
    for (uint32_t i = 0; i < b; ++i) {
        if (has_child[i]) continue;
        const glm::vec3 q = translation_of(global_matrices_[i]);
        const glm::vec3 q_parent = translation_of(global_matrices_[hierarchy_.parent_indices_[i]]);
        rest_positions_[i] = q + 0.5f * (q - q_parent);
    }
    tip_offsets_.resize(b);
    for (uint32_t i = 0; i < b; ++i)
        tip_offsets_[i] = glm::vec3(glm::inverse(global_matrices_[i]) * glm::vec4(rest_positions_[i], 1.f));

    // The skeleton's own links: every bone particle to its parent particle.
    for (uint32_t i = 0; i < b; ++i) {
        const uint16_t parent = particle_parents_[i];
        links_.push_back({uint16_t(i), parent, glm::length(rest_positions_[i] - rest_positions_[parent]), 1.f});
    }
    hierarchy_links_count_ = uint32_t(links_.size());
    skinning_.resize(b);
}

void bone_physics::set_gravity(const glm::vec3& gravity) { gravity_ = gravity; }

void bone_physics::set_damping(float damping) { damping_ = damping; }

int bone_physics::find_particle(const std::string& name) const {
    const auto& names = hierarchy_.bone_names_;
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}

void bone_physics::set_inv_mass(const std::string& name, float inv_mass) {
    const int k = find_particle(name);
    if (k >= 0 && std::size_t(k) < inv_masses_.size()) inv_masses_[std::size_t(k)] = inv_mass;
}

void bone_physics::set_sphere_collider(uint32_t index, const glm::vec3& center, float radius) {
    if (index > 255) VNT_THROW("Sphere collider index out of range: " + std::to_string(index));
    if (index >= spheres_.size()) spheres_.resize(index + 1);
    spheres_[index] = {center, radius};
}

void bone_physics::set_constraint(const std::string& from, const std::string& to, float stiffness) {
    const int f = find_particle(from);
    const int t = find_particle(to);
    if (f < 0 || t < 0 || std::size_t(f) >= rest_positions_.size() || std::size_t(t) >= rest_positions_.size()) return;
    const float rest = glm::length(rest_positions_[std::size_t(f)] - rest_positions_[std::size_t(t)]);
    if (stiffness < 1.f)
        soft_constraints_.push_back({uint16_t(f), uint16_t(t), rest, stiffness});
    else
        links_.push_back({uint16_t(f), uint16_t(t), rest, 1.f});
}

void bone_physics::reset() {}

void bone_physics::warn_not_moving() const {
    if (warned_) return;
    warned_ = true;
    logger_.warning("Bone physics is not available in this build: the bones keep their construction pose");
}

const std::vector<glm::mat3x4>& bone_physics::simulate(const glm::mat4& transform, const glm::quat& rotation,
                                                       float time_s, bool bones_in_mv_space, bool run_simulation) {
    if (run_simulation) warn_not_moving();
    for (uint32_t i = 0; i < bones_count_; ++i) {
        const glm::mat4 m = global_matrices_[i] * hierarchy_.bone_matrices_[i];
        glm::mat3x4& s = skinning_[i];
        for (int r = 0; r < 3; ++r) s[r] = glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]);
    }
    if (bones_in_mv_space) {
        const glm::mat4 t = glm::inverse(transform);
        for (auto& s : skinning_) s = t * s;
    }
    return skinning_;
}

void bone_physics::set_pose_points(const float* points, uint32_t count) {
    warn_not_moving();
    pose_points_.resize(count);
    for (uint32_t k = 0; k < count; ++k) pose_points_[k] = {points[3 * k], points[3 * k + 1], points[3 * k + 2]};
}

nlohmann::json bone_physics::to_json() const {
    nlohmann::json j = nlohmann::json::object();
    nlohmann::json bones = nlohmann::json::object();
    const auto& names = hierarchy_.bone_names_;
    for (std::size_t k = 0; k < names.size() && k < inv_masses_.size(); ++k) bones[names[k]] = inv_masses_[k];
    j["bones"] = bones;
    j["gravity"] = nlohmann::json::array({gravity_.x, gravity_.y, gravity_.z});
    j["damping"] = damping_;
    if (!spheres_.empty()) {
        nlohmann::json spheres = nlohmann::json::array();
        for (const auto& s : spheres_)
            spheres.push_back(
                {{"center", {{"x", s.center.x}, {"y", s.center.y}, {"z", s.center.z}}}, {"radius", s.radius}});
        j["spheres"] = spheres;
    }
    if (!soft_constraints_.empty() || links_.size() > hierarchy_links_count_) {
        nlohmann::json constraints = nlohmann::json::array();
        for (const auto& c : soft_constraints_)
            constraints.push_back({{"from", names[c.from]}, {"to", names[c.to]}, {"length", c.stiffness}});
        for (std::size_t k = hierarchy_links_count_; k < links_.size(); ++k)
            constraints.push_back({{"from", names[links_[k].from]}, {"to", names[links_[k].to]}, {"length", 1.0}});
        j["constraints"] = constraints;
    }
    return j;
}

} // namespace vnt
