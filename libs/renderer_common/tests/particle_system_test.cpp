#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vnt/renderer_common/internal/physics/particle_system.hpp"

namespace {

using vnt::bone_physics;
using system_t = vnt::bone_physics::particle_system;

const glm::quat no_turn(1, 0, 0, 0);

// Particle 0 free at (0, 1, 0), particle 1 a pinned anchor at the origin, linked.
system_t hanging() { return system_t({{0, 1, 0}, {0, 0, 0}}, {1.f, 0.f}, {1, 1}); }

TEST(particle_system, one_step_from_rest_falls_by_the_squared_step_whatever_the_damping) {
    for (float damping : {0.f, 0.5f, 0.99f, 1.f}) {
        system_t s({{0, 0, 0}}, {1.f}, {0});
        s.damping_ = damping;
        s.place({{0, 0, 0}}, glm::mat4(1.f));
        EXPECT_EQ(s.step(glm::mat4(1.f), no_turn, 0.f), 1u);
        EXPECT_FLOAT_EQ(s.current_positions()[0].y, -0.00027777781f) << damping;
        EXPECT_EQ(s.current_positions()[0].x, 0.f);
    }
}

// Integration, in both builds, gives exactly the per-particle form cur + (cur − prev)·damping +
// a·w, with a mass changed between frames taking effect in the next. 23 particles: eight-float
// blocks and a tail.
TEST(particle_system, integration_is_the_per_particle_form_exactly) {
    for (bool vector_code : {true, false}) {
        std::vector<glm::vec3> positions;
        std::vector<float> masses;
        std::vector<uint16_t> parents;
        for (int i = 0; i < 23; ++i) {
            positions.push_back({0.37f * float(i), -0.11f * float(i * i), 1.f / float(i + 3)});
            masses.push_back(i % 5 == 0 ? 0.f : 1.f / float(i));
            parents.push_back(uint16_t(i));
        }
        system_t s(positions, masses, parents);
        s.vector_code_ = vector_code;
        s.damping_ = 0.93f;
        s.gravity_ = {0.3f, -9.8f, 0.7f};
        s.place(positions, glm::mat4(1.f));
        s.step(glm::mat4(1.f), no_turn, 0.f);
        for (int frame = 1; frame <= 3; ++frame) {
            if (frame == 3) s.inv_masses_[7] = 2.5f;
            const std::vector<glm::vec3> cur = s.current_positions(), prev = s.previous_positions();
            s.step(glm::mat4(1.f), no_turn, 0.f);
            const glm::vec3 a = s.gravity_ * 0.00027777781f;
            for (std::size_t i = 0; i < cur.size(); ++i) {
                const glm::vec3 expected = cur[i] + (cur[i] - prev[i]) * s.damping_ + a * s.inv_masses_[i];
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(s.current_positions()[i][c], expected[c])
                        << "vector code " << vector_code << " frame " << frame << " particle " << i;
            }
        }
    }
}

TEST(particle_system, steps_follow_the_sixtieth_second_tick) {
    system_t s = hanging();
    struct {
        float time;
        uint32_t steps;
    } cases[] = {{0.f, 1}, {0.f, 1}, {0.51f, 8}, {0.51f, 1}, {0.56f, 3}, {1.56f, 8}, {1.01f, 1}, {1.06f, 3}};
    for (const auto& c : cases) EXPECT_EQ(s.step(glm::mat4(1.f), no_turn, c.time), c.steps) << c.time;
    s.reset();
    EXPECT_EQ(s.last_tick_, 0u);
    EXPECT_EQ(s.step(glm::mat4(1.f), no_turn, 0.f), 1u);
    EXPECT_EQ(s.step(glm::mat4(1.f), no_turn, 1.f), 8u);
}

TEST(particle_system, ticks_of_hostile_times_are_defined) {
    system_t s = hanging();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float t : {nan, -1.f, inf, -inf}) {
        s.step(glm::mat4(1.f), no_turn, t);
        EXPECT_EQ(s.last_tick_, 0u) << t;
    }
    // About 10^9 s from a host clock: the tick wraps modulo 2^32.
    s.step(glm::mat4(1.f), no_turn, 1e9f);
    const double ticks = double(1e9f / system_t::step_seconds);
    EXPECT_EQ(s.last_tick_, uint32_t(uint64_t(std::fmod(ticks, 4294967296.0))));
}

