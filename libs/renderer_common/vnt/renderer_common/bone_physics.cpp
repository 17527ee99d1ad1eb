/*
 * Poses a skeleton either by simulating particles or from tracked pose points, and turns the
 * result into skinning matrices. The constructor builds the rest pose from the first animation
 * frame and gives each bone one particle at its far end, plus one anchor particle per root. The
 * setters then adjust the particle system, looking particles up by bone name. Both ways of posing
 * meet in global_matrices_: simulate refreshes it when asked to run, set_pose_points writes it
 * directly, and simulate with run_simulation off just converts what is there. Parents come before
 * children throughout, so single forward passes are enough.
 */
#include "vnt/renderer_common/bone_physics.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/mat4x4.hpp>

#include "vnt/renderer_common/internal/physics/particle_system.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace {

// One past the last index of pose_bone_names, which has 39 entries, for bones whose name is not in
// that list.
constexpr uint8_t no_pose_index = 39;

// Keys are stored by rows and glm addresses columns first, hence the swapped subscripts: key[3],
// key[7] and key[11] end up in column 3 as the translation. The bottom row stays 0, 0, 0, 1.
glm::mat4 key_to_matrix(const skm::bone_key& key) {
    glm::mat4 m(1.f);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) m[col][row] = key[row * 4 + col];
    return m;
}

glm::vec3 translation_of(const glm::mat4& m) { return glm::vec3(m[3]); }

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Compared with squared lengths, so it stands for a length of 1e-6. Anything shorter has no usable
// direction to normalize.
constexpr float no_length = 1e-12f;

} // namespace

// The order is a contract: a name's position is the number of its pose point. set_pose_points
// relies on 23 and 24 (the upper legs), 36 (Neck) and 38 (Root), so entries cannot be moved or
// inserted freely.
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
    // Just the first frame is used, as the local matrices of the rest pose; extra keys are
    // ignored.
    VNT_CHECK_MSG(animation.keys_.size() >= bones_count, "the animation must have a key per bone");
    // This also bounds the particle numbers: 256 bones that are all roots add 256 anchors, 512
    // particles in all, which fits the uint16_t used for them.
    VNT_CHECK_MSG(bones_count <= 256, "at most 256 bones");

    const auto& names = pose_bone_names();
    // Has to run before anchors add their names below, so that pose_indices_ keeps one entry per
    // bone.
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
    std::vector<float> inv_masses(b, 0.f);
    std::vector<bool> has_child(b, false);
    for (uint32_t i = 0; i < b; ++i) {
        const uint32_t parent_idx = hierarchy_.parent_indices_[i];
        // A parent at or before its child means its global matrix is already finished when the
        // child multiplies by it. A bone that is its own parent is a root.
        VNT_CHECK(parent_idx <= i);
        const uint32_t p = parent_idx;
        if (p != i) {
            global_matrices_[i] = global_matrices_[p] * local_matrices_[i];
            // A bone's particle rests at the joint of its child. With several children the last
            // one decides: if bones 1 and 2 both hang from 0, particle 0 rests at the joint of
            // bone 2.
            rest_positions_[p] = translation_of(global_matrices_[i]);
            has_child[p] = true;
            particle_parents_[i] = uint16_t(p);
        } else {
            global_matrices_[i] = local_matrices_[i];
            // A root has no parent particle to hang from, so an anchor is appended at its joint,
            // with inverse mass 0 and itself as parent. For parents {0, 0} the anchor is particle
            // 2 and the particle parents become {2, 0, 2}. Positions, parents, masses and names
            // must grow together, because one index addresses them all.
            const auto n = uint16_t(rest_positions_.size());
            particle_parents_[i] = n;
            particle_parents_.push_back(n);
            rest_positions_.push_back(translation_of(global_matrices_[i]));
            inv_masses.push_back(0.f);
            hierarchy_.bone_names_.push_back("~" + hierarchy_.bone_names_[i]);
        }
        inv_masses[i] = 1.f;
    }
    // Without a child there is no joint to aim at, so the tip is extended by half the distance
    // from the parent's joint: parent at y = 1 and joint at y = 3 put the tip at y = 4. A
    // childless root is its own parent, so its tip stays on its joint.
    for (uint32_t i = 0; i < b; ++i) {
        if (has_child[i]) continue;
        const glm::vec3 q = translation_of(global_matrices_[i]);
        const glm::vec3 q_parent = translation_of(global_matrices_[hierarchy_.parent_indices_[i]]);
        rest_positions_[i] = q + 0.5f * (q - q_parent);
    }
    // The tip is kept in the bone's own space, which makes it independent of the pose. An
    // unrotated joint at (0, 3, 0) with its tip at (0, 4, 0) stores (0, 1, 0).
    tip_offsets_.resize(b);
    for (uint32_t i = 0; i < b; ++i)
        tip_offsets_[i] = glm::vec3(glm::inverse(global_matrices_[i]) * glm::vec4(rest_positions_[i], 1.f));

    // Built only now, as the anchors above had to be added to all three arrays first.
    system_ = std::make_unique<particle_system>(rest_positions_, inv_masses, particle_parents_);
    locals_affine_ = particle_system::all_affine(local_matrices_, b);
    skinning_.resize(b);
}

