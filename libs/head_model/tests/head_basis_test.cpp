// The face fitting's model files as committed under resources/MoMoFRX/: the shape basis read back
// through the action-unit measures of its rest positions, and the edge lists of the cheek and jaw band.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vnt/head_model/action_unit_tables.hpp"
#include "vnt/head_model/beauty_tables.hpp"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/head_model/tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace {

using namespace vnt;
namespace au = action_unit_data;

// The basis file has to hold K columns of 3V values each. COMMITTED stops a test when the size
// differs.
constexpr std::size_t V = head_model_data::vertex_count, K = 30;
constexpr int midline_first = 1611, midline_last = 1696;
// Two mirrored ids off the midline add up to V - 1, a midline vertex is its own image, and
// applying the function twice gives v back. With 3308 vertices, 0 pairs with 3307, and 1610 with
// 1697, the first id after the midline.
constexpr int mirror_of(int v) { return v >= midline_first && v <= midline_last ? v : int(V) - 1 - v; }

// A file that cannot be opened gives an empty vector and no error, so a missing table shows only
// later, in the checks on its contents. Binary mode keeps the bytes from being translated.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Widens an IEEE half by hand. Exponent 0 means a subnormal, mantissa × 2^-24; other finite values
// get the implicit leading bit, (1024 + mantissa) × 2^(exponent - 25). So 0x3C00 has exponent 15
// and gives 1024 × 2^-10 = 1, and 0xC000 has the sign bit and exponent 16 and gives -2.
float half_to_float(uint16_t h) {
    const int sign = h >> 15, exponent = (h >> 10) & 31, mantissa = h & 1023;
    float value = exponent == 0    ? std::ldexp(float(mantissa), -24)
                  : exponent == 31 ? INFINITY
                                   : std::ldexp(float(mantissa | 1024), exponent - 25);
    return sign ? -value : value;
}

template <typename T>
std::vector<T> values_of(const std::vector<uint8_t>& bytes) {
    // The division rounds down, so trailing bytes that do not fill a whole T are dropped.
    std::vector<T> out(bytes.size() / sizeof(T));
    // Copying the bytes avoids reading a T through a misaligned uint8_t pointer; the values keep
    // the host's byte order. An empty vector may have a null data(), which memcpy must not be
    // given.
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

struct model_files {
    std::vector<double> template_vertices; // 3V
    std::vector<uint16_t> triangles;       // 3F
    // Coordinate i of component k is basis[k * 3V + i], and vertex v has its x, y and z at i = 3v,
    // 3v + 1 and 3v + 2.
    std::vector<float> means, basis;       // 3V, 3V x K column-major
    // Both lists hold two entries per edge at the same positions: the two faces that meet there
    // and the edge's two end vertices.
    std::vector<int16_t> edge_faces, edge_vertices;
};

// Gives nullopt only when the resource folder or its MoMoFRX directory is absent, which the tests
// treat as a skip. A single missing file inside it leaves an empty vector instead, so that case
// fails a check and is not skipped.
std::optional<model_files> committed() {
    const auto folder = test::engine_head_resources();
    if (!folder || !std::filesystem::exists(*folder / "MoMoFRX")) return std::nullopt;
    model_files m;
    for (float v : values_of<float>(read_bytes(*folder / "face_mesh/reference_vertices.bin")))
        m.template_vertices.push_back(v);
    m.triangles = values_of<uint16_t>(read_bytes(*folder / "face_mesh/triangles.bin"));
    const auto half = [](const std::vector<uint8_t>& bytes) {
        std::vector<float> out;
        for (uint16_t h : values_of<uint16_t>(bytes)) out.push_back(half_to_float(h));
        return out;
    };
    m.means = half(read_bytes(*folder / "MoMoFRX/head.3308.DA.c30.tm.pca2.86.means.fp16"));
    m.basis = half(read_bytes(*folder / "MoMoFRX/head.3308.DA.c30.tm.pca2.86.blendshapes.fp16"));
    m.edge_faces = values_of<int16_t>(read_bytes(*folder / "MoMoFRX/edgetopology1.ef.i16"));
    m.edge_vertices = values_of<int16_t>(read_bytes(*folder / "MoMoFRX/edgetopology1.ev.i16"));
    return m;
}

// This has to be a macro: GTEST_SKIP and ASSERT_EQ return from the function they stand in, which
// must be the test body itself. `m` refers into `loaded`, which lives until the test ends.
#define COMMITTED(m)                                                                                                   \
    const auto loaded = committed();                                                                                   \
    if (!loaded) GTEST_SKIP() << "resources/MoMoFRX/ is not shipped";                                                  \
    const model_files& m = *loaded;                                                                                    \
    ASSERT_EQ(m.means.size(), 3 * V);                                                                                  \
    ASSERT_EQ(m.basis.size(), 3 * V * K)

// The displaced template: template + coefficient × column k.
std::vector<double> moved(const model_files& m, std::size_t k, double coefficient) {
    std::vector<double> out = m.template_vertices;
    for (std::size_t i = 0; i < 3 * V; ++i) out[i] += coefficient * m.basis[k * 3 * V + i];
    return out;
}

// Least squares: x minimising Σ_r w_r (Σ_j a_jr x_j − b_r)² over the rows of `a` (one per unknown).
std::vector<double> least_squares(const std::vector<std::vector<double>>& a, const std::vector<double>& b,
                                  const std::vector<double>& w) {
    // m is the augmented matrix of the normal equations, n rows by n + 1 columns, with the
    // right-hand side in the last column.
    const std::size_t n = a.size();
    std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t r = 0; r < b.size(); ++r) m[i][j] += a[i][r] * w[r] * a[j][r];
        for (std::size_t r = 0; r < b.size(); ++r) m[i][n] += a[i][r] * w[r] * b[r];
        // The tiny ridge on the diagonal keeps a pivot from vanishing when two patterns are
        // linearly dependent, at a negligible cost in accuracy.
        m[i][i] += 1e-9;
    }
    // Gauss-Jordan elimination with partial pivoting: the row with the largest entry in column c
    // is swapped up first, so the division below does not use a needlessly small pivot. Swapping
    // rows leaves the order of the unknowns alone.
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
        std::swap(m[c], m[p]);
        // Column c is cleared above the pivot as well as below it, so no back substitution is
        // needed and each unknown is one division at the end.
        for (std::size_t r = 0; r < n; ++r)
            if (r != c) {
                // The factor is taken before the inner loop, whose first step, j = c, overwrites
                // m[r][c].
                const double f = m[r][c] / m[c][c];
                for (std::size_t j = c; j <= n; ++j) m[r][j] -= f * m[c][j];
            }
    }
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = m[i][n] / m[i][i];
    return x;
}

