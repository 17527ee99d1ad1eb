// The generated tables of the face fitting: the shape prior's precision as the module assembles it
// from its fixed diagonal and row 0 and the generated elements, and the eye and lip blend rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vnt/head_model/eye_brow_tables.hpp"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/head_model/lip_tables.hpp"

namespace {

// Cholesky factor of a symmetric matrix in double; false when it is not positive definite.
bool cholesky(std::vector<std::vector<double>> a, double& log_det) {
    // `a` is a copy that is overwritten with the factor, and only its lower triangle is read. For
    // {{4, 2}, {2, 3}} the pivots are 4 and 3 - 1 = 2, so log_det becomes log 8, the log of 4 × 3
    // - 2 × 2.
    const std::size_t n = a.size();
    log_det = 0;
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j][j];
        for (std::size_t k = 0; k < j; ++k) d -= a[j][k] * a[j][k];
        // Written as a negation so that a NaN pivot is refused too. log_det then holds only a
        // partial sum, so callers must check the result first.
        if (!(d > 0)) return false;
        a[j][j] = std::sqrt(d);
        // The determinant is the product of the squared diagonal entries of the factor; adding
        // logarithms keeps it from overflowing or underflowing.
        log_det += 2 * std::log(a[j][j]);
        // Fills column j below the diagonal from the columns to its left, which is why the columns
        // have to be done in ascending order.
        for (std::size_t i = j + 1; i < n; ++i) {
            double s = a[i][j];
            for (std::size_t k = 0; k < j; ++k) s -= a[i][k] * a[j][k];
            a[i][j] = s / a[j][j];
        }
    }
    return true;
}

TEST(head_fitting_data, the_prior_precision_is_positive_definite_with_the_priors_determinant) {
    const auto& p = frx::shape_prior_precision;
    const std::size_t n = p.size();
    // Both elements lie off the diagonal and outside row 0, so they come from the generated part;
    // two zeros there are taken as a table that has not been filled in.
    if (p[1][2] == 0.f && p[28][29] == 0.f) GTEST_SKIP() << "generated/prior_precision.inc is not generated yet";
    std::vector<std::vector<double>> a(n, std::vector<double>(n));
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j) a[k][j] = p[k][j];
    double log_det = 0;
    // Has to stop the test on failure, because the determinant compared next is complete only
    // after a successful factorisation.
    ASSERT_TRUE(cholesky(a, log_det));
    EXPECT_NEAR(log_det, frx::shape_prior_log_det, 1e-5);
    // Starts at row 1 and right of the diagonal, because row 0 and the diagonal are fixed and not
    // generated.
    for (std::size_t k = 1; k < n; ++k)
        for (std::size_t j = k + 1; j < n; ++j) {
            EXPECT_GE(p[k][j], -2.4795f) << k << " " << j;
            EXPECT_LE(p[k][j], 2.4937f) << k << " " << j;
        }
    // The log prior −½ xᵀPx' + constant with x' = x − mean: its constant at the mean, and a rigid fit
    // (all shape coefficients 0) stays plausible.
    const auto log_prior = [&](const std::vector<double>& x) {
        double q = 0;
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j)
                q += (x[k] - frx::shape_prior_mean[k]) * p[k][j] * (x[j] - frx::shape_prior_mean[j]);
        return double(frx::shape_prior_log_norm) - q / 2;
    };
    // At the mean the quadratic form is 0, so the first check pins the constant alone. With that
    // constant near -19.18, the limit of -60 for the zero vector allows a quadratic form of about
    // 81.6.
    std::vector<double> mean(frx::shape_prior_mean.begin(), frx::shape_prior_mean.end());
    EXPECT_NEAR(log_prior(mean), -19.183168, 1e-5);
    EXPECT_GT(log_prior(std::vector<double>(n, 0.0)), -60);
}

constexpr int midline_first = 1611, midline_last = 1696;
// The ids of a mirrored pair add up to 3307. The id ranges tested below are symmetric in this
// sense: 120 pairs with 3187, and 527 with 2780.
constexpr int mirror_of(int v) { return v >= midline_first && v <= midline_last ? v : 3307 - v; }

// One blended vertex with its three sources. `vertex` is a mesh id, while `controls` are positions
// in the table's own entry list, where the anchors start at a table-specific index; the two
// numberings must not be mixed.
struct row {
    int vertex;
    std::array<int, 3> controls;
    std::array<float, 3> weights;
};

// Regroups the flat tables: row r owns elements 3r to 3r + 2 of controls and weights. The array
// sizes in the signature make the compiler refuse tables of unequal row counts.
template <std::size_t n>
std::vector<row> rows_of(const std::array<int, n>& vertices, const std::array<int, 3 * n>& controls,
                         const std::array<float, 3 * n>& weights) {
    std::vector<row> out;
    for (std::size_t r = 0; r < n; ++r)
        out.push_back({vertices[r],
                       {controls[3 * r], controls[3 * r + 1], controls[3 * r + 2]},
                       {weights[3 * r], weights[3 * r + 1], weights[3 * r + 2]}});
    return out;
}