TEST(particle_system, placement) {
    // A transform with [3][3] = 0 places nothing and keeps place_all_.
    system_t s({{1, 2, 3}, {0, 0, 0}}, {1.f, 0.f}, {1, 1});
    glm::mat4 broken = glm::translate(glm::mat4(1.f), glm::vec3(10, 0, 0));
    broken[3][3] = 0.f;
    s.place({{1, 2, 3}, {0, 0, 0}}, broken);
    EXPECT_TRUE(s.place_all_);
    EXPECT_EQ(s.current_positions()[0], glm::vec3(1, 2, 3));

    // The first placement moves everyone; later ones only the pinned particles, at rest.
    const glm::mat4 moved = glm::translate(glm::mat4(1.f), glm::vec3(10, 0, 0));
    s.place({{1, 2, 3}, {0, 0, 0}}, moved);
    EXPECT_FALSE(s.place_all_);
    EXPECT_EQ(s.current_positions()[0], glm::vec3(11, 2, 3));
    const glm::mat4 further = glm::translate(glm::mat4(1.f), glm::vec3(20, 0, 0));
    s.place({{1, 2, 3}, {0, 0, 0}}, further);
    EXPECT_EQ(s.current_positions()[0], glm::vec3(11, 2, 3));
    EXPECT_EQ(s.current_positions()[1], glm::vec3(20, 0, 0));
    EXPECT_EQ(s.previous_positions()[1], glm::vec3(20, 0, 0));
}

TEST(particle_system, a_pinned_particle_ends_at_its_transformed_rest_position) {
    system_t s = hanging();
    s.gravity_ = {3, -50, 1};
    const std::vector<glm::vec3> rest{{0, 1, 0}, {0, 0, 0}};
    const glm::mat4 t = glm::rotate(glm::translate(glm::mat4(1.f), glm::vec3(2, 3, 4)), 0.7f, glm::vec3(0, 0, 1));
    for (int frame = 0; frame < 20; ++frame) {
        s.place(rest, t);
        s.step(t, glm::angleAxis(0.3f, glm::vec3(1, 0, 0)), float(frame) / 30.f);
        EXPECT_EQ(s.current_positions()[1], glm::vec3(t * glm::vec4(0, 0, 0, 1))) << frame;
    }
}

TEST(particle_system, links_and_soft_constraints) {
    // Two pinned ends move nothing.
    system_t pinned({{0, 0, 0}, {3, 0, 0}}, {0.f, 0.f}, {0, 0});
    pinned.links_.push_back({0, 1, 1.f});
    pinned.solve_constraints(glm::mat4(1.f));
    EXPECT_EQ(pinned.current_positions()[0], glm::vec3(0, 0, 0));
    EXPECT_EQ(pinned.current_positions()[1], glm::vec3(3, 0, 0));

    // A rigid link closes the whole gap, shared by inverse mass; stiffness 0.5 closes half of it.
    struct {
        float stiffness;
        float expected_x1;
    } cases[] = {{1.f, 1.f}, {0.5f, 2.f}};
    for (const auto& c : cases) {
        system_t s({{0, 0, 0}, {3, 0, 0}}, {0.f, 1.f}, {0, 0});
        if (c.stiffness < 1.f)
            s.soft_constraints_.push_back({0, 1, 1.f, c.stiffness});
        else
            s.links_.push_back({0, 1, 1.f});
        s.solve_constraints(glm::mat4(1.f));
        EXPECT_FLOAT_EQ(s.current_positions()[1].x, c.expected_x1) << c.stiffness;
        EXPECT_EQ(s.current_positions()[0], glm::vec3(0, 0, 0));
    }

    // Coinciding particles have no direction: the link is skipped, nothing becomes NaN.
    system_t same({{1, 1, 1}, {1, 1, 1}}, {1.f, 1.f}, {1, 1});
    same.links_.push_back({0, 1, 1.f});
    same.soft_constraints_.push_back({0, 1, 1.f, 0.5f});
    same.solve_constraints(glm::mat4(1.f));
    EXPECT_EQ(same.current_positions()[0], glm::vec3(1, 1, 1));
}

