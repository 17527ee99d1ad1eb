#include "vnt/renderer_common/internal/physics/particle_system.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <glm/geometric.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace vnt {

namespace {

constexpr float no_length = 1e-12f;

#if defined(__x86_64__)
bool has_avx2_fma() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

// 1 / sqrt(x) for x of at least no_length: the processor's estimate and one Newton step (about 23
// bits), without the long wait of a square root followed by a division.
inline float inverse_sqrt(float x) {
#if defined(__SSE__)
    const float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return y * (1.5f - 0.5f * x * y * y);
#else
    return 1.f / std::sqrt(x);
#endif
}

uint32_t tick_of(float time_s) {
    const float ticks = time_s / bone_physics::particle_system::step_seconds;
    if (!(ticks >= 0.f) || std::isinf(ticks)) return 0; // NaN, negative or infinite
    return uint32_t(uint64_t(std::fmod(double(ticks), 4294967296.0)));
}

} // namespace

namespace {

// rotation_between's body, inlined into the bone update.
__attribute__((always_inline)) inline glm::mat3 turn_between(const glm::vec3& a, const glm::vec3& b) {
    const glm::vec3 v = glm::cross(a, b);
    const float c = glm::dot(a, b);
    if (1.f + c <= 1e-6f) {
        // Opposite: the half turn 2·n·nᵀ − I about a unit axis n perpendicular to a.
        const glm::vec3 helper = std::abs(a.x) < 0.57f   ? glm::vec3(1, 0, 0)
                                 : std::abs(a.y) < 0.57f ? glm::vec3(0, 1, 0)
                                                         : glm::vec3(0, 0, 1);
        const glm::vec3 n = glm::normalize(glm::cross(a, helper));
        glm::mat3 r(-1.f);
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) r[col][row] += 2.f * n[col] * n[row];
        return r;
    }
    const float k = 1.f / (1.f + c);
    // Column-major: r[col][row].
    glm::mat3 r;
    r[0] = glm::vec3(c + k * v.x * v.x, k * v.x * v.y + v.z, k * v.x * v.z - v.y);
    r[1] = glm::vec3(k * v.y * v.x - v.z, c + k * v.y * v.y, k * v.y * v.z + v.x);
    r[2] = glm::vec3(k * v.z * v.x + v.y, k * v.z * v.y - v.x, c + k * v.z * v.z);
    return r;
}

} // namespace

glm::mat3 rotation_between(const glm::vec3& a, const glm::vec3& b) { return turn_between(a, b); }

glm::mat4 rotation_between_4(const glm::vec3& a, const glm::vec3& b) { return glm::mat4(rotation_between(a, b)); }

bone_physics::particle_system::particle_system(const std::vector<glm::vec3>& positions,
                                               const std::vector<float>& inv_masses,
                                               const std::vector<uint16_t>& parents)
    : inv_masses_(inv_masses), positions_{positions, positions}, falls_(positions.size()) {
    for (std::size_t i = 0; i < parents.size() && i < positions.size(); ++i) {
        const uint16_t p = parents[i];
        if (p == i || p >= positions.size()) continue;
        if (inv_masses[i] == 0.f && inv_masses[p] == 0.f) continue;
        links_.push_back({uint16_t(i), p, glm::length(positions[i] - positions[p])});
    }
    hierarchy_links_count_ = uint32_t(links_.size());
}

void bone_physics::particle_system::place(const std::vector<glm::vec3>& rest_positions, const glm::mat4& transform) {
    if (transform[3][3] == 0.f) return;
    auto& a = positions_[0];
    auto& b = positions_[1];
    for (std::size_t i = 0; i < inv_masses_.size(); ++i) {
        if (!place_all_ && inv_masses_[i] != 0.f) continue;
        const glm::vec3 p = glm::vec3(transform * glm::vec4(rest_positions[i], 1.f));
        a[i] = p;
        b[i] = p;
    }
    place_all_ = false;
}

