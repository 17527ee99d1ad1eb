#pragma once
// The simulation core of the bone physics: one point particle at the tip of every bone plus one
// fixed anchor per root bone, moved by position-based Verlet integration in fixed steps of 1/60 s
// under gravity and damping, held together by rigid links, soft constraints and sphere colliders,
// and turned back into bone matrices.
//
// bone_physics owns exactly one instance, writes its settings (the public fields below) directly and
// calls place, step and update_bones once per simulated frame with the same transform. Particle
// indices are 16-bit: bone particles first, in bone order, then the anchors, each its own parent.
//
// Degenerate geometry never produces a non-finite position or matrix: a link or soft constraint
// whose particles coincide is skipped for that pass, a particle at a sphere's centre is not pushed,
// and a bone whose tip or particle direction has no length keeps its matrix. "No length" means a
// squared length below 1e-12.
//
// Everything is sized at construction; a frame allocates nothing. No locks: one thread at a time.
#include <array>
#include <cstdint>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "vnt/renderer_common/bone_physics.hpp"

namespace vnt {

// The rotation that turns the unit vector a onto the unit vector b about their common normal:
// c·I + [v]x + v·vᵀ / (1 + c) with v = a x b and c = a · b. For opposite vectors it is the half
// turn about an axis perpendicular to a.
glm::mat3 rotation_between(const glm::vec3& a, const glm::vec3& b);
// The same block with (0, 0, 0, 1) as last row and column.
glm::mat4 rotation_between_4(const glm::vec3& a, const glm::vec3& b);

class bone_physics::particle_system {
public:
    struct link {
        uint16_t from = 0;
        uint16_t to = 0;
        float rest_length = 0.f;
    };
    struct soft_constraint {
        uint16_t from = 0;
        uint16_t to = 0;
        float rest_length = 0.f;
        float stiffness = 0.f;
    };
    struct sphere {
        glm::vec3 center{0.f};
        float radius = 0.f;
    };

    static constexpr float step_seconds = 0.016666668f;
    static constexpr uint32_t max_steps = 8;

    // Copies the masses and the positions (into both buffers), and links every particle to its
    // parent when either of the two is free at this moment; later mass changes add or remove none.
    particle_system(const std::vector<glm::vec3>& positions, const std::vector<float>& inv_masses,
                    const std::vector<uint16_t>& parents);

    // Puts the pinned particles (every particle after construction or reset) at transform · rest,
    // at rest. A transform whose [3][3] is 0 places nothing.
    void place(const std::vector<glm::vec3>& rest_positions, const glm::mat4& transform);
    // Advances to time_s on the 1/60 s tick: min(8, ticks passed) steps, or one when the time has not
    // moved on; each step integrates the gravity turned by the inverse rotation and makes two
    // constraint passes. Returns the number of steps. A NaN, infinite or negative time is tick 0;
    // larger ticks wrap modulo 2^32.
    uint32_t step(const glm::mat4& transform, const glm::quat& rotation, float time_s);
    // One step of integration: prepare_falls, then integrate_prepared.
    void integrate(const glm::vec3& acceleration);
    // Each particle's fall in a step under acceleration, worked out once for a frame's steps.
    void prepare_falls(const glm::vec3& acceleration);
    void integrate_prepared();
    // One constraint pass over the settings as they are now (prepare, then solve_prepared).
    void solve_constraints(const glm::mat4& transform);
    // What a pass needs from the settings and the transform, worked out once for a frame's steps:
    // the links and soft constraints that can move (each particle's share of the correction) and
    // the spheres that push, with their centres under transform.
    void prepare(const glm::mat4& transform);
    void solve_prepared();
    // Rebuilds global (sized by the caller) from the local matrices, roots under transform, and
    // turns every free bone about its parent particle until its tip points at its own particle.
    void update_bones(const glm::mat4& transform, const std::vector<glm::mat4>& local,
                      const std::vector<glm::vec3>& tip_offsets, const std::vector<uint16_t>& parents,
                      std::vector<glm::mat4>& global) const;
    // The same for local matrices the caller has looked at once: locals_affine tells whether the
    // first global.size() of them all have the last row (0, 0, 0, 1) (all_affine of them), so a
    // frame does not look again at matrices that never change.
    void update_bones(const glm::mat4& transform, const std::vector<glm::mat4>& local,
                      const std::vector<glm::vec3>& tip_offsets, const std::vector<uint16_t>& parents,
                      std::vector<glm::mat4>& global, bool locals_affine) const;
    // Whether the first `count` matrices all have the last row (0, 0, 0, 1).
    static bool all_affine(const std::vector<glm::mat4>& matrices, std::size_t count);
    // The next place puts every particle at rest again and the clock starts over.
    void reset();

    const std::vector<glm::vec3>& current_positions() const { return positions_[current_]; }
    const std::vector<glm::vec3>& previous_positions() const { return positions_[current_ ^ 1u]; }

    bool place_all_ = true;
    std::vector<float> inv_masses_;
    std::array<std::vector<glm::vec3>, 2> positions_;
    uint32_t current_ = 0;
    uint32_t last_tick_ = 0;
    glm::vec3 gravity_{0.f, -1.f, 0.f};
    float damping_ = 0.99f;
    std::vector<link> links_; // the hierarchy links first, then the rigid user links
    uint32_t hierarchy_links_count_ = 0;
    std::vector<soft_constraint> soft_constraints_;
    std::vector<sphere> spheres_;
    // Where the processor has AVX2 and FMA the pulls and the bone update run in builds for it; false
    // takes the builds every processor runs (for comparing the two). They agree within float rounding.
    bool vector_code_ = true;

private:
    // update_bones for transforms or local matrices whose last row is not (0, 0, 0, 1).
    void update_bones_general(const glm::mat4& transform, const std::vector<glm::mat4>& local,
                              const std::vector<glm::vec3>& tip_offsets, const std::vector<uint16_t>& parents,
                              std::vector<glm::mat4>& global) const;

    struct prepared_pull {
        uint16_t a = 0;
        uint16_t b = 0;
        float rest_length = 0.f;
        float share_a = 0.f; // scale · w_a / (w_a + w_b)
        float share_b = 0.f;
    };
    struct prepared_sphere {
        glm::vec3 centre{0.f};
        float radius2 = 0.f;
    };
    void prepare_pushes(const glm::mat4& transform);

    // Kept between frames so that a frame allocates nothing once the settings stop growing; the
    // pulls with copies of the settings they were made from, and remade only when those differ.
    std::vector<prepared_pull> pulls_;
    std::vector<prepared_sphere> pushes_;
    std::vector<float> pulled_masses_;
    std::vector<link> pulled_links_;
    std::vector<soft_constraint> pulled_soft_;
    std::vector<glm::vec3> falls_; // acceleration · step² · inverse mass, per particle
    static_assert(sizeof(link) == 8 && sizeof(soft_constraint) == 12, "compared byte by byte: no padding");
};

} // namespace vnt