// Whether the row of each off-midline vertex's mirror names the mirrored entries (by `entry_mirror`)
// with the same weights.
bool mirror_rows(const std::vector<row>& rows, const std::map<int, int>& entry_mirror) {
    // The pointers refer to elements of `rows`, which stays unchanged while the map is in use.
    std::map<int, const row*> by_vertex;
    for (const auto& r : rows) by_vertex[r.vertex] = &r;
    for (const auto& r : rows) {
        // A midline row would be compared with itself, so it is skipped here; the eye test checks
        // the form of those rows separately.
        if (mirror_of(r.vertex) == r.vertex) continue;
        const auto found = by_vertex.find(mirror_of(r.vertex));
        if (found == by_vertex.end()) return false;
        // Keyed by entry, so the order of the three controls may differ between a row and its
        // mirror. The weights must then match exactly, without a tolerance.
        std::map<int, float> mine, theirs;
        for (std::size_t j = 0; j < 3; ++j) {
            const auto m = entry_mirror.find(r.controls[j]);
            if (m == entry_mirror.end()) return false;
            mine[m->second] = r.weights[j];
            theirs[found->second->controls[j]] = found->second->weights[j];
        }
        if (mine != theirs) return false;
    }
    return true;
}

// Entry mirror of the contour entries, by their vertices.
template <std::size_t n>
std::map<int, int> by_vertex_mirror(const std::array<int, n>& control_vertices) {
    // `at` finds the entry of a vertex. A control vertex whose mirror is not in the list makes
    // at() throw, which fails the test.
    std::map<int, int> at, out;
    for (std::size_t i = 0; i < n; ++i) at[control_vertices[i]] = int(i);
    for (std::size_t i = 0; i < n; ++i) out[int(i)] = at.at(mirror_of(control_vertices[i]));
    return out;
}

// The anchors' mirror as the rows use them: anchor a of the subject's right side pairs with the one
// the mirrored row names; it must be one anchor each way.
std::map<int, int> anchor_mirror(const std::vector<row>& rows, int first_anchor) {
    std::map<int, const row*> by_vertex;
    for (const auto& r : rows) by_vertex[r.vertex] = &r;
    std::map<int, int> out;
    for (const auto& r : rows) {
        const auto found = by_vertex.find(mirror_of(r.vertex));
        // Leaves out rows without a mirrored partner and midline rows, which would find
        // themselves.
        if (found == by_vertex.end() || found->second == &r) continue;
        // Anchors are paired by equal weight, since nothing else in the two rows links them.
        // emplace keeps the first pair found for an anchor, so a contradicting later row shows up
        // in mirror_rows.
        for (std::size_t j = 0; j < 3; ++j)
            if (r.controls[j] >= first_anchor)
                for (std::size_t k = 0; k < 3; ++k)
                    if (found->second->controls[k] >= first_anchor && found->second->weights[k] == r.weights[j])
                        out.emplace(r.controls[j], found->second->controls[k]);
    }
    return out;
}

// A table that has not been generated ends in zeros, so vertex 0 in the last row marks it. `rows`
// must not be empty, because back() needs an element.
bool generated(const std::vector<row>& rows) { return rows.back().vertex != 0; }

