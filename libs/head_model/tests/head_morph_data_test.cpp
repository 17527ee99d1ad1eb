// The beauty and lips warps and the eyelash tables as committed under resources/face_mesh/: their
// stated properties, one case per table and property, and what the morphs do with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vnt/head_model/eye_brow_tables.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace {

using namespace vnt;

// Vertices in this closed range are their own mirror images.
constexpr int midline_first = 1611, midline_last = 1696;
// Outside the midline, ids pair up from both ends: 0 with 3307, and 1610 with 1697. Applying the
// function twice gives back the starting id.
constexpr int mirror_of(int v) { return v >= midline_first && v <= midline_last ? v : 3307 - v; }

// Gives nullopt when the folder is absent or one of the files cannot be opened, which the tests
// treat as a reason to skip. Tables that are present but malformed are not skipped: the exception
// from the check leaves this function and fails the test.
std::optional<morph_tables> committed_tables() {
    const auto folder = test::engine_head_resources();
    if (!folder) return std::nullopt;
    std::vector<std::vector<uint8_t>> files;
    // The files are collected in the order of the name list, because the parser receives only
    // their contents and can tell them apart by position alone.
    for (const char* name : morph_table_files) {
        std::ifstream in(*folder / name, std::ios::binary);
        if (!in) return std::nullopt;
        files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    auto tables = morph_tables_from_files(files);
    check(tables);
    return tables;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it is written in
// and so has to expand inside the test body. It also declares `loaded`, which owns the tables that
// t refers to, so it can be used once per scope.
#define COMMITTED_TABLES(t)                                                                                            \
    const auto loaded = committed_tables();                                                                            \
    if (!loaded) GTEST_SKIP() << "resources/face_mesh/ holds no morph tables";                                         \
    const morph_tables& t = *loaded

using vec2 = std::array<double, 2>;
// Twice the signed area of triangle abc, positive when it runs counter-clockwise with y up: (0,0),
// (1,0), (0,1) gives 1. A flipped triangle changes the sign and a collapsed one gives 0.
double cross(const vec2& a, const vec2& b, const vec2& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// The beauty entry's point after the morph with the six weights, as the morphs updater moves it.
vec2 beauty_after(const std::array<float, 21>& entry, const std::array<float, 6>& w) {
    // An entry is seven xyz triples: the position at 0 to 2, then six displacements starting at 3,
    // 6, 9, 12, 15 and 18. Only x and y are used here, as the flip test works in the plane.
    vec2 p{entry[0], entry[1]};
    for (std::size_t n = 0; n < 6; ++n)
        for (std::size_t c = 0; c < 2; ++c) p[c] += w[n] * entry[3 * (n + 1) + c];
    return p;
}

// The six weights of a face weight fw, a distance blend u and the eye and nose weights.
std::array<float, 6> beauty_weights(float fw, float u, float eyes, float nose) {
    // v is a tent that peaks at fw 0.5, and t stays 0 up to 0.5 and then rises to 1. For example
    // fw 0.75 gives v 0.5 and t 0.5, while fw 0 gives 0 for both.
    const float v = 1.f - std::fabs(2.f * fw - 1.f), t = std::max(0.f, 2.f * fw - 1.f);
    // The order must match the displacement triples of an entry: near mid, near strong, far mid,
    // far strong, eyes, nose.
    return {(1.f - u) * v, (1.f - u) * t, u * v, u * t, eyes, nose};
}

// The vertices on the outline of a triangle list: those of edges without an opposite.
std::set<int> outline_of(const std::vector<uint16_t>& triangles) {
    // Two neighbours with the same winding run along their shared edge in opposite directions. In
    // (0,1,2) and (2,1,3) the edge 1-2 meets 2-1 and is inner, while the other four edges have no
    // partner. This relies on consistent winding: a shared edge run the same way by both triangles
    // would count as outline.
    std::set<std::pair<int, int>> directed;
    for (std::size_t i = 0; i < triangles.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k) directed.insert({triangles[i + k], triangles[i + (k + 1) % 3]});
    std::set<int> out;
    for (const auto& [a, b] : directed)
        if (!directed.count({b, a})) out.insert({a, b});
    return out;
}

// One named statement about a table. The two texts serve only the failure message; the predicate
// returns false at the first violation it meets.
struct property {
    const char* table;
    const char* what;
    std::function<bool(const morph_tables&)> holds;
};

const std::vector<property>& properties() {
    static const std::vector<property> list = {
        {"beauty", "843 distinct entries following vertices 1 to 3306",
         [](const morph_tables& t) {
             // The set drops duplicates, so a size of 843 proves the ids distinct. The size is
             // compared first, which keeps begin() and rbegin() from being dereferenced on an
             // empty set; they are the smallest and largest id.
             const std::set<int> ids(t.beauty_indices.begin(), t.beauty_indices.end());
             return ids.size() == 843 && *ids.begin() >= 1 && *ids.rbegin() <= 3306;
         }},
        {"beauty", "the 1620 warp triangles use every entry",
         [](const morph_tables& t) {
             // 4860 is 3 times 1620. The loader's check has already refused indices of 843 and
             // above, so 843 distinct values means that no entry is left out.
             return t.beauty_triangles.size() == 4860 &&
                    std::set<int>(t.beauty_triangles.begin(), t.beauty_triangles.end()).size() == 843;
         }},
        {"beauty", "mirror-antisymmetric in x",
         [](const morph_tables& t) {
             // Maps a face vertex id to its row in the table, because the mirror function works on
             // vertex ids while the rows are numbered separately.
             std::map<int, std::size_t> entry;
             for (std::size_t i = 0; i < t.beauty_indices.size(); ++i) entry[t.beauty_indices[i]] = i;
             for (std::size_t i = 0; i < t.beauty_indices.size(); ++i) {
                 const auto found = entry.find(mirror_of(t.beauty_indices[i]));
                 if (found == entry.end()) return false;
                 const auto &a = t.beauty_vertices[i], &b = t.beauty_vertices[found->second];
                 // Steps over the position and the six displacements alike: x must change sign
                 // within 1e-5, and y and z must be equal bit for value.
                 for (std::size_t k = 0; k < 21; k += 3)
                     if (std::fabs(a[k] + b[k]) > 1e-5f || a[k + 1] != b[k + 1] || a[k + 2] != b[k + 2]) return false;
             }
             return true;
         }},
        {"beauty", "an anchor ring of unmoved entries encloses the warp mesh",
         [](const morph_tables& t) {
             // The warp triangles index table rows, not face vertices, so the outline can be used
             // directly to look up entries.
             const auto ring = outline_of(t.beauty_triangles);
             for (int i : ring)
                 for (std::size_t k = 3; k < 21; ++k)
                     if (t.beauty_vertices[std::size_t(i)][k] != 0.f) return false;
             // The count also catches an empty outline, for which the loop above would pass
             // without testing anything.
             return ring.size() == 64;
         }},
        {"beauty", "the anchors sit outside the vertex they follow, beyond the jaw",
         [](const morph_tables& t) {
             for (int i : outline_of(t.beauty_triangles)) {
                 const auto& e = t.beauty_vertices[std::size_t(i)];
                 const std::size_t v = t.beauty_indices[std::size_t(i)];
                 // Distances are measured from the point (0, -20) in the face plane. Only anchors
                 // below y -60 are compared, and each has to lie strictly farther out than the
                 // reference vertex it follows.
                 const double r = std::hypot(t.reference_vertices[3 * v], t.reference_vertices[3 * v + 1] + 20);
                 if (e[1] < -60 && std::hypot(e[0], e[1] + 20) <= r) return false;
             }
             return true;
         }},
        {"beauty", "jaw slimming moves towards the midline, more when strong and when far",
         [](const morph_tables& t) {
             bool moved = false;
             for (const auto& e : t.beauty_vertices) {
                 const float x = e[0], near_mid = e[3], near_strong = e[6], far_mid = e[9], far_strong = e[12];
                 // A displacement towards the midline has the sign opposite to x: x 40 with d -2
                 // gives -80 and passes, and so does an unmoved entry with 0.
                 for (const float d : {near_mid, near_strong, far_mid, far_strong})
                     if (d * x > 0) return false;
                 // Strong is compared with mid at the same distance, and far with near at the same
                 // strength. Equality is allowed, which lets unmoved entries through.
                 if (std::fabs(near_strong) < std::fabs(near_mid) || std::fabs(far_mid) < std::fabs(near_mid) ||
                     std::fabs(far_strong) < std::fabs(near_strong))
                     return false;
                 // Without this a table of zeros would satisfy every comparison above.
                 moved = moved || near_mid != 0;
             }
             return moved;
         }},
        {"beauty", "eye enlargement points away from the eye centres, nose narrowing towards the midline",
         [](const morph_tables& t) {
             vec2 centre{0, 0};
             // Each listed vertex adds a sixteenth of its position, so the sum is the mean of a
             // 16-vertex contour.
             for (int v : frx::l_eye_up_verts)
                 centre[0] += t.reference_vertices[3 * std::size_t(v)] / 16,
                     centre[1] += t.reference_vertices[3 * std::size_t(v) + 1] / 16;
             bool eyes = false, nose = false;
             for (const auto& e : t.beauty_vertices) {
                 // Only one eye centre is computed; entries on the other side of the midline use
                 // it with x negated.
                 const vec2 c{e[0] > 0 ? centre[0] : -centre[0], centre[1]};
                 // The dot product of the offset from the eye centre and the displacement is
                 // negative when the entry moves inwards. The small tolerance absorbs rounding.
                 if ((e[0] - c[0]) * e[15] + (e[1] - c[1]) * e[16] < -1e-6) return false;
                 if (e[18] * e[0] > 0) return false;
                 eyes = eyes || e[15] != 0;
                 nose = nose || e[18] != 0;
             }
             return eyes && nose;
         }},
        {"lips", "731 ascending ids closed under mirroring, with mirrored displacements",
         [](const morph_tables& t) {
             // is_sorted lets equal neighbours pass; the map size of 731 below is what rules out
             // duplicates.
             if (!std::is_sorted(t.lips_indices.begin(), t.lips_indices.end())) return false;
             std::map<int, std::size_t> at;
             for (std::size_t i = 0; i < t.lips_indices.size(); ++i) at[t.lips_indices[i]] = i;
             if (at.size() != 731) return false;
             for (std::size_t i = 0; i < t.lips_indices.size(); ++i) {
                 const auto found = at.find(mirror_of(t.lips_indices[i]));
                 if (found == at.end()) return false;
                 const auto &a = t.lips_displacements[i], &b = t.lips_displacements[found->second];
                 if (std::fabs(a[0] + b[0]) > 1e-6f || a[1] != b[1] || a[2] != b[2]) return false;
             }
             return true;
         }},
        {"lips", "the 1342 warp triangles use every vertex",
         [](const morph_tables& t) {
             return t.lips_triangles.size() == 4026 &&
                    std::set<int>(t.lips_triangles.begin(), t.lips_triangles.end()).size() == 731;
         }},
        {"lips", "outwards at most 1.5 and forwards, zero on the region's edge",
         [](const morph_tables& t) {
             // The limit of 1.5 applies to the length in the xy plane; z is only required not to
             // be negative.
             for (const auto& d : t.lips_displacements)
                 if (std::hypot(d[0], d[1]) > 1.5f + 1e-5f || d[2] < 0) return false;
             // Displacements that are zero on the outline let the warped region join the unmoved
             // face around it without a step.
             for (int i : outline_of(t.lips_triangles))
                 if (t.lips_displacements[std::size_t(i)] != std::array<float, 3>{0, 0, 0}) return false;
             return true;
         }},
        {"lashes", "pairs of neighbouring lid positions with weights summing to 1",
         [](const morph_tables& t) {
             for (std::size_t set = 0; set < 2; ++set)
                 for (std::size_t i = 0; i < lash_tables::strip_length; ++i) {
                     // Each strip position is blended from two lid contour points, given as a pair
                     // of positions and their weights.
                     const auto [j0, j1] = t.lashes.contour_pairs[set][i];
                     const auto [w0, w1] = t.lashes.contour_weights[set][i];
                     if (std::abs(int(j0) - int(j1)) != 1 || std::fabs(w0 + w1 - 1) > 1e-5f) return false;
                     // Position 0 is open to set 0 only: the pair {0, 1} is valid there and
                     // refused in set 1.
                     if (set == 1 && (j0 < 1 || j1 < 1)) return false;
                 }
             return true;
         }},
        {"lashes", "100 roots of length and curl 0; length, curl, spread and uv within their ranges",
         [](const morph_tables& t) {
             const auto& l = t.lashes;
             if (std::count(l.length.begin(), l.length.end(), 0.f) != 100) return false;
             for (std::size_t k = 0; k < lash_tables::vertex_count; ++k) {
                 // Refuses a zero length with a nonzero curl. The reverse is allowed, so a lash
                 // vertex of nonzero length may have curl 0.
                 if ((l.length[k] == 0) != (l.curl[k] == 0) && l.length[k] == 0) return false;
                 if (l.length[k] < -0.088f || l.length[k] > 12.273f || l.curl[k] < -2.766f || l.curl[k] > 1.2f ||
                     std::fabs(l.spread[k]) > 2.836f)
                     return false;
                 if (l.uv[k][0] < 0.0202f || l.uv[k][0] > 0.9985f || l.uv[k][1] < 0.0985f || l.uv[k][1] > 0.9117f)
                     return false;
             }
             return true;
         }},
        {"lashes", "entry i of strips 1 and 2 (3 and 4) share length, curl and uv, with opposite spread",
         [](const morph_tables& t) {
             const auto& l = t.lashes;
             // Strips are numbered from 0 here, so s and s + 1 are the strips 1 and 2, then 3 and
             // 4, of the description.
             for (std::size_t s : {0u, 2u})
                 for (std::size_t i = 0; i < lash_tables::strip_length; ++i) {
                     const std::size_t a = l.strip_vertices[s][i], b = l.strip_vertices[s + 1][i];
                     if (l.length[a] != l.length[b] || l.curl[a] != l.curl[b] || l.uv[a] != l.uv[b] ||
                         l.spread[a] != -l.spread[b])
                         return false;
                 }
             return true;
         }},
        {"lashes", "uv runs along the lid and from root to tip",
         [](const morph_tables& t) {
             const auto& l = t.lashes;
             for (std::size_t s = 0; s < 4; ++s)
                 for (std::size_t i = 0; i < lash_tables::strip_length; ++i)
                     for (std::size_t j = 0; j < lash_tables::strip_length; ++j) {
                         const std::size_t a = l.strip_vertices[s][i], b = l.strip_vertices[s][j];
                         const auto pa = l.contour_pairs[s / 2][i], pb = l.contour_pairs[s / 2][j];
                         const auto wa = l.contour_weights[s / 2][i], wb = l.contour_weights[s / 2][j];
                         // At the same lid position the longer vertex must have the larger second
                         // uv coordinate. Comparing the two orderings also demands that neither is
                         // less when the other is not.
                         if (pa == pb && wa == wb && (l.length[a] < l.length[b]) != (l.uv[a][1] < l.uv[b][1]))
                             return false;
                         // The lid position as one number: the pair {3, 4} with weights {0.75,
                         // 0.25} gives 3.25, and so does {4, 3} with {0.25, 0.75}.
                         const float la = pa[0] + wa[1] * float(pa[1] - pa[0]),
                                     lb = pb[0] + wb[1] * float(pb[1] - pb[0]);
                         // One direction is enough, because i and j both run over the whole strip
                         // and each pair comes up in both orders.
                         if (la < lb - 1e-4f && !(l.uv[a][0] < l.uv[b][0])) return false;
                     }
             return true;
         }},
    };
    return list;
}

TEST(head_morph_data, every_table_has_its_stated_properties) {
    COMMITTED_TABLES(t);
    // A non-fatal expectation, so one run reports all the properties that fail.
    for (const auto& p : properties()) EXPECT_TRUE(p.holds(t)) << p.table << ": " << p.what;
}

TEST(head_morph_data, beauty_weights_0_leave_every_entry_and_no_weights_flip_a_warp_triangle) {
    COMMITTED_TABLES(t);
    for (const auto& e : t.beauty_vertices) {
        // With fw 0 both v and t are 0, so all six weights vanish and exact equality can be
        // expected.
        const auto after = beauty_after(e, beauty_weights(0, 0, 0, 0));
        EXPECT_EQ(after[0], e[0]);
        EXPECT_EQ(after[1], e[1]);
    }
    // At these corners exactly one of the four jaw weights is 1 and the others are 0: fw 0.5
    // selects mid, fw 1 strong, u 0 near and u 1 far. Eyes and nose are added at full weight each
    // time.
    for (const float fw : {0.5f, 1.f})
        for (const float u : {0.f, 1.f}) {
            const auto w = beauty_weights(fw, u, 1, 1);
            for (std::size_t i = 0; i < t.beauty_triangles.size(); i += 3) {
                std::array<vec2, 3> before, after;
                for (std::size_t k = 0; k < 3; ++k) {
                    const auto& e = t.beauty_vertices[t.beauty_triangles[i + k]];
                    before[k] = {e[0], e[1]};
                    after[k] = beauty_after(e, w);
                }
                // The unmoved mesh has to wind counter-clockwise too, otherwise a positive area
                // after the morph would not mean that the triangle kept its side.
                EXPECT_GT(cross(before[0], before[1], before[2]), 0) << i / 3;
                EXPECT_GT(cross(after[0], after[1], after[2]), 0) << "fw " << fw << " u " << u << ": " << i / 3;
            }
        }
}

TEST(head_morph_data, the_lips_morph_at_weight_1_flips_no_warp_triangle) {
    COMMITTED_TABLES(t);
    for (std::size_t i = 0; i < t.lips_triangles.size(); i += 3) {
        std::array<vec2, 3> before, after;
        for (std::size_t k = 0; k < 3; ++k) {
            // n is a row of the lips tables and v the face vertex it stands for. Lips rows hold
            // displacements only, so positions come from the reference vertices.
            const std::size_t n = t.lips_triangles[i + k];
            const std::size_t v = std::size_t(t.lips_indices[n]);
            before[k] = {t.reference_vertices[3 * v], t.reference_vertices[3 * v + 1]};
            after[k] = {before[k][0] + t.lips_displacements[n][0], before[k][1] + t.lips_displacements[n][1]};
        }
        // The product is positive only when both areas have the same sign, so either winding is
        // accepted, while a flipped or collapsed triangle fails.
        EXPECT_GT(cross(before[0], before[1], before[2]) * cross(after[0], after[1], after[2]), 0) << i / 3;
    }
}

} // namespace