// What the action-unit measures read from a displaced face against the template at rest: JawOpen
// (the jaw sample on its three patterns, squared), smile (the mouth sample on its twelve patterns,
// the mean of the two smile weights' square roots), the brows' rise in mm and the left eye's blink.
struct reading {
    double jaw_open, smile, brow_rise, blink;
};

reading read(const model_files& m, const std::vector<double>& x) {
    const auto& t = m.template_vertices;
    const auto coordinate = [](const std::vector<double>& p, int v, au::axis a) {
        return p[3 * std::size_t(v) + (a == au::axis::x ? 0 : 1)];
    };
    // The fit works on displacements from the template, not on positions, so an unmoved face gives
    // a zero right-hand side and zero coefficients.
    std::vector<double> jaw;
    for (const auto& c : au::jaw_components)
        jaw.push_back(coordinate(x, c.vertex, c.of) - coordinate(t, c.vertex, c.of));
    std::vector<std::vector<double>> jaw_rows;
    for (const auto& p : au::jaw_patterns) jaw_rows.emplace_back(p.begin(), p.end());
    // Only the third pattern's coefficient is the opening; the other two patterns take up movement
    // that would otherwise leak into it. The components count equally here, unlike those of the
    // mouth.
    const double open = std::clamp(least_squares(jaw_rows, jaw, std::vector<double>(jaw.size(), 1.0))[2], 0.0, 1.0);

    std::vector<double> mouth;
    double mean_y = 0;
    // The sample alternates x and y per point, so mouth.back() is the y displacement just pushed
    // and the odd indices are the vertical ones.
    for (int v : au::mouth_points) {
        mouth.push_back(x[3 * std::size_t(v)] - t[3 * std::size_t(v)]);
        mouth.push_back(x[3 * std::size_t(v) + 1] - t[3 * std::size_t(v) + 1]);
        mean_y += mouth.back() / double(au::mouth_points.size());
    }
    // Taking the mean out of the vertical entries ignores a mouth that moves up or down as a
    // whole. If each point drops by 3, mean_y is -3 and the y entries all become 0.
    for (std::size_t k = 1; k < mouth.size(); k += 2) mouth[k] -= mean_y;
    std::vector<std::vector<double>> mouth_rows;
    for (const auto& p : au::mouth_patterns) mouth_rows.emplace_back(p.begin(), p.end());
    const auto r = least_squares(
        mouth_rows, mouth, std::vector<double>(au::mouth_component_weights.begin(), au::mouth_component_weights.end()));
    const auto unit = [&](int u) {
        // Coefficients come back in pattern order, so a unit's place in mouth_units is its index
        // in r. The unit has to be in that list, or the index runs past the end.
        const auto at = std::find(au::mouth_units.begin(), au::mouth_units.end(), u) - au::mouth_units.begin();
        return std::sqrt(std::clamp(r[std::size_t(at)], 0.0, 1.0));
    };
    double rise = 0;
    // Signed rises of both brows are added, so a lowered vertex cancels a raised one.
    for (const auto& side : {au::brow_vertices_left, au::brow_vertices_right})
        for (int v : side) rise += (x[3 * std::size_t(v) + 1] - t[3 * std::size_t(v) + 1]) / 10;
    const auto& o = au::eye_openness_left;
    const auto y = [&](int v) { return x[3 * std::size_t(v) + 1]; };
    // Two heights of one lid minus two of the other: the sum shrinks as the lids close and turns
    // negative when they cross.
    const double openness = y(o[0]) + y(o[1]) - y(o[2]) - y(o[3]);
    // The blink is 0 from the threshold upwards, grows linearly as the eye closes and is held at 1
    // once the openness is negative. Half the threshold gives 0.5.
    const double blink =
        openness < au::eye_blink_threshold ? (openness < 0 ? 1.0 : 1 - openness / au::eye_blink_threshold) : 0.0;
    // Squaring damps small openings: a coefficient of 0.5 reads as 0.25. A smile on one side only
    // reads as at most 0.5.
    return {open * open, (unit(17) + unit(18)) / 2, rise, blink};
}