uint32_t bone_physics::particle_system::step(const glm::mat4& transform, const glm::quat& rotation, float time_s) {
    const glm::vec3 acceleration = glm::conjugate(rotation) * gravity_;
    const uint32_t tick = tick_of(time_s);
    const uint32_t steps = tick > last_tick_ ? std::min(max_steps, tick - last_tick_) : 1u;
    prepare(transform);
    prepare_falls(acceleration);
    for (uint32_t s = 0; s < steps; ++s) {
        integrate_prepared();
        solve_prepared();
        solve_prepared();
    }
    last_tick_ = tick;
    return steps;
}

void bone_physics::particle_system::integrate(const glm::vec3& acceleration) {
    prepare_falls(acceleration);
    integrate_prepared();
}

void bone_physics::particle_system::prepare_falls(const glm::vec3& acceleration) {
    const glm::vec3 a = acceleration * 0.00027777781f;
    for (std::size_t i = 0; i < inv_masses_.size(); ++i) falls_[i] = a * inv_masses_[i];
}

namespace {

// prev = cur + (cur − prev) · damping + fall, float by float over the packed positions.
void integrate_floats_default(const float* cur, float* prev, const float* fall, float damping, std::size_t n) {
    for (std::size_t f = 0; f < n; ++f) prev[f] = cur[f] + (cur[f] - prev[f]) * damping + fall[f];
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void integrate_floats_avx2(const float* cur, float* prev, const float* fall,
                                                               float damping, std::size_t n) {
    const __m256 d = _mm256_set1_ps(damping);
    std::size_t f = 0;
    for (; f + 8 <= n; f += 8) {
        const __m256 c = _mm256_loadu_ps(cur + f);
        const __m256 moved = _mm256_mul_ps(_mm256_sub_ps(c, _mm256_loadu_ps(prev + f)), d);
        _mm256_storeu_ps(prev + f, _mm256_add_ps(_mm256_add_ps(c, moved), _mm256_loadu_ps(fall + f)));
    }
    integrate_floats_default(cur + f, prev + f, fall + f, damping, n - f);
}
#endif

} // namespace

void bone_physics::particle_system::integrate_prepared() {
    static_assert(sizeof(glm::vec3) == 3 * sizeof(float)); // packed positions
    const float* cur = &positions_[current_].data()->x;
    float* prev = &positions_[current_ ^ 1u].data()->x;
    const std::size_t n = 3 * inv_masses_.size();
#if defined(__x86_64__)
    if (vector_code_ && has_avx2_fma())
        integrate_floats_avx2(cur, prev, &falls_.data()->x, damping_, n);
    else
#endif
        integrate_floats_default(cur, prev, &falls_.data()->x, damping_, n);
    current_ ^= 1u;
}

void bone_physics::particle_system::solve_constraints(const glm::mat4& transform) {
    prepare(transform);
    solve_prepared();
}

namespace {

// Whether `copy` holds the same bytes as `now` (the settings are plain records without padding; a
// changed sign of zero counts as a change).
template <typename T>
bool same_values(const std::vector<T>& now, const std::vector<T>& copy) {
    static_assert(std::is_trivially_copyable_v<T>);
    return now.size() == copy.size() &&
           (now.empty() || std::memcmp(now.data(), copy.data(), sizeof(T) * now.size()) == 0);
}

} // namespace

void bone_physics::particle_system::prepare(const glm::mat4& transform) {
    prepare_pushes(transform);
    // The pulls depend on the masses, links and soft constraints only: rebuilt when one changed.
    if (same_values(inv_masses_, pulled_masses_) && same_values(links_, pulled_links_) &&
        same_values(soft_constraints_, pulled_soft_))
        return;
    pulled_masses_ = inv_masses_;
    pulled_links_ = links_;
    pulled_soft_ = soft_constraints_;
    pulls_.clear();
    const float* w = inv_masses_.data();
    const auto add = [&](uint16_t a, uint16_t b, float rest_length, float scale) {
        const float sum = w[a] + w[b];
        if (sum == 0.f) return; // two pinned ends: nothing moves
        const float k = scale / sum;
        pulls_.push_back({a, b, rest_length, w[a] * k, w[b] * k});
    };
    for (const auto& l : links_) add(l.from, l.to, l.rest_length, 1.f);
    for (const auto& c : soft_constraints_) add(c.from, c.to, c.rest_length, c.stiffness);
}

void bone_physics::particle_system::prepare_pushes(const glm::mat4& transform) {
    pushes_.clear();
    for (const auto& s : spheres_) {
        const float r2 = s.radius * s.radius;
        if (!(r2 > 0.f)) continue; // pushes nothing
        pushes_.push_back({glm::vec3(transform * glm::vec4(s.center, 1.f)), r2});
    }
}

namespace {

// The pulls in order. Each moves a and b toward their rest distance by its shares of the full
// correction: a' = a − d·share_a + d·(share_a·rest)/len, b' = b + d·share_b − d·(share_b·rest)/len
// with d = a − b; coinciding particles have no direction and are left alone.
//
// Along a chain the next pull's b is this pull's a', and the wait for each length is the whole
// cost: the next difference is d' = A − a' = P − Q·y with P = A − (a − d·share_a), Q = d·share_a·rest
// and y = 1/len, so its squared length PP − 2y·PQ + y²·QQ needs, once y is known, two multiply-adds
// instead of the new a', the difference and its dot product. The three dot products run beside the
// square root. Within float rounding of the direct form.
template <typename Pull>
__attribute__((always_inline)) inline void solve_pulls(const Pull* pulls, std::size_t count, glm::vec3* pos) {
    if (count == 0) return;
    float ax = 0, ay = 0, az = 0, bx = 0, by = 0, bz = 0, dx = 0, dy = 0, dz = 0, len2 = 0;
    const auto load = [&](const Pull& l) {
        ax = pos[l.a].x, ay = pos[l.a].y, az = pos[l.a].z;
        bx = pos[l.b].x, by = pos[l.b].y, bz = pos[l.b].z;
        dx = ax - bx, dy = ay - by, dz = az - bz;
        len2 = dx * dx + dy * dy + dz * dz;
    };
    load(pulls[0]);
    for (std::size_t j = 0; j < count; ++j) {
        const Pull& l = pulls[j];
        const bool last = j + 1 == count;
        if (len2 < no_length) {
            if (!last) load(pulls[j + 1]);
            continue;
        }
        const float y = inverse_sqrt(len2);
        const float ra = l.share_a * l.rest_length, rb = l.share_b * l.rest_length;
        const float nax = ax - dx * l.share_a, nay = ay - dy * l.share_a, naz = az - dz * l.share_a;
        const float nbx = bx + dx * l.share_b, nby = by + dy * l.share_b, nbz = bz + dz * l.share_b;
        const float ka = ra * y, kb = rb * y;
        const float cx = nax + dx * ka, cy = nay + dy * ka, cz = naz + dz * ka;
        pos[l.b] = glm::vec3(nbx - dx * kb, nby - dy * kb, nbz - dz * kb);
        // a after b: a pull from a particle to itself keeps the a side.
        pos[l.a] = glm::vec3(cx, cy, cz);
        if (last) break;
        const Pull& m = pulls[j + 1];
        if (m.b != l.a || m.a == l.a || m.a == l.b) {
            load(m);
            continue;
        }
        const glm::vec3 next = pos[m.a];
        const float px = next.x - nax, py = next.y - nay, pz = next.z - naz;
        const float qx = dx * ra, qy = dy * ra, qz = dz * ra;
        const float pp = px * px + py * py + pz * pz;
        const float pq = px * qx + py * qy + pz * qz;
        const float qq = qx * qx + qy * qy + qz * qz;
        len2 = pp + y * (y * qq - 2.f * pq);
        ax = next.x, ay = next.y, az = next.z;
        bx = cx, by = cy, bz = cz;
        dx = px - qx * y, dy = py - qy * y, dz = pz - qz * y;
    }
}

template <typename Pull>
void solve_pulls_default(const Pull* pulls, std::size_t count, glm::vec3* pos) {
    solve_pulls(pulls, count, pos);
}

#if defined(__x86_64__)
// The same built for AVX2 (three-operand forms); the float steps stay as written, unfused.
template <typename Pull>
__attribute__((target("avx2,fma"))) void solve_pulls_avx2(const Pull* pulls, std::size_t count, glm::vec3* pos) {
    solve_pulls(pulls, count, pos);
}

// The sphere pass on eight particles at a time: their x, y and z split from the packed positions
// (each output lane from a distinct lane of one of three loads: two blends and a permutation),
// every sphere tested on all eight, and only a particle that some sphere may hold goes through the
// spheres one after the other as in the portable pass. The test allows a relative 1e-5 over the
// radius, so it never misses a particle the exact comparison below would push. `spheres` holds
// centre x, y, z and squared radius per sphere.
__attribute__((target("avx2,fma"))) void push_out_avx2(glm::vec3* pos, std::size_t n, const float* spheres,
                                                       std::size_t count) {
    static_assert(sizeof(glm::vec3) == 3 * sizeof(float)); // packed positions
    const auto push = [&](glm::vec3& p) {
        for (std::size_t k = 0; k < count; ++k) {
            const float* s = spheres + 4 * k;
            const float ex = p.x - s[0], ey = p.y - s[1], ez = p.z - s[2];
            const float e2 = ex * ex + ey * ey + ez * ez;
            if (s[3] > e2 && e2 >= no_length)
                p = glm::vec3(s[0], s[1], s[2]) + glm::vec3(ex, ey, ez) * std::sqrt(s[3] / e2);
        }
    };
    const auto may_hold = [&](const glm::vec3& p) {
        for (std::size_t k = 0; k < count; ++k) {
            const float* s = spheres + 4 * k;
            const float ex = p.x - s[0], ey = p.y - s[1], ez = p.z - s[2];
            if (ex * ex + ey * ey + ez * ez < s[3] * 1.00001f) return true;
        }
        return false;
    };
    const __m256i x_order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i y_order = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i z_order = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const float* at = &pos[i].x;
        const __m256 a = _mm256_loadu_ps(at), b = _mm256_loadu_ps(at + 8), c = _mm256_loadu_ps(at + 16);
        const __m256 x = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), x_order);
        const __m256 y = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), y_order);
        const __m256 z = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), z_order);
        __m256 held = _mm256_setzero_ps();
        for (std::size_t k = 0; k < count; ++k) {
            const float* s = spheres + 4 * k;
            const __m256 dx = _mm256_sub_ps(x, _mm256_set1_ps(s[0]));
            const __m256 dy = _mm256_sub_ps(y, _mm256_set1_ps(s[1]));
            const __m256 dz = _mm256_sub_ps(z, _mm256_set1_ps(s[2]));
            const __m256 d2 = _mm256_fmadd_ps(dz, dz, _mm256_fmadd_ps(dy, dy, _mm256_mul_ps(dx, dx)));
            held = _mm256_or_ps(held, _mm256_cmp_ps(d2, _mm256_set1_ps(s[3] * 1.00001f), _CMP_LT_OQ));
        }
        int lanes = _mm256_movemask_ps(held);
        while (lanes) {
            push(pos[i + std::size_t(__builtin_ctz(unsigned(lanes)))]);
            lanes &= lanes - 1;
        }
    }
    for (; i < n; ++i)
        if (may_hold(pos[i])) push(pos[i]);
}
#endif

} // namespace