// Defined here because deleting the particle system needs its complete type.
bone_physics::~bone_physics() = default;

const std::vector<float>& bone_physics::inv_masses() const { return system_->inv_masses_; }
uint32_t bone_physics::hierarchy_links_count() const { return system_->hierarchy_links_count_; }
glm::vec3 bone_physics::gravity() const { return system_->gravity_; }
float bone_physics::damping() const { return system_->damping_; }

// Each setter owns one bit of warned_, so a caller repeating a bad value every frame logs it once
// per object, while a different setter can still warn.
void bone_physics::warn_once(setter which, const char* text) {
    if (warned_ & which) return;
    warned_ |= which;
    logger_.warning("%s", text);
}

void bone_physics::set_gravity(const glm::vec3& gravity) {
    if (!finite(gravity)) return warn_once(gravity_setter, "A non-finite gravity is ignored");
    system_->gravity_ = gravity;
}

void bone_physics::set_damping(float damping) {
    if (!std::isfinite(damping)) return warn_once(damping_setter, "A non-finite damping is ignored");
    system_->damping_ = damping;
}

// Returns the particle number, or -1 for an unknown name; with duplicate names the first wins.
// Anchors can be found too, under the root's name with "~" in front.
int bone_physics::find_particle(const std::string& name) const {
    const auto& names = hierarchy_.bone_names_;
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}

void bone_physics::set_inv_mass(const std::string& name, float inv_mass) {
    if (!std::isfinite(inv_mass)) return warn_once(inv_mass_setter, "A non-finite inverse mass is ignored");
    const int k = find_particle(name);
    auto& masses = system_->inv_masses_;
    if (k >= 0 && std::size_t(k) < masses.size()) masses[std::size_t(k)] = inv_mass;
}

void bone_physics::set_sphere_collider(uint32_t index, const glm::vec3& center, float radius) {
    if (index > 255) VNT_THROW("Sphere collider index out of range: " + std::to_string(index));
    if (!finite(center) || !std::isfinite(radius))
        return warn_once(sphere_setter, "A sphere collider with a non-finite centre or radius is ignored");
    auto& spheres = system_->spheres_;
    // Indices may arrive in any order: setting sphere 5 on an empty list makes six entries, and
    // the five skipped ones hold default values until they are set.
    if (index >= spheres.size()) spheres.resize(index + 1);
    spheres[index] = {center, radius};
}

// Each call appends, so repeating a pair adds a second constraint instead of replacing the first.
// Unknown names are ignored without a warning. The length to hold is the distance in the rest
// pose, and a stiffness of 1 or more makes a hard link.
void bone_physics::set_constraint(const std::string& from, const std::string& to, float stiffness) {
    if (!std::isfinite(stiffness))
        return warn_once(constraint_setter, "A constraint with a non-finite stiffness is ignored");
    const int f = find_particle(from);
    const int t = find_particle(to);
    if (f < 0 || t < 0 || std::size_t(f) >= rest_positions_.size() || std::size_t(t) >= rest_positions_.size()) return;
    const float rest = glm::length(rest_positions_[std::size_t(f)] - rest_positions_[std::size_t(t)]);
    if (stiffness < 1.f)
        system_->soft_constraints_.push_back({uint16_t(f), uint16_t(t), rest, stiffness});
    else
        system_->links_.push_back({uint16_t(f), uint16_t(t), rest});
}

void bone_physics::reset() { system_->reset(); }

const std::vector<glm::mat3x4>& bone_physics::simulate(const glm::mat4& transform, const glm::quat& rotation,
                                                       float time_s, bool bones_in_mv_space, bool run_simulation) {
    // Without a run, the matrices left by the constructor, the last simulated step or
    // set_pose_points are used as they are. Within a run the order counts: particles are placed,
    // then stepped, and the bones are updated from the result.
    if (run_simulation) {
        system_->place(rest_positions_, transform);
        system_->step(transform, rotation, time_s);
        system_->update_bones(transform, local_matrices_, tip_offsets_, particle_parents_, global_matrices_,
                              locals_affine_);
    }
    // With the flag the matrices change coordinates into the entity's model space: each new row is a
    // combination of the old rows.
    const glm::mat4 to_model = bones_in_mv_space ? glm::inverse(transform) : glm::mat4(1.f);
    for (uint32_t i = 0; i < bones_count_; ++i) {
        glm::mat4 m = global_matrices_[i] * hierarchy_.bone_matrices_[i];
        if (bones_in_mv_space) m = to_model * m;
        glm::mat3x4& s = skinning_[i];
        // Writes the transposed upper three rows: s[r] holds row r with its translation in w, and
        // the constant bottom row is dropped.
        for (int r = 0; r < 3; ++r) s[r] = glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]);
    }
    return skinning_;
}