TEST(head_basis, means_are_zero_and_only_the_six_made_components_move_the_face) {
    COMMITTED(m);
    // moved() adds a column straight to the template and leaves the means out, which is complete
    // only while they are zero.
    EXPECT_TRUE(std::all_of(m.means.begin(), m.means.end(), [](float v) { return v == 0.f; }));
    const std::set<std::size_t> made = {2, 3, 9, 10, 11, 18};
    for (std::size_t k = 0; k < K; ++k) {
        const auto begin = m.basis.begin() + std::ptrdiff_t(k * 3 * V), end = begin + std::ptrdiff_t(3 * V);
        const bool zero = std::all_of(begin, end, [](float v) { return v == 0.f; });
        // Checks both directions: a listed component must have some nonzero value, and an unlisted
        // one must be zero throughout.
        EXPECT_EQ(zero, !made.count(k)) << "component " << k;
        // Mirror-symmetric: the mirror vertex moves the mirrored way.
        for (std::size_t v = 0; v < V; ++v) {
            // On the midline w equals v, so the x check becomes b == -b and forces a sideways
            // movement of 0 there. Exact equality works because mirrored halves differ only in the
            // sign bit, and 0 equals -0.
            const std::size_t w = std::size_t(mirror_of(int(v)));
            EXPECT_EQ(begin[std::ptrdiff_t(3 * v)], -begin[std::ptrdiff_t(3 * w)]) << k << " " << v;
            EXPECT_EQ(begin[std::ptrdiff_t(3 * v + 1)], begin[std::ptrdiff_t(3 * w + 1)]) << k << " " << v;
            EXPECT_EQ(begin[std::ptrdiff_t(3 * v + 2)], begin[std::ptrdiff_t(3 * w + 2)]) << k << " " << v;
        }
    }
}