void bone_physics::particle_system::solve_prepared() {
    glm::vec3* pos = positions_[current_].data();
    const prepared_pull* pulls = pulls_.data();
#if defined(__x86_64__)
    if (vector_code_ && has_avx2_fma())
        solve_pulls_avx2(pulls, pulls_.size(), pos);
    else
#endif
        solve_pulls_default(pulls, pulls_.size(), pos);
    if (pushes_.empty()) return;
#if defined(__x86_64__)
    if (vector_code_ && has_avx2_fma()) {
        static_assert(sizeof(prepared_sphere) == 4 * sizeof(float));
        return push_out_avx2(pos, positions_[current_].size(), reinterpret_cast<const float*>(pushes_.data()),
                             pushes_.size());
    }
#endif
    // A sphere moves only the particle itself, so particle by particle over the spheres in order
    // is the same as sphere by sphere. Four spheres at a time tell whether any holds the particle
    // (most particles lie outside all); only then do the spheres push it one after the other.
    using f4 = float __attribute__((vector_size(16)));
    using i4 = int32_t __attribute__((vector_size(16)));
    const std::size_t n = positions_[current_].size();
    const std::size_t spheres = pushes_.size();
    const prepared_sphere* sp = pushes_.data();
    for (std::size_t first = 0; first < spheres; first += 4) {
        const std::size_t count = std::min<std::size_t>(4, spheres - first);
        f4 sx{}, sy{}, sz{}, r2{};
        for (std::size_t k = 0; k < count; ++k) {
            sx[k] = sp[first + k].centre.x;
            sy[k] = sp[first + k].centre.y;
            sz[k] = sp[first + k].centre.z;
            r2[k] = sp[first + k].radius2; // unused lanes: radius 0 holds nothing
        }
        for (std::size_t i = 0; i < n; ++i) {
            glm::vec3 p = pos[i];
            const f4 dx = p.x - sx, dy = p.y - sy, dz = p.z - sz;
            const f4 d2 = dx * dx + dy * dy + dz * dz;
            const i4 inside = (r2 > d2) & (d2 >= no_length);
            if (!(inside[0] | inside[1] | inside[2] | inside[3])) continue;
            for (std::size_t k = first; k < first + count; ++k) {
                const prepared_sphere& s = sp[k];
                const float ex = p.x - s.centre.x, ey = p.y - s.centre.y, ez = p.z - s.centre.z;
                const float e2 = ex * ex + ey * ey + ez * ez;
                if (s.radius2 > e2 && e2 >= no_length) p = s.centre + glm::vec3(ex, ey, ez) * std::sqrt(s.radius2 / e2);
            }
            pos[i] = p;
        }
    }
}

