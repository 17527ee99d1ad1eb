// The eyelashes built from the engine's own head-model tables on the head model's reference face,
// when the tables ship: every lash grows out of its lid, away from the eye, and the upper and lower
// lashes of an eye stay apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "vnt/head_model/eye_brow_tables.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/scene/internal/assets/meshes/lash_builder.hpp"

namespace {

using namespace vnt;
using namespace vnt::assets;

double distance(const std::array<float, 3>& a, const std::array<double, 3>& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The height of the lid polyline `lid` (vertex ids) at x, or NAN outside it.
double lid_height(const std::vector<float>& face, const std::vector<int>& lid, double x) {
    for (std::size_t i = 0; i + 1 < lid.size(); ++i) {
        const double x0 = face[3 * std::size_t(lid[i])], x1 = face[3 * std::size_t(lid[i + 1])];
        if ((x - x0) * (x - x1) <= 0 && x0 != x1) {
            const double f = (x - x0) / (x1 - x0);
            return face[3 * std::size_t(lid[i]) + 1] * (1 - f) + face[3 * std::size_t(lid[i + 1]) + 1] * f;
        }
    }
    return NAN;
}

TEST(real_head_lashes, grow_out_of_the_lids_away_from_the_eyes_without_crossing) {
    const auto folder = test::engine_head_resources();
    if (!folder) GTEST_SKIP() << "the head-model tables are not shipped";
    for (const char* name : morph_table_files)
        if (!std::filesystem::exists(*folder / name)) GTEST_SKIP() << name << " is not shipped";
    test::resources_over resources(*folder);
    const auto tables = load_morph_tables();
    const auto& face = tables->reference_vertices;
    std::vector<lash_vertex> lashes(lash_tables::vertex_count);
    build_lashes_vertices(lashes, face, tables->lashes);

    for (const auto& v : lashes)
        for (float c :
             {v.position[0], v.position[1], v.position[2], v.length_vector[0], v.length_vector[1], v.length_vector[2]})
            ASSERT_TRUE(std::isfinite(c));

    const auto at = [&](int n) {
        return std::array<double, 3>{face[3 * std::size_t(n)], face[3 * std::size_t(n) + 1],
                                     face[3 * std::size_t(n) + 2]};
    };
    const auto m = at(2932), n = at(2305);
    const std::array<double, 3> right{(m[0] + n[0]) / 2, (m[1] + n[1]) / 2, (m[2] + n[2]) / 2 - 7.222};
    const std::array<double, 3> left{-right[0], right[1], right[2]};
    const auto& l = tables->lashes;
    for (std::size_t s = 0; s < 4; ++s) {
        const auto& centre = s % 2 == 0 ? right : left;
        // One lash per lid position: its vertices from root (length 0) to tip.
        std::map<std::pair<std::array<uint16_t, 2>, std::array<float, 2>>, std::vector<std::size_t>> lash;
        for (std::size_t i = 0; i < lash_tables::strip_length; ++i)
            lash[{l.contour_pairs[s / 2][i], l.contour_weights[s / 2][i]}].push_back(l.strip_vertices[s][i]);
        for (auto& [where, ids] : lash) {
            std::sort(ids.begin(), ids.end(), [&](std::size_t a, std::size_t b) { return l.length[a] < l.length[b]; });
            EXPECT_EQ(l.length[ids.front()], 0.f);
            for (std::size_t k = 1; k < ids.size(); ++k)
                EXPECT_GT(distance(lashes[ids[k]].position, centre), distance(lashes[ids.front()].position, centre))
                    << "strip " << s + 1 << " vertex " << ids[k];
        }
    }
    // Seen from the front, upper lashes stay above the lower lid and lower lashes below the upper lid
    // (the roots at the eye corners sit on both).
    const std::vector<int> r_up(frx::r_eye_up_verts.begin(), frx::r_eye_up_verts.end());
    const std::vector<int> r_dn(frx::r_eye_dn_verts.begin(), frx::r_eye_dn_verts.end());
    const std::vector<int> l_up(frx::l_eye_up_verts.begin(), frx::l_eye_up_verts.end());
    const std::vector<int> l_dn(frx::l_eye_dn_verts.begin(), frx::l_eye_dn_verts.end());
    const std::array<const std::vector<int>*, 4> other_lid = {&r_dn, &l_dn, &r_up, &l_up};
    for (std::size_t s = 0; s < 4; ++s)
        for (uint16_t k : l.strip_vertices[s]) {
            const auto& p = lashes[k].position;
            const double lid = lid_height(face, *other_lid[s], p[0]);
            if (std::isnan(lid)) continue;
            if (s < 2)
                EXPECT_GT(p[1], lid - 1e-3) << "strip " << s + 1 << " vertex " << k;
            else
                EXPECT_LT(p[1], lid + 1e-3) << "strip " << s + 1 << " vertex " << k;
        }
}

} // namespace