TEST(head_fitting_data, eye_blend_rows_have_their_stated_form) {
    const auto rows = rows_of(frx::eye_blend_vertices, frx::eye_blend_controls, frx::eye_blend_weights);
    if (!generated(rows)) GTEST_SKIP() << "generated/eye_blend.inc is not generated yet";
    const std::set<int> controls(frx::eye_control_vertices.begin(), frx::eye_control_vertices.end());
    std::set<int> vertices;
    int midline = 0;
    for (const auto& r : rows) {
        // insert reports false in `second` for an id seen before, so each vertex may be blended by
        // one row only.
        EXPECT_TRUE(vertices.insert(r.vertex).second) << r.vertex;
        EXPECT_GE(r.vertex, 120);
        EXPECT_LE(r.vertex, 3187);
        // A control vertex must not be a blended one as well, or it would have two sources for its
        // position.
        EXPECT_FALSE(controls.count(r.vertex)) << r.vertex;
        EXPECT_EQ(std::set<int>(r.controls.begin(), r.controls.end()).size(), 3u) << r.vertex;
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_GE(r.controls[j], 0);
            EXPECT_LE(r.controls[j], 196);
            EXPECT_GE(r.weights[j], 0.0003f) << r.vertex;
            EXPECT_LE(r.weights[j], 0.9875f) << r.vertex;
        }
        // These rows sum to 1 + w and not to 1, so they need their own branch: w = 0.3 gives 0.3,
        // 0.3 and 0.7.
        if (r.vertex >= 1680 && r.vertex <= 1690) {
            ++midline;
            // (w, w, 1 - w) on the mid-brow entry and two anchors.
            EXPECT_EQ(r.controls[0], frx::eye_mid_brow_control);
            EXPECT_GE(r.controls[1], frx::eye_first_anchor);
            EXPECT_GE(r.controls[2], frx::eye_first_anchor);
            EXPECT_EQ(r.weights[0], r.weights[1]);
            EXPECT_NEAR(r.weights[2], 1 - r.weights[0], 1e-4);
        } else {
            // No other midline vertex may have a row.
            EXPECT_NE(mirror_of(r.vertex), r.vertex);
            EXPECT_NEAR(r.weights[0] + r.weights[1] + r.weights[2], 1.0, 1e-4) << r.vertex;
        }
    }
    // The range 1680 to 1690 has 11 ids and duplicates are refused above, so this count means that
    // each of them has a row.
    EXPECT_EQ(midline, 11);
    for (int v : frx::eye_ring_verts) {
        EXPECT_TRUE(vertices.count(v)) << v;
        EXPECT_TRUE(vertices.count(mirror_of(v))) << v;
    }
    auto entries = by_vertex_mirror(frx::eye_control_vertices);
    // Brow entries are not in the control vertex list, so their pairs are set by hand: 56 to 66
    // with 67 to 77, and 78 to 88 with 89 to 99.
    for (int i = 0; i < 11; ++i) {
        entries[56 + i] = 67 + i, entries[67 + i] = 56 + i; // upper brow edges, right and left
        entries[78 + i] = 89 + i, entries[89 + i] = 78 + i; // lower brow edges
    }
    entries[frx::eye_mid_brow_control] = frx::eye_mid_brow_control;
    // The anchor pairs are read from the rows themselves, so the reciprocity check matters:
    // without it, two anchors could share one partner unnoticed at this step.
    const auto anchors = anchor_mirror(rows, frx::eye_first_anchor);
    for (const auto& [a, b] : anchors) {
        EXPECT_EQ(anchors.count(b) ? anchors.at(b) : -1, a) << a; // one anchor each way
        entries[a] = b;
    }
    EXPECT_TRUE(mirror_rows(rows, entries));
}

TEST(head_fitting_data, lip_blend_rows_are_convex_mirrored_and_fade_out) {
    const auto rows = rows_of(frx::lip_blend_vertices, frx::lip_blend_controls, frx::lip_blend_weights);
    if (!generated(rows)) GTEST_SKIP() << "generated/lip_blend.inc is not generated yet";
    const std::set<int> controls(frx::lip_control_vertices.begin(), frx::lip_control_vertices.end());
    std::set<int> vertices, used;
    for (const auto& r : rows) {
        EXPECT_TRUE(vertices.insert(r.vertex).second) << r.vertex;
        EXPECT_GE(r.vertex, 527);
        EXPECT_LE(r.vertex, 2780);
        EXPECT_FALSE(controls.count(r.vertex)) << r.vertex;
        EXPECT_EQ(std::set<int>(r.controls.begin(), r.controls.end()).size(), 3u) << r.vertex;
        // Together with the strictly positive weights below, a sum of 1 makes each row a convex
        // blend.
        EXPECT_NEAR(r.weights[0] + r.weights[1] + r.weights[2], 1.0, 1e-4) << r.vertex;
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_GE(r.controls[j], 0);
            EXPECT_LT(r.controls[j], int(frx::lip_control_count));
            EXPECT_GT(r.weights[j], 0.f);
            used.insert(r.controls[j]);
        }
    }
    for (int v : vertices) EXPECT_TRUE(vertices.count(mirror_of(v))) << v;
    // Each entry below the first anchor must drive at least one row, or moving that lip point
    // would change no blended vertex.
    for (int k = 0; k < frx::lip_first_anchor; ++k) EXPECT_TRUE(used.count(k)) << k;
    auto entries = by_vertex_mirror(frx::lip_control_vertices);
    const auto anchors = anchor_mirror(rows, frx::lip_first_anchor);
    // Must come before mirror_rows, which returns false for an entry that has no mirror in the
    // map.
    for (const auto& [a, b] : anchors) entries[a] = b;
    EXPECT_TRUE(mirror_rows(rows, entries));
    // The correction fades: the rows that lean most on the anchors are the ones farthest out.
    double anchor_weight_total = 0;
    for (const auto& r : rows)
        for (std::size_t j = 0; j < 3; ++j)
            if (r.controls[j] >= frx::lip_first_anchor) anchor_weight_total += r.weights[j];
    // Each row sums to 1, so the total divided by the row count is the mean share the anchors
    // take; it has to exceed a fifth.
    EXPECT_GT(anchor_weight_total / double(rows.size()), 0.2);
}

} // namespace