namespace {

// Last row (0, 0, 0, 1).
bool affine(const glm::mat4& m) { return m[0][3] == 0.f && m[1][3] == 0.f && m[2][3] == 0.f && m[3][3] == 1.f; }

using f4 = float __attribute__((vector_size(16)));

struct columns {
    f4 c[4];
};

inline columns load(const glm::mat4& m) {
    columns out;
    std::memcpy(&out, &m, sizeof out);
    return out;
}

inline f4 vec(const glm::vec3& v, float w) { return f4{v.x, v.y, v.z, w}; }

using i4 = int32_t __attribute__((vector_size(16)));

// Lane k of v in every lane, in registers (a subscript goes through memory).
template <int k>
__attribute__((always_inline)) inline f4 splat(const f4& v) {
#if defined(__clang__)
    return __builtin_shufflevector(v, v, k, k, k, k);
#else
    return __builtin_shuffle(v, i4{k, k, k, k});
#endif
}

// r0·v[0] + r1·v[1] + r2·v[2], summed left to right.
__attribute__((always_inline)) inline f4 turn(const f4& r0, const f4& r1, const f4& r2, const f4& v) {
    return r0 * splat<0>(v) + r1 * splat<1>(v) + r2 * splat<2>(v);
}

// The bone update for affine matrices on four-float columns: every bone's matrix from its
// parent's, then, for a free bone, the turn about its parent particle that points its tip at its
// own particle. Each bone waits for its parent, so the chain's latency is the cost.
__attribute__((always_inline)) inline void update_affine(const glm::mat4& transform, const glm::mat4* local,
                                                         const glm::vec3* tip_offsets, const uint16_t* parents,
                                                         const float* inv_masses, const glm::vec3* cur,
                                                         std::size_t count, glm::mat4* global) {
    const columns root = load(transform);
    // Four separate columns, so that the matrix being built stays in registers; the previous
    // bone's matrix too, for a child that follows its parent (a chain), instead of waiting for the
    // store to come back.
    f4 p0 = root.c[0], p1 = root.c[1], p2 = root.c[2], p3 = root.c[3];
    for (std::size_t i = 0; i < count; ++i) {
        const uint16_t p = parents[i];
        if (p + 1u != i) {
            const columns parent = p < i ? load(global[p]) : root;
            p0 = parent.c[0], p1 = parent.c[1], p2 = parent.c[2], p3 = parent.c[3];
        }
        const columns l = load(local[i]);
        // parent · local in the order of the full product: the terms with local's zero w add +0
        // and the last row comes out (0, 0, 0, 1) by itself.
        f4 g0 = turn(p0, p1, p2, l.c[0]), g1 = turn(p0, p1, p2, l.c[1]), g2 = turn(p0, p1, p2, l.c[2]);
        f4 g3 = turn(p0, p1, p2, l.c[3]) + p3;
        if (inv_masses[i] != 0.f) {
            const glm::vec3 pivot = cur[p];
            // The tip as parent · (local · offset): beside the product g instead of after it.
            const glm::vec3 t = tip_offsets[i];
            const glm::mat4& lm = local[i];
            const f4 u =
                vec(glm::vec3(lm[0]) * t.x + glm::vec3(lm[1]) * t.y + glm::vec3(lm[2]) * t.z + glm::vec3(lm[3]), 1.f);
            const f4 tip4 = p0 * u[0] + p1 * u[1] + p2 * u[2] + p3 - vec(pivot, 1.f);
            const glm::vec3 tip(tip4[0], tip4[1], tip4[2]);
            const glm::vec3 target = cur[i] - pivot;
            const float tip2 = glm::dot(tip, tip);
            const float target2 = glm::dot(target, target);
            if (tip2 >= no_length && target2 >= no_length) {
                // turn_between(tip / s, w) with s = |tip|, its dot and cross products taken on the
                // unscaled tip beside the square root, and 1 / (1 + c) as s / (s + tip · w).
                const glm::vec3 w = target / std::sqrt(target2);
                const float s = std::sqrt(tip2);
                const float tw = glm::dot(tip, w);
                const glm::vec3 cross = glm::cross(tip, w);
                const float inv = 1.f / s;
                f4 r0, r1, r2;
                if (s + tw <= 1e-6f * s) {
                    const glm::mat3 r = turn_between(tip * inv, w);
                    r0 = vec(r[0], 0.f), r1 = vec(r[1], 0.f), r2 = vec(r[2], 0.f);
                } else {
                    // c·I + [v]x + k·v·vᵀ with v = cross · inv, c = tw · inv and k = s / (s + tw), a
                    // column at a time: column j is (k·v_j)·v plus c on the diagonal and the
                    // cross-product terms, each element the same two roundings as the scalar form
                    // (x − y is x + (−y)); the w lanes come out 0.
                    const f4 v = vec(cross, 0.f) * inv;
                    const float c = tw * inv;
                    const f4 kv = s / (s + tw) * v;
                    r0 = kv[0] * v + f4{c, v[2], -v[1], 0.f};
                    r1 = kv[1] * v + f4{-v[2], c, v[0], 0.f};
                    r2 = kv[2] * v + f4{v[1], -v[0], c, 0.f};
                }
                const f4 pivot4 = vec(pivot, 1.f);
                const f4 shift = pivot4 - (r0 * pivot.x + r1 * pivot.y + r2 * pivot.z); // w: 1
                g0 = turn(r0, r1, r2, g0), g1 = turn(r0, r1, r2, g1), g2 = turn(r0, r1, r2, g2);
                g3 = turn(r0, r1, r2, g3) + shift;
            }
        }
        std::memcpy(static_cast<void*>(&global[i][0]), &g0, sizeof g0);
        std::memcpy(static_cast<void*>(&global[i][1]), &g1, sizeof g1);
        std::memcpy(static_cast<void*>(&global[i][2]), &g2, sizeof g2);
        std::memcpy(static_cast<void*>(&global[i][3]), &g3, sizeof g3);
        p0 = g0, p1 = g1, p2 = g2, p3 = g3;
    }
}

void update_affine_default(const glm::mat4& transform, const glm::mat4* local, const glm::vec3* tip_offsets,
                           const uint16_t* parents, const float* inv_masses, const glm::vec3* cur, std::size_t count,
                           glm::mat4* global) {
    update_affine(transform, local, tip_offsets, parents, inv_masses, cur, count, global);
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void update_affine_avx2(const glm::mat4& transform, const glm::mat4* local,
                                                            const glm::vec3* tip_offsets, const uint16_t* parents,
                                                            const float* inv_masses, const glm::vec3* cur,
                                                            std::size_t count, glm::mat4* global) {
    update_affine(transform, local, tip_offsets, parents, inv_masses, cur, count, global);
}
#endif

} // namespace

void bone_physics::particle_system::update_bones(const glm::mat4& transform, const std::vector<glm::mat4>& local,
                                                 const std::vector<glm::vec3>& tip_offsets,
                                                 const std::vector<uint16_t>& parents,
                                                 std::vector<glm::mat4>& global) const {
    update_bones(transform, local, tip_offsets, parents, global, all_affine(local, global.size()));
}

bool bone_physics::particle_system::all_affine(const std::vector<glm::mat4>& matrices, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!affine(matrices[i])) return false;
    return true;
}