TEST(particle_system, hierarchy_links_are_made_once_from_the_construction_masses) {
    // 0 free under anchor 2; 1 pinned under anchor 2: no link between two pinned particles.
    system_t s({{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}, {1.f, 0.f, 0.f}, {2, 2, 2});
    ASSERT_EQ(s.links_.size(), 1u);
    EXPECT_EQ(s.hierarchy_links_count_, 1u);
    EXPECT_EQ(s.links_[0].from, 0);
    EXPECT_EQ(s.links_[0].to, 2);
    EXPECT_FLOAT_EQ(s.links_[0].rest_length, 1.f);
}

TEST(particle_system, spheres_push_out_to_their_surface) {
    struct {
        glm::vec3 particle;
        float radius;
        glm::vec3 expected;
    } cases[] = {
        {{0.5f, 0, 0}, 1.f, {1, 0, 0}},    // inside: onto the surface
        {{1, 0, 0}, 1.f, {1, 0, 0}},       // on the surface: stays
        {{2, 0, 0}, 1.f, {2, 0, 0}},       // outside
        {{0, 0, 0}, 1.f, {0, 0, 0}},       // at the centre: no direction, not pushed
        {{0.5f, 0, 0}, 0.f, {0.5f, 0, 0}}, // radius 0 does nothing
    };
    for (const auto& c : cases) {
        system_t s({c.particle}, {1.f}, {0});
        s.spheres_.push_back({{0, 0, 0}, c.radius});
        s.solve_constraints(glm::mat4(1.f));
        EXPECT_EQ(s.current_positions()[0], c.expected) << c.particle.x << " r " << c.radius;
    }
    // The centre moves with the transform; pinned particles are pushed too.
    system_t s({{10.5f, 0, 0}}, {0.f}, {0});
    s.spheres_.push_back({{0, 0, 0}, 1.f});
    s.solve_constraints(glm::translate(glm::mat4(1.f), glm::vec3(10, 0, 0)));
    EXPECT_FLOAT_EQ(s.current_positions()[0].x, 11.f);
}

TEST(rotation_between, turns_a_onto_b) {
    const glm::vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    const glm::vec3 tilted = glm::normalize(glm::vec3(1, 2, 3));
    struct {
        glm::vec3 a, b;
    } cases[] = {{x, x}, {x, y}, {y, z}, {tilted, x}, {x, -x}, {y, -y}, {z, -z}, {tilted, -tilted}};
    for (const auto& c : cases) {
        const glm::mat3 r = vnt::rotation_between(c.a, c.b);
        const glm::vec3 turned = r * c.a;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(turned[k], c.b[k], 1e-6f);
        // A proper rotation: orthonormal with determinant 1.
        const glm::mat3 rrt = r * glm::transpose(r);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(rrt[i][j], i == j ? 1.f : 0.f, 1e-6f);
        EXPECT_NEAR(glm::determinant(r), 1.f, 1e-6f);
    }
    // Equal vectors give the identity; column 0 is (c + k vx², k vx vy + vz, k vx vz − vy).
    EXPECT_EQ(vnt::rotation_between(x, x), glm::mat3(1.f));
    const glm::vec3 a = glm::normalize(glm::vec3(1, 1, 0)), b = glm::normalize(glm::vec3(0, 1, 1));
    const glm::vec3 v = glm::cross(a, b);
    const float c = glm::dot(a, b), k = 1.f / (1.f + c);
    const glm::mat3 r = vnt::rotation_between(a, b);
    EXPECT_EQ(r[0], glm::vec3(c + k * v.x * v.x, k * v.x * v.y + v.z, k * v.x * v.z - v.y));
    const glm::mat4 r4 = vnt::rotation_between_4(a, b);
    EXPECT_EQ(glm::mat3(r4), r);
    EXPECT_EQ(r4[3], glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(glm::vec4(r4[0][3], r4[1][3], r4[2][3], r4[3][3]), glm::vec4(0, 0, 0, 1));
}

// One constraint pass against the direct form, pull after pull: a -= d·share_a·(1 − rest/len),
// b += d·share_b·(1 − rest/len). A chain (each pull's b the last one's a), then links out of chain
// order, one back onto a particle just moved, one between two pinned particles and soft ones.
TEST(particle_system, a_pass_matches_the_direct_form) {
    std::vector<glm::vec3> positions;
    std::vector<float> masses;
    std::vector<uint16_t> parents;
    for (int i = 0; i < 10; ++i) {
        positions.push_back({0.3f * std::sin(float(i)), -0.2f * float(i), 0.1f * std::cos(2.f * float(i))});
        masses.push_back(i == 0 || i == 9 ? 0.f : 1.f + 0.1f * float(i));
        parents.push_back(uint16_t(i == 0 ? 0 : i - 1));
    }
    system_t s(positions, masses, parents);
    s.links_.push_back({3, 7, 0.5f});
    s.links_.push_back({7, 2, 0.4f});
    s.links_.push_back({2, 7, 0.6f});
    s.links_.push_back({0, 9, 1.f});
    s.soft_constraints_.push_back({5, 1, 0.3f, 0.5f});
    s.soft_constraints_.push_back({8, 5, 0.2f, 0.25f});
    s.place(positions, glm::mat4(1.f));

    std::vector<glm::vec3> expected = positions;
    const auto pull = [&](uint16_t a, uint16_t b, float rest, float stiffness) {
        const float sum = masses[a] + masses[b];
        if (sum == 0.f) return;
        const glm::vec3 d = expected[a] - expected[b];
        const float len = glm::length(d);
        const glm::vec3 correction = d * (1.f - rest / len) * (stiffness / sum);
        const glm::vec3 new_a = expected[a] - correction * masses[a];
        expected[b] += correction * masses[b];
        expected[a] = new_a;
    };
    for (const auto& l : s.links_) pull(l.from, l.to, l.rest_length, 1.f);
    for (const auto& c : s.soft_constraints_) pull(c.from, c.to, c.rest_length, c.stiffness);
    s.solve_constraints(glm::mat4(1.f));
    for (std::size_t i = 0; i < expected.size(); ++i)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.current_positions()[i][c], expected[i][c], 2e-6f) << i << " " << c;
}

// The builds for AVX2 and FMA (where the processor has them) against the ones every processor runs:
// a swaying 12-bone strand with a soft constraint and two spheres, 30 frames of two steps, then
// the bone matrices.
TEST(particle_system, both_builds_agree) {
    constexpr int n = 12;
    std::vector<glm::vec3> positions;
    std::vector<float> masses;
    std::vector<uint16_t> parents;
    for (int i = 0; i < n; ++i) {
        positions.push_back({0.05f * float(i), -0.1f * float(i), 0});
        masses.push_back(i == 0 ? 0.f : 1.f);
        parents.push_back(uint16_t(i == 0 ? 0 : i - 1));
    }
    std::vector<glm::mat4> local(n), global_a(n), global_b(n);
    std::vector<glm::vec3> tips(n, glm::vec3(0.05f, -0.1f, 0));
    for (int i = 0; i < n; ++i)
        local[std::size_t(i)] = glm::translate(glm::mat4(1.f), i == 0 ? glm::vec3(0) : glm::vec3(0.05f, -0.1f, 0));
    const auto make = [&](bool vector_code) {
        system_t s(positions, masses, parents);
        s.vector_code_ = vector_code;
        s.gravity_ = {0, -9.8f, 0};
        s.soft_constraints_.push_back({2, 7, 0.3f, 0.4f});
        s.spheres_.push_back({{0.2f, -0.6f, 0.05f}, 0.15f});
        s.spheres_.push_back({{0.4f, -1.0f, -0.05f}, 0.2f});
        return s;
    };
    system_t a = make(true), b = make(false);
    for (int frame = 1; frame <= 30; ++frame) {
        const glm::mat4 t = glm::translate(glm::mat4(1.f), glm::vec3(0.3f * std::sin(0.3f * float(frame)), 0, 0));
        for (system_t* s : {&a, &b}) {
            s->place(positions, t);
            s->step(t, no_turn, float(frame) / 30.f);
        }
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(a.current_positions()[std::size_t(i)][c], b.current_positions()[std::size_t(i)][c], 1e-4f)
                    << "frame " << frame << " particle " << i;
    }
    const glm::mat4 t = glm::translate(glm::mat4(1.f), glm::vec3(0.1f, 0.2f, 0));
    a.update_bones(t, local, tips, parents, global_a);
    b.update_bones(t, local, tips, parents, global_b);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(global_a[std::size_t(i)][c][r], global_b[std::size_t(i)][c][r], 1e-4f) << i;
}

} // namespace