void bone_physics::set_pose_points(const float* points, uint32_t count) {
    pose_points_.resize(count);
    for (uint32_t k = 0; k < count; ++k) pose_points_[k] = {points[3 * k], points[3 * k + 1], points[3 * k + 2]};
    const auto& names = pose_bone_names();
    // The fixed indices below need all 39 points, so a shorter set stops here with the bone
    // matrices untouched. One non-finite point likewise rejects the whole set, but without a
    // warning.
    if (count < names.size())
        return warn_once(pose_points_call, "Fewer than 39 pose points: the bones keep their pose");
    const auto& p = pose_points_;
    for (const auto& point : p)
        if (!finite(point)) return;
    glm::vec3 up = p[36] - p[38];
    if (glm::dot(up, up) < no_length) return;
    up = glm::normalize(up);
    // The body frame comes from the spine and the hips. With the left hip towards +x of the right
    // one and up as +y, forward is +z and side is +x. Hips in line with the spine give a zero
    // cross product and leave the pose unchanged.
    glm::vec3 forward = glm::cross(p[23] - p[24], up);
    if (glm::dot(forward, forward) < no_length) return;
    forward = glm::normalize(forward);
    const glm::vec3 side = glm::cross(up, forward);
    const glm::mat4 frame(glm::vec4(side, 0.f), glm::vec4(up, 0.f), glm::vec4(forward, 0.f), glm::vec4(p[38], 1.f));

    for (uint32_t j = 0; j < bones_count_; ++j) {
        const uint32_t parent = hierarchy_.parent_indices_[j];
        glm::mat4& g = global_matrices_[j];
        // The constructor allows no parent above j, so this means a root. It follows the body
        // frame and is not moved to a pose point of its own.
        if (parent >= j) {
            g = frame * local_matrices_[j];
            continue;
        }
        glm::mat4& gp = global_matrices_[parent];
        g = gp * local_matrices_[j];
        const uint8_t k = pose_indices_[j];
        // With 39 points, a bone missing from the name list has k = 39 and stops here, keeping the
        // place its parent gives it.
        if (k >= count) continue;
        const glm::vec3 c = translation_of(g);
        g[3] = glm::vec4(p[k], 1.f);
        const glm::vec3 q = translation_of(gp);
        const glm::vec3 from = c - q;
        const glm::vec3 to = p[k] - q;
        // The joint has already moved to its point; only the turn is skipped when either direction
        // is too short.
        if (glm::dot(from, from) < no_length || glm::dot(to, to) < no_length) continue;
        // Turns the parent so that it points at the joint's new place. With the parent at the
        // origin, a child at (0, 1, 0) and its point at (1, 0, 0), the parent gets the quarter
        // turn from +y to +x. Only its three axes are replaced, so its own joint stays put, and
        // children handled later start from the turned matrix.
        const glm::mat3 turned = rotation_between(glm::normalize(from), glm::normalize(to)) * glm::mat3(gp);
        for (int col = 0; col < 3; ++col) gp[col] = glm::vec4(turned[col], 0.f);
    }
}

nlohmann::json bone_physics::to_json() const {
    nlohmann::json j = nlohmann::json::object();
    nlohmann::json bones = nlohmann::json::object();
    const auto& names = hierarchy_.bone_names_;
    const auto& sys = *system_;
    // Anchors are listed as well, under their "~" names, since names and masses run in parallel.
    for (std::size_t k = 0; k < names.size() && k < sys.inv_masses_.size(); ++k) bones[names[k]] = sys.inv_masses_[k];
    j["bones"] = bones;
    j["gravity"] = nlohmann::json::array({sys.gravity_.x, sys.gravity_.y, sys.gravity_.z});
    j["damping"] = sys.damping_;
    const auto& spheres = sys.spheres_;
    const auto& soft = sys.soft_constraints_;
    const auto& links = sys.links_;
    const auto own_links = sys.hierarchy_links_count_;
    if (!spheres.empty()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& s : spheres)
            out.push_back(
                {{"center", {{"x", s.center.x}, {"y", s.center.y}, {"z", s.center.z}}}, {"radius", s.radius}});
        j["spheres"] = out;
    }
    if (!soft.empty() || links.size() > own_links) {
        nlohmann::json constraints = nlohmann::json::array();
        // The "length" entry carries the stiffness, not the rest length; hard links are written
        // with 1.0, the value from which set_constraint makes a hard link.
        for (const auto& c : soft)
            constraints.push_back({{"from", names[c.from]}, {"to", names[c.to]}, {"length", c.stiffness}});
        // The first own_links entries come from the hierarchy itself and are skipped, leaving the
        // links added through set_constraint.
        for (std::size_t k = own_links; k < links.size(); ++k)
            constraints.push_back({{"from", names[links[k].from]}, {"to", names[links[k].to]}, {"length", 1.0}});
        j["constraints"] = constraints;
    }
    return j;
}

} // namespace vnt