TEST(head_basis, each_component_at_1_reads_as_its_action_and_hardly_as_the_others) {
    COMMITTED(m);
    // Measured against itself, the template has no displacement, so jaw and smile must be 0; the
    // blink is the reading that depends on the rest shape.
    const auto rest = read(m, m.template_vertices);
    EXPECT_LT(rest.jaw_open, 0.01);
    EXPECT_LT(rest.smile, 0.01);
    EXPECT_LT(rest.blink, 0.01);
    struct expectation {
        std::size_t slot;
        const char* name;
    };
    // These are the same six slots as in the test above. Face width and face length have no branch
    // of their own below, so all four measures have to stay low for them.
    for (const auto& [slot, name] :
         {expectation{2, "jaw open"}, expectation{18, "smile"}, expectation{11, "brow raise"}, expectation{10, "blink"},
          expectation{9, "face width"}, expectation{3, "face length"}}) {
        SCOPED_TRACE(name);
        const auto r = read(m, moved(m, slot, 1.0));
        // Scales the rise so that 5 mm counts as 1; the 0.2 limit below then allows 1 mm of stray
        // movement either way.
        const double brow = r.brow_rise / 5;
        if (slot == 2) {
            EXPECT_NEAR(r.jaw_open, 1.0, 0.1);
        } else {
            EXPECT_LT(r.jaw_open, 0.2);
        }
        if (slot == 18) {
            EXPECT_GE(r.smile, 0.5);
        } else {
            EXPECT_LT(r.smile, 0.2);
        }
        if (slot == 11) {
            EXPECT_NEAR(r.brow_rise, 5.0, 0.5);
        } else {
            EXPECT_LT(std::fabs(brow), 0.2);
        }
        if (slot == 10) {
            EXPECT_GE(r.blink, 0.9);
        } else {
            EXPECT_LT(r.blink, 0.2);
        }
    }
}

TEST(head_basis, the_reference_latents_keep_the_neutral_face) {
    COMMITTED(m);
    // Latents 6 on are the shape coefficients.
    std::vector<double> shift(3 * V, 0.0);
    // The whole latent block is summed into one shift first, since components can add up or cancel
    // at a vertex.
    for (std::size_t k = 0; k < K; ++k)
        for (std::size_t i = 0; i < 3 * V; ++i)
            shift[i] += double(features::canonical_latents[6 + k]) * m.basis[k * 3 * V + i];
    double largest = 0;
    // The limit applies to the farthest-moving vertex, so one badly displaced point cannot hide in
    // an average.
    for (std::size_t v = 0; v < V; ++v)
        largest = std::max(largest, std::hypot(shift[3 * v], shift[3 * v + 1], shift[3 * v + 2]));
    EXPECT_LE(largest, 2.0);
}

TEST(head_basis, edge_lists_name_interior_edges_of_the_cheek_and_jaw_band) {
    COMMITTED(m);
    ASSERT_EQ(m.edge_faces.size(), m.edge_vertices.size());
    ASSERT_FALSE(m.edge_faces.empty());
    const std::size_t faces = m.triangles.size() / 3;
    // Below y = 10, a point belongs to the band if it is far enough to the side or low enough on
    // the chin: (45, 0) and (10, -80) are in, (10, -50) is out.
    const auto in_band = [&](int v) {
        const double x = m.template_vertices[3 * std::size_t(v)], y = m.template_vertices[3 * std::size_t(v) + 1];
        return y < 10 && (std::fabs(x) >= 40 || y <= -75);
    };
    for (std::size_t e = 0; e + 1 < m.edge_faces.size(); e += 2) {
        const int a = m.edge_vertices[e], b = m.edge_vertices[e + 1];
        // ASSERT and not EXPECT: the ids index arrays further down, so a bad one has to end the
        // test here. The same holds for the face ids below, where a -1 for a missing neighbour
        // would be refused.
        ASSERT_TRUE(a >= 0 && std::size_t(a) < V && b >= 0 && std::size_t(b) < V);
        for (const int f : {int(m.edge_faces[e]), int(m.edge_faces[e + 1])}) {
            ASSERT_TRUE(f >= 0 && std::size_t(f) < faces);
            const uint16_t* t = &m.triangles[3 * std::size_t(f)];
            // Both ends must be corners of both faces, and the faces must differ, which together
            // make the edge an interior one.
            const std::set<int> corners = {t[0], t[1], t[2]};
            EXPECT_TRUE(corners.count(a) && corners.count(b)) << "edge " << a << "-" << b << " face " << f;
            for (int c : corners) EXPECT_TRUE(in_band(c)) << c;
        }
        EXPECT_NE(m.edge_faces[e], m.edge_faces[e + 1]);
    }
}

} // namespace