void bone_physics::particle_system::update_bones(const glm::mat4& transform, const std::vector<glm::mat4>& local,
                                                 const std::vector<glm::vec3>& tip_offsets,
                                                 const std::vector<uint16_t>& parents, std::vector<glm::mat4>& global,
                                                 bool locals_affine) const {
    if (!locals_affine || !affine(transform))
        return update_bones_general(transform, local, tip_offsets, parents, global);
    const glm::vec3* cur = positions_[current_].data();
#if defined(__x86_64__)
    if (vector_code_ && has_avx2_fma())
        return update_affine_avx2(transform, local.data(), tip_offsets.data(), parents.data(), inv_masses_.data(), cur,
                                  global.size(), global.data());
#endif
    update_affine_default(transform, local.data(), tip_offsets.data(), parents.data(), inv_masses_.data(), cur,
                          global.size(), global.data());
}

void bone_physics::particle_system::update_bones_general(const glm::mat4& transform,
                                                         const std::vector<glm::mat4>& local,
                                                         const std::vector<glm::vec3>& tip_offsets,
                                                         const std::vector<uint16_t>& parents,
                                                         std::vector<glm::mat4>& global) const {
    const auto& cur = positions_[current_];
    for (std::size_t i = 0; i < global.size(); ++i) {
        const uint16_t p = parents[i];
        global[i] = p < i ? global[p] * local[i] : transform * local[i];
        if (inv_masses_[i] == 0.f) continue;
        const glm::vec3 pivot = cur[p];
        const glm::vec3 tip = glm::vec3(global[i] * glm::vec4(tip_offsets[i], 1.f)) - pivot;
        const glm::vec3 target = cur[i] - pivot;
        const float tip2 = glm::dot(tip, tip);
        const float target2 = glm::dot(target, target);
        if (tip2 < no_length || target2 < no_length) continue;
        // translate(pivot) · R · translate(-pivot) · global, column by column: each column's xyz turns
        // about the pivot in proportion to its w.
        const glm::mat3 r = turn_between(tip / std::sqrt(tip2), target / std::sqrt(target2));
        const glm::vec3 shift = pivot - r * pivot;
        glm::mat4& g = global[i];
        for (int c = 0; c < 4; ++c) {
            const glm::vec3 turned = r * glm::vec3(g[c]) + shift * g[c].w;
            g[c] = glm::vec4(turned, g[c].w);
        }
    }
}

void bone_physics::particle_system::reset() {
    place_all_ = true;
    current_ = 0;
    last_tick_ = 0;
}

} // namespace vnt
