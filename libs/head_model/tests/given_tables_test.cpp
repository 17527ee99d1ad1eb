/*
 * Checks the head model's constant tables against rules they must keep: sizes, index ranges,
 * left-right mirror symmetry, landmark order, weight sums and a few fixed values. The small
 * helpers in front each test one relation and return a message for the first entry that breaks it,
 * or an empty string when it holds. `cases` gathers named checks built from these helpers, and the
 * one test at the end runs them all and reports each message under its case's name. The checks
 * only read the tables, so their order does not matter. Most symmetry checks rest on one numbering
 * rule: two vertices that mirror each other have numbers that add up to `mirror_sum`.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "vnt/head_model/action_unit_tables.hpp"
#include "vnt/head_model/beauty_tables.hpp"
#include "vnt/head_model/eye_brow_tables.hpp"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/head_model/lip_tables.hpp"
#include "vnt/head_model/tables.hpp"

namespace {

namespace au = vnt::action_unit_data;

// Converted to a signed int because the tables hold int ids, so the range checks can also catch
// negative entries without mixing signed and unsigned values.
constexpr int vertex_count = int(vnt::head_model_data::vertex_count);
// With 3308 vertices the sum is 3307, so vertex 10 pairs with 3297. The sum is odd, so no vertex
// can be its own partner under this rule; vertices on the midplane need the separate test below.
constexpr int mirror_sum = vertex_count - 1;

// The range holds 86 vertices and maps onto itself under the mirror sum (1611 + 1696 = 3307). A
// sum of 3307 therefore does not show that two vertices lie off the midplane.
bool midplane(int v) { return v >= 1611 && v <= 1696; }
// Starts right after the midplane range, so midplane vertices do not count as right half. Its 1611
// vertices pair with 0 to 1610.
bool right_half(int v) { return v >= 1697 && v < vertex_count; }

// Each check returns what is wrong, or nothing.
using problem = std::string;
using id_lists = std::initializer_list<std::span<const int>>;

// Joins parts of any streamable types, in order, into one message. Callers must pass something
// that prints as non-empty text, because an empty result means that the check passed.
template <class... Args>
problem say(const Args&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// Stops at the first bad id and names both its position and its value. An empty list passes.
problem all_vertices(std::span<const int> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] < 0 || ids[i] >= vertex_count) return say("entry ", i, " is ", ids[i]);
    return {};
}

// b[i] mirrors a[i], entry by entry.
problem mirrored(std::span<const int> a, std::span<const int> b) {
    // Sizes are compared first because the loop below indexes both lists by the length of `a`.
    if (a.size() != b.size()) return say("sizes ", a.size(), " and ", b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] + b[i] != mirror_sum) return say("entry ", i, ": ", a[i], " + ", b[i]);
    return {};
}

// The list reads the same backwards once mirrored; its middle entry sits on the midplane.
problem symmetric(std::span<const int> list) {
    // Entry i is paired with entry n - 1 - i, which cannot wrap below zero since i < n. In a list
    // of 25 the middle is i = 12, where 2 * 12 + 1 == 25; it is paired with itself and twice a
    // number is never 3307, so it has to be excused by the midplane test. A list of even length
    // has no such entry, so there all pairs must add up.
    const std::size_t n = list.size();
    for (std::size_t i = 0; i < n; ++i)
        if (list[i] + list[n - 1 - i] != mirror_sum && !(2 * i + 1 == n && midplane(list[i])))
            return say("entries ", i, " and ", n - 1 - i, ": ", list[i], ", ", list[n - 1 - i]);
    return {};
}

// The vertices of the landmarks, in the list's order, from its first entry to its last.
problem follows_landmarks(std::span<const int> verts, std::span<const int> lms) {
    // Both lists must be non-empty, since front() and back() are read at once. This also pins the
    // ends exactly; the search below would accept extra vertices before the first landmark or
    // after the last.
    if (verts.front() != frx::landmark_vertices[lms.front()] || verts.back() != frx::landmark_vertices[lms.back()])
        return say("ends ", verts.front(), ", ", verts.back());
    // Each search starts where the previous landmark was found, so a landmark that lies earlier in
    // the list is reported as out of order. Vertices between landmarks are skipped freely.
    std::size_t at = 0;
    for (int lm : lms) {
        const auto found = std::find(verts.begin() + at, verts.end(), frx::landmark_vertices[lm]);
        if (found == verts.end())
            return say("landmark ", lm, " (vertex ", frx::landmark_vertices[lm], ") out of order");
        at = std::size_t(found - verts.begin());
    }
    return {};
}

// Joins lists that each end on the vertex where the next one begins, so that shared corners appear
// once. Eyelid lists of 16 and 14 entries give 15 + 13 = 28 vertices for one eye. Each list needs
// at least one entry, because end() - 1 is taken without a check.
std::vector<int> without_last(std::initializer_list<std::span<const int>> lists) {
    std::vector<int> out;
    for (auto l : lists) out.insert(out.end(), l.begin(), l.end() - 1);
    return out;
}

// Passing both end iterators makes std::equal compare the lengths too, so a list that is merely a
// prefix of the other does not match.
problem equal(std::span<const int> got, const std::vector<int>& want) {
    if (!std::equal(got.begin(), got.end(), want.begin(), want.end())) return "differs from its rule";
    return {};
}

// Within 0.0001 of one (the weights have four decimals; a little more for their float rounding).
template <std::size_t n>
problem weights_sum_to_one(const std::array<float, n>& w) {
    // Weights come in runs of three, so 33 of them make 11 triples. The first operand is widened
    // to double, which makes the whole sum run in double and adds no float rounding of its own.
    for (std::size_t t = 0; t < n / 3; ++t)
        if (std::abs(double(w[3 * t]) + w[3 * t + 1] + w[3 * t + 2] - 1.0) > 1.0001e-4) return say("triple ", t);
    return {};
}

// Both ends are included: landmarks(17, 21) gives five vertices.
std::vector<int> landmarks(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(frx::landmark_vertices[i]);
    return out;
}

// The position of the component that mirrors component c (vertex 3307 − v or the midplane vertex
// itself, same axis).
int mirror_component(int c) {
    // A component on vertex 3297 looks for vertex 10 with the same axis. The search is needed
    // because a vertex may own one component or two, so positions cannot simply be counted from
    // the other end.
    const auto& cs = au::jaw_components;
    const int v = cs[c].vertex;
    const int want = midplane(v) ? v : mirror_sum - v;
    for (std::size_t m = 0; m < cs.size(); ++m)
        if (cs[m].vertex == want && cs[m].of == cs[c].of) return int(m);
    // Tells the caller that no partner exists; `jaw_mirror` must test for it before using the
    // result as an index.
    return -1;
}

// Finds the mouth point that mirrors point p, a midplane point being its own partner. Unlike
// `mirror_component`, a failed search gives the list's size and not -1, which is why the caller
// tests for 20 or more.
int mirror_point(int p) {
    const auto& ps = au::mouth_points;
    const int v = ps[p];
    const int want = midplane(v) ? v : mirror_sum - v;
    return int(std::find(ps.begin(), ps.end(), want) - ps.begin());
}

// Pattern b is pattern a seen in a mirror: x negated at the mirrored component, y kept.
problem jaw_mirror(const std::array<float, 30>& a, const std::array<float, 30>& b) {
    // Comparing a pattern with itself through this function tests that it is symmetric. An x
    // component on the midplane then mirrors onto itself and must equal its own negative, so it
    // has to be zero.
    for (int c = 0; c < 30; ++c) {
        const int m = mirror_component(c);
        if (m < 0) return say("component ", c, " has no mirror");
        const float sign = au::jaw_components[c].of == au::axis::x ? -1.0f : 1.0f;
        if (b[m] != sign * a[c]) return say("component ", c);
    }
    return {};
}

// The same test for the mouth, where the 40 numbers are x and y of 20 points: point p has x at 2p
// and y at 2p + 1. Only x changes sign in the mirror.
problem mouth_mirror(const std::array<float, 40>& a, const std::array<float, 40>& b) {
    for (int p = 0; p < 20; ++p) {
        const int m = mirror_point(p);
        if (m >= 20) return say("point ", p, " has no mirror");
        if (b[2 * m] != -a[2 * p] || b[2 * m + 1] != a[2 * p + 1]) return say("point ", p);
    }
    return {};
}

// One named rule. `check` follows the helpers' convention of returning an empty string on success;
// `name` is printed in front of the message on failure.
struct table_case {
    const char* name;
    std::function<problem()> check;
};

// Builds the list once, on the first call, and returns a reference to it. The checks capture
// nothing and can be added, removed or reordered independently.
const std::vector<table_case>& cases() {
    static const std::vector<table_case> list = {
        // Sizes.
        {"landmark, prior and latent sizes",
         [] {
             // The free count follows from the 30 x 30 matrix: a symmetric matrix has 30 * 29 / 2
             // = 435 elements above its diagonal, and 29 of them are in row 0, which is stored
             // separately, leaving 406.
             return frx::landmark_vertices.size() == 68 && frx::shape_prior_mean.size() == 30 &&
                            frx::shape_prior_precision.size() == 30 && frx::shape_prior_precision[0].size() == 30 &&
                            vnt::features::canonical_latents.size() == 36 && frx::shape_prior_free_count == 406
                        ? problem{}
                        : problem{"a size"};
         }},
        {"contour and control sizes",
         [] {
             // Several sizes depend on each other, so they must change together: 56 eye controls
             // are 2 * (15 + 13) from lid lists of 16 and 14, 84 lip controls are 24 + 20 + 20 +
             // 20 from the four lip lines, and 3255 is three times 1085.
             return frx::r_eye_up_verts.size() == 16 && frx::r_eye_dn_verts.size() == 14 &&
                            frx::r_brow_up_tris.size() == 33 && frx::brow_dn_weights.size() == 33 &&
                            frx::eye_control_vertices.size() == 56 && frx::eye_control_count == 199 &&
                            frx::eye_blend_vertices.size() == 1085 && frx::eye_blend_controls.size() == 3255 &&
                            frx::eye_ring_verts.size() == 122 && frx::ext_mouth_up_verts.size() == 25 &&
                            frx::ext_mouth_dn_verts.size() == 21 && frx::int_mouth_up_verts.size() == 21 &&
                            frx::int_mouth_dn_verts.size() == 21 && frx::lip_control_vertices.size() == 84 &&
                            frx::lip_control_count == 144 && frx::lip_blend_weights.size() == 1842 &&
                            vnt::features::eye_outline_right.size() == 28
                        ? problem{}
                        : problem{"a size"};
         }},
        // Every id names a vertex of the mesh.
        {"vertex ids in range",
         [] {
             // The lists have different lengths, so they are viewed as spans to share one loop.
             // The first list with a bad id ends the check; its message gives the entry but not
             // the list.
             for (std::span<const int> ids :
                  id_lists{frx::landmark_vertices, frx::r_eye_up_verts, frx::r_eye_dn_verts, frx::r_brow_up_tris,
                           frx::r_brow_dn_tris, frx::l_brow_up_tris, frx::l_brow_dn_tris, frx::eye_control_vertices,
                           frx::eye_ring_verts, frx::eye_ring_sources, frx::lip_control_vertices,
                           vnt::features::eye_outline_right, vnt::features::eye_outline_left})
                 if (auto p = all_vertices(ids); !p.empty()) return p;
             return problem{};
         }},
        {"landmark indices of eyelids 36-47 and of brows below 20",
         [] {
             // The braced list must deduce a single element type, so these four index lists need
             // to have the same type, and so do the four brow lists below.
             for (auto lms : {frx::r_eye_up_lms, frx::r_eye_dn_lms, frx::l_eye_up_lms, frx::l_eye_dn_lms})
                 for (int lm : lms)
                     if (lm < 36 || lm > 47) return say(lm);
             for (auto lms : {frx::r_brow_up_lms, frx::r_brow_dn_lms, frx::l_brow_up_lms, frx::l_brow_dn_lms})
                 for (int lm : lms)
                     if (lm < 0 || lm >= 20) return say(lm);
             return problem{};
         }},
        // Landmarks.
        {"mirror landmarks sum to 3307",
         [] {
             // These 29 pairs and the ten single landmarks below cover each of the 68 landmarks
             // exactly once.
             const int pairs[][2] = {{0, 16},  {1, 15},  {2, 14},  {3, 13},  {4, 12},  {5, 11},  {6, 10},  {7, 9},
                                     {17, 26}, {18, 25}, {19, 24}, {20, 23}, {21, 22}, {31, 35}, {32, 34}, {36, 45},
                                     {37, 44}, {38, 43}, {39, 42}, {40, 47}, {41, 46}, {48, 54}, {49, 53}, {50, 52},
                                     {55, 59}, {56, 58}, {60, 64}, {61, 63}, {65, 67}};
             for (auto [a, b] : pairs)
                 if (frx::landmark_vertices[a] + frx::landmark_vertices[b] != mirror_sum) return say(a, " and ", b);
             // These landmarks have no partner on the other side, so the sum rule cannot be
             // applied to them.
             for (int m : {8, 27, 28, 29, 30, 33, 51, 57, 62, 66})
                 if (!midplane(frx::landmark_vertices[m])) return say(m, " off the midplane");
             return problem{};
         }},
        {"lip corners on their landmarks",
         [] {
             const auto& lv = frx::landmark_vertices;
             // The numbers also obey the mirror rule: 2545 + 762 and 2515 + 792 are both 3307.
             return lv[48] == 2545 && lv[54] == 762 && lv[60] == 2515 && lv[64] == 792 ? problem{}
                                                                                       : problem{"a corner"};
         }},
        // Prior.
        {"prior row 0 starts with the diagonal's first element",
         [] {
             // Element [0][0] belongs to both the diagonal and row 0, so it is stored twice and
             // the copies must agree.
             return frx::shape_prior_precision_row0[0] == frx::shape_prior_precision_diagonal[0] ? problem{}
                                                                                                 : problem{"differs"};
         }},
        {"prior constant term is -15 ln 2pi + ln det / 2",
         [] {
             // This is the constant part of the log density of a 30-dimensional Gaussian: -(30 /
             // 2) ln 2pi plus half the log determinant of its precision matrix. Changing the
             // matrix means updating both the stored determinant and this term.
             const double term = -15.0 * std::log(2.0 * std::numbers::pi) + 0.5 * frx::shape_prior_log_det;
             return std::abs(term - frx::shape_prior_log_norm) < 1e-5 ? problem{} : say(term);
         }},
        {"precision holds its diagonal and row 0 and is symmetric",
         [] {
             // Values are compared exactly, without a tolerance. Column 0 is checked along with
             // row 0, and the inner loop then covers the other mirrored pairs.
             const auto& p = frx::shape_prior_precision;
             for (std::size_t k = 0; k < 30; ++k) {
                 if (p[k][k] != frx::shape_prior_precision_diagonal[k]) return say("diagonal ", k);
                 if (p[0][k] != frx::shape_prior_precision_row0[k] || p[k][0] != p[0][k]) return say("row 0 at ", k);
                 for (std::size_t j = 0; j < 30; ++j)
                     if (p[k][j] != p[j][k]) return say("[", k, "][", j, "]");
             }
             return problem{};
         }},
        {"assembled precision places the free elements above the diagonal, row by row",
         [] {
             // Element i gets the value i + 1, so the number found in a cell tells which input
             // element landed there, and a cell that was never filled cannot be mistaken for the
             // first element. Integers up to 406 are exact in float.
             std::array<float, frx::shape_prior_free_count> upper{};
             for (std::size_t i = 0; i < upper.size(); ++i) upper[i] = float(i + 1);
             const auto p =
                 frx::assemble_precision(frx::shape_prior_precision_diagonal, frx::shape_prior_precision_row0, upper);
             // [1][2] is the first, [1][29] the 28th, [2][3] the 29th, [28][29] the last.
             return p[1][2] == 1 && p[2][1] == 1 && p[1][29] == 28 && p[2][3] == 29 && p[29][28] == 406 &&
                            p[5][5] == frx::shape_prior_precision_diagonal[5] &&
                            p[7][0] == frx::shape_prior_precision_row0[7]
                        ? problem{}
                        : problem{"misplaced"};
         }},
        // Eyelids and brows.
        {"left eyelids mirror the right ones",
         [] {
             // Because entries are paired by position, the left lists keep the order of the right
             // ones: both start at the partner of the other's first vertex.
             if (auto p = mirrored(frx::r_eye_up_verts, frx::l_eye_up_verts); !p.empty()) return p;
             return mirrored(frx::r_eye_dn_verts, frx::l_eye_dn_verts);
         }},
        {"eyelid lists run corner to corner along their landmarks",
         [] {
             // The pair type is written out on the first element so that lists of different
             // lengths can share the braced list as spans.
             for (auto [verts, lms] :
                  {std::pair<std::span<const int>, std::span<const int>>{frx::r_eye_up_verts, frx::r_eye_up_lms},
                   {frx::r_eye_dn_verts, frx::r_eye_dn_lms},
                   {frx::l_eye_up_verts, frx::l_eye_up_lms},
                   {frx::l_eye_dn_verts, frx::l_eye_dn_lms}})
                 if (auto p = follows_landmarks(verts, lms); !p.empty()) return p;
             // The upper list ends where the lower one starts and the other way round, so the two
             // form a closed loop around the eye. Testing the right eye is enough, since the left
             // lists are its entry-by-entry mirror in the case above.
             return frx::r_eye_up_verts.front() == frx::r_eye_dn_verts.back() &&
                            frx::r_eye_up_verts.back() == frx::r_eye_dn_verts.front() &&
                            frx::r_eye_up_verts.front() == frx::landmark_vertices[36]
                        ? problem{}
                        : problem{"corners"};
         }},
        {"left brow triples mirror the right ones",
         [] {
             // Corner order within a triple matters as well as the choice of triangle: the weights
             // are stored once for both sides, so corner k on the left must mirror corner k on the
             // right.
             if (auto p = mirrored(frx::r_brow_up_tris, frx::l_brow_up_tris); !p.empty()) return p;
             return mirrored(frx::r_brow_dn_tris, frx::l_brow_dn_tris);
         }},
        {"brow weights sum to one per triple",
         [] {
             if (auto p = weights_sum_to_one(frx::brow_up_weights); !p.empty()) return p;
             return weights_sum_to_one(frx::brow_dn_weights);
         }},
        {"brow edges start in one triangle; upper triples 1 and 2 share theirs",
         [] {
             // The first triples name the same three vertices but differ in their first weight, so
             // the edges start at different points of one triangle. Entries 3 to 5 and 6 to 8 of
             // the upper list are triples 1 and 2.
             const auto& up = frx::r_brow_up_tris;
             const auto& dn = frx::r_brow_dn_tris;
             return std::equal(up.begin(), up.begin() + 3, dn.begin()) &&
                            std::equal(up.begin() + 3, up.begin() + 6, up.begin() + 6) &&
                            frx::brow_up_weights[0] != frx::brow_dn_weights[0]
                        ? problem{}
                        : problem{"differ"};
         }},
        {"eye control vertices are the eyelid lists without their last entries",
         [] {
             // The order of the four lists is part of the rule: right upper, right lower, left
             // upper, left lower.
             return equal(frx::eye_control_vertices, without_last({frx::r_eye_up_verts, frx::r_eye_dn_verts,
                                                                   frx::l_eye_up_verts, frx::l_eye_dn_verts}));
         }},
        {"eye rings: distinct right-half vertices, each ring fed by the one before",
         [] {
             const auto& verts = frx::eye_ring_verts;
             const auto& sources = frx::eye_ring_sources;
             // Ring r covers rows ring_starts[r] up to but not including ring_starts[r + 1], which
             // gives rings of 29, 29, 30 and 34 rows, 122 in all. A change in a ring's size shifts
             // every later start.
             const std::size_t ring_starts[] = {0, 29, 58, 88, 122};
             const float ring_weight[] = {1.0f, 1.0f, 0.7f, 0.3f};
             std::set<int> seen;
             for (int ring = 0; ring < 4; ++ring)
                 for (std::size_t k = ring_starts[ring]; k < ring_starts[ring + 1]; ++k) {
                     // insert reports false for a vertex already in the set, so a repeat anywhere
                     // in the four rings is caught, not just one within the same ring.
                     if (!right_half(verts[k]) || !seen.insert(verts[k]).second) return say("row ", k, " vertex");
                     if (frx::eye_ring_weights[k] != ring_weight[ring]) return say("row ", k, " weight");
                     // Ring 0 must read an eye control vertex that occurs exactly once in its
                     // list. A row in ring 2 (58 to 87) must read a vertex of ring 1, found in
                     // rows 29 to 57.
                     const int s = sources[k];
                     const bool fed =
                         ring == 0 ? std::ranges::count(frx::eye_control_vertices, s) == 1
                                   : std::find(verts.begin() + ring_starts[ring - 1], verts.begin() + ring_starts[ring],
                                               s) != verts.begin() + ring_starts[ring];
                     if (!fed) return say("row ", k, " source ", s);
                     // A vertex moves only after every row that reads it.
                     if (std::find(sources.begin(), sources.begin() + k, verts[k]) != sources.begin() + k)
                         return say("row ", k, " moves an earlier source");
                 }
             return problem{};
         }},
        // Lips.
        {"lip lines are mirror-symmetric with midplane middles",
         [] {
             // The middles are at index 12 of 25 entries and index 10 of 21, the one place where
             // `symmetric` accepts a pair that does not add up to the mirror sum.
             for (std::span<const int> v : id_lists{frx::ext_mouth_up_verts, frx::ext_mouth_dn_verts,
                                                    frx::int_mouth_up_verts, frx::int_mouth_dn_verts})
                 if (auto p = symmetric(v); !p.empty()) return p;
             return frx::ext_mouth_up_verts[12] == 1649 && frx::ext_mouth_dn_verts[10] == 1631 &&
                            frx::int_mouth_up_verts[10] == 1642 && frx::int_mouth_dn_verts[10] == 1639
                        ? problem{}
                        : problem{"middles"};
         }},
        {"lip lines close and run along their landmarks",
         [] {
             for (auto [verts, lms] : {std::pair<std::span<const int>, std::span<const int>>{frx::ext_mouth_up_verts,
                                                                                             frx::ext_mouth_up_lms},
                                       {frx::ext_mouth_dn_verts, frx::ext_mouth_dn_lms},
                                       {frx::int_mouth_up_verts, frx::int_mouth_up_lms},
                                       {frx::int_mouth_dn_verts, frx::int_mouth_dn_lms}})
                 if (auto p = follows_landmarks(verts, lms); !p.empty()) return p;
             // Each upper line ends where its lower line starts and the reverse, so the outer and
             // inner lips are two closed loops. This is what lets the control list below drop the
             // last entry of each line without losing a vertex.
             return frx::ext_mouth_up_verts.front() == frx::ext_mouth_dn_verts.back() &&
                            frx::ext_mouth_up_verts.back() == frx::ext_mouth_dn_verts.front() &&
                            frx::int_mouth_up_verts.front() == frx::int_mouth_dn_verts.back() &&
                            frx::int_mouth_up_verts.back() == frx::int_mouth_dn_verts.front()
                        ? problem{}
                        : problem{"open"};
         }},
        {"lip control vertices are the lip lines without their last entries",
         [] {
             return equal(frx::lip_control_vertices, without_last({frx::ext_mouth_up_verts, frx::ext_mouth_dn_verts,
                                                                   frx::int_mouth_up_verts, frx::int_mouth_dn_verts}));
         }},
        // Action units.
        {"eye openness on the eye landmarks, mirrored",
         [] {
             // The landmarks are listed in rising order on both eyes, while the mirror pairs are
             // 37 with 44, 38 with 43, 40 with 47 and 41 with 46. The left entries are therefore
             // swapped within each half before they are compared with the right ones.
             const auto& lv = frx::landmark_vertices;
             const auto& r = au::eye_openness_right;
             const auto& l = au::eye_openness_left;
             if (r != std::array<int, 4>{lv[37], lv[38], lv[40], lv[41]} ||
                 l != std::array<int, 4>{lv[43], lv[44], lv[46], lv[47]})
                 return problem{"not the eye landmarks"};
             return mirrored(r, std::array<int, 4>{l[1], l[0], l[3], l[2]});
         }},
        {"brow, nose, jaw and mouth samples on their landmarks",
         [] {
             std::vector<int> jaw;
             // Reduces the components to one entry per vertex by skipping a repeat of the vertex
             // just added, so a vertex's components must stay next to each other. The test for c
             // == 0 comes first because back() is not allowed on an empty vector.
             for (std::size_t c = 0; c < au::jaw_components.size(); ++c)
                 if (c == 0 || au::jaw_components[c].vertex != jaw.back()) jaw.push_back(au::jaw_components[c].vertex);
             if (auto p = equal(au::brow_vertices_right, landmarks(17, 21)); !p.empty()) return "right brow " + p;
             if (auto p = equal(au::brow_vertices_left, landmarks(22, 26)); !p.empty()) return "left brow " + p;
             if (auto p = equal(au::nose_vertices, landmarks(31, 35)); !p.empty()) return "nose " + p;
             if (auto p = equal(jaw, landmarks(0, 16)); !p.empty()) return "jaw " + p;
             if (auto p = equal(au::mouth_points, landmarks(48, 67)); !p.empty()) return "mouth " + p;
             return problem{};
         }},
        {"jaw sample: x of every contour vertex, y of all but the two at each end",
         [] {
             for (std::size_t c = 0; c < au::jaw_components.size(); ++c) {
                 const auto& [v, of] = au::jaw_components[c];
                 // The four end vertices have an x component only; the other 13 have both, giving
                 // 4 + 26 = 30 components. Two single components at the front keep each following
                 // pair on an even x and an odd y position. The end test is needed because
                 // components 1 and 29 are odd but still x.
                 const bool end = v == 3297 || v == 3287 || v == 20 || v == 10;
                 const bool y_expected = !end && c % 2 == 1;
                 if ((of == au::axis::y) != y_expected) return say("component ", c);
             }
             return problem{};
         }},
        {"nose, jaw and mouth patterns mirror each other in pairs",
         [] {
             // A copy, since std::reverse works in place. Reversing swaps landmarks 31 and 35, and
             // 32 and 34; these values keep their sign in the mirror.
             auto n0 = au::nose_patterns[0];
             std::reverse(n0.begin(), n0.end());
             if (n0 != au::nose_patterns[1]) return problem{"nose"};
             if (auto p = jaw_mirror(au::jaw_patterns[0], au::jaw_patterns[1]); !p.empty()) return "jaw sideways " + p;
             // Compared with itself, because this pattern must be symmetric and has no
             // opposite-side partner. The first two mouth patterns below are treated the same way.
             if (auto p = jaw_mirror(au::jaw_patterns[2], au::jaw_patterns[2]); !p.empty()) return "jaw open " + p;
             for (int r : {0, 1})
                 if (auto p = mouth_mirror(au::mouth_patterns[r], au::mouth_patterns[r]); !p.empty())
                     return say("mouth ", r, " ", p);
             // The remaining mouth patterns come as neighbours, 2 with 3 up to 10 with 11, so
             // inserting a single pattern among them would break the pairing.
             for (int r = 2; r < 12; r += 2)
                 if (auto p = mouth_mirror(au::mouth_patterns[r], au::mouth_patterns[r + 1]); !p.empty())
                     return say("mouth ", r, " ", p);
             return problem{};
         }},
        {"pattern units are distinct estimator outputs",
         [] {
             // The set merges the three unit lists and sorts them, so the comparison does not
             // depend on their order. A unit named twice counts once and would leave one of the 17
             // wanted numbers absent unless another entry supplies it.
             std::set<int> units(au::mouth_units.begin(), au::mouth_units.end());
             units.insert(au::jaw_units.begin(), au::jaw_units.end());
             units.insert(au::nose_units.begin(), au::nose_units.end());
             const std::set<int> want = {9, 10, 11, 12, 13, 15, 16, 17, 18, 25, 26, 27, 28, 29, 30, 31, 32};
             return units == want ? problem{} : problem{"units"};
         }},
        {"inner-lip pairs: upper and lower points, the middle pair on the midplane",
         [] {
             // Mouth point p is landmark 48 + p, so points 13 to 15 are landmarks 61 to 63 and
             // points 17 to 19 are 65 to 67. Points 12 and 16, the inner corners, belong to no
             // pair. Points 14 and 18 are the midplane landmarks 62 and 66.
             for (auto [upper, lower] : au::inner_lip_pairs)
                 if (upper < 13 || upper > 15 || lower < 17 || lower > 19) return say(upper, ", ", lower);
             return midplane(au::mouth_points[14]) && midplane(au::mouth_points[18]) ? problem{}
                                                                                     : problem{"middle pair"};
         }},
        {"mouth component weights: 1 for the outer lip, 2 for the inner",
         [] {
             // With two components per point, the first 24 belong to points 0 to 11, the outer
             // lip, and the other 16 to points 12 to 19.
             for (std::size_t k = 0; k < 40; ++k)
                 if (au::mouth_component_weights[k] != (k < 24 ? 1.0f : 2.0f)) return say(k);
             return problem{};
         }},
        {"selection rows: unit length, four decimals",
         [] {
             // For the jaw only the first three numbers of row 0 are compared; the length and
             // decimal checks below run over the mouth rows.
             const auto& first = au::jaw_selection[0];
             if (first[0] != 0.0f || first[1] != 0.0949f || first[2] != 0.166f) return say(first[1], " ", first[2]);
             for (const auto& rows : {std::span<const std::array<float, 40>>(au::mouth_selection)})
                 for (const auto& row : rows) {
                     double sum = 0;
                     for (float v : row) sum += double(v) * v;
                     // Rounding 40 entries to four decimals moves a row's length by at most about
                     // 0.0003, well inside this tolerance.
                     if (std::abs(std::sqrt(sum) - 1) > 2e-3) return say("length ", std::sqrt(sum));
                     // A value such as 0.0949 times 10000 must land within 0.01 of a whole number,
                     // here 949. The margin absorbs the float's own rounding, which is far smaller
                     // for values up to one.
                     for (float v : row)
                         if (std::abs(v * 1e4 - std::round(v * 1e4)) > 1e-2) return say(v);
                 }
             return problem{};
         }},
        // Beauty.
        {"left eye outline mirrors the right one",
         [] { return mirrored(vnt::features::eye_outline_right, vnt::features::eye_outline_left); }},
        {"reference face: no rotation or translation, scale 0.5",
         [] {
             // Only the first six latents are fixed here: entries 0 to 4 are zero and entry 5 is
             // the scale. Exact comparison works because 0 and 0.5 have exact float values.
             const auto& l = vnt::features::canonical_latents;
             return std::all_of(l.begin(), l.begin() + 5, [](float v) { return v == 0; }) && l[5] == 0.5f
                        ? problem{}
                        : problem{"pose"};
         }},
    };
    return list;
}

// Uses EXPECT and not ASSERT, so a failing case does not hide the ones after it. Within one case
// only the first problem found is shown.
TEST(given_tables, hold_their_counts_and_stated_relations) {
    for (const auto& c : cases()) {
        const problem p = c.check();
        EXPECT_TRUE(p.empty()) << c.name << ": " << p;
    }
}

} // namespace
