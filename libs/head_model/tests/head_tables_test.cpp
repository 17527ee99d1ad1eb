#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/exception_text.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/head_model/topology.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;

using vnt::test::quiet_exception_text;

// One test, because the tables are process-wide: missing, broken, then loaded from the files.
TEST(head_tables, are_read_from_engine_resources_on_first_use_with_every_table_checked) {
    if (get_morph_tables()) GTEST_SKIP() << "tables already installed in this process";
    EXPECT_NE(quiet_exception_text([] { load_morph_tables(); })
                  .find("The face mesh tables are not loaded: they come with the head-model data (missing "
                        "face_mesh/reference_vertices.bin)"),
              std::string::npos);

    test::temp_dir dir;
    test::resources_over resources(dir.path());
    const auto head = test::make_synthetic_head();
    test::write_head_files(head, dir.path());
    const auto folder = dir.path() / "face_mesh";

    // A missing table is named, and so is one of the wrong size.
    std::filesystem::remove(folder / "lash_spread.bin");
    EXPECT_NE(quiet_exception_text([] { load_morph_tables(); }).find("(missing face_mesh/lash_spread.bin)"),
              std::string::npos);
    test::write_head_files(head, dir.path());
    std::filesystem::resize_file(folder / "lips_triangles.bin", 8050);
    EXPECT_NE(quiet_exception_text([] {
                  load_morph_tables();
              }).find("Face mesh table face_mesh/lips_triangles.bin: expected 8052 bytes, got 8050"),
              std::string::npos);

    // Values out of their bounds, one table at a time.
    struct bad_case {
        const char* what;
        void (*spoil)(morph_tables&);
    };
    const bad_case cases[] = {
        {"beauty warp triangles", [](morph_tables& t) { t.beauty_triangles[7] = 843; }},
        {"lips warp triangles", [](morph_tables& t) { t.lips_triangles[0] = 731; }},
        {"lash triangles", [](morph_tables& t) { t.lashes.triangles[3455] = 700; }},
        {"lash contour pairs", [](morph_tables& t) { t.lashes.contour_pairs[0][3][1] = 16; }},
        {"lash contour pairs", [](morph_tables& t) { t.lashes.contour_pairs[1][174][0] = 14; }},
        {"lash strip vertices cover each lash vertex once",
         [](morph_tables& t) { t.lashes.strip_vertices[2][5] = t.lashes.strip_vertices[0][5]; }},
        {"lash strip vertices", [](morph_tables& t) { t.lashes.strip_vertices[3].pop_back(); }},
        {"lash profile tables", [](morph_tables& t) { t.lashes.curl.pop_back(); }},
    };
    for (const auto& c : cases) {
        auto spoiled = head;
        c.spoil(spoiled.tables);
        EXPECT_NE(quiet_exception_text([&] { set_morph_tables(spoiled.tables); }).find(c.what), std::string::npos)
            << c.what;
        EXPECT_FALSE(get_morph_tables()) << c.what;
    }
    // The same checks guard the files.
    auto spoiled = head;
    cases[0].spoil(spoiled.tables);
    test::write_head_files(spoiled, dir.path());
    EXPECT_NE(quiet_exception_text([] { load_morph_tables(); }).find(cases[0].what), std::string::npos);
    EXPECT_FALSE(get_morph_tables());

    test::write_head_files(head, dir.path());
    const auto tables = load_morph_tables();
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->reference_vertices, head.positions);
    EXPECT_EQ(tables->beauty_triangles, head.tables.beauty_triangles);
    EXPECT_EQ(tables->lips_indices, head.tables.lips_indices);
    EXPECT_EQ(tables->lashes.contour_pairs, head.tables.lashes.contour_pairs);
    EXPECT_EQ(tables->lashes.contour_weights, head.tables.lashes.contour_weights);
    EXPECT_EQ(tables->lashes.strip_vertices, head.tables.lashes.strip_vertices);
    EXPECT_EQ(tables->lashes.uv, head.tables.lashes.uv);
    EXPECT_EQ(get_morph_tables(), tables);
    const auto topology = get_face_mesh_topology();
    EXPECT_EQ(topology->triangles, head.triangles);
    EXPECT_EQ(topology->region_colors, head.region_colors);
}

// The engine's own head-model files, when they are there: the rows the engine relies on.
TEST(head_tables, real_head_model_data) {
    const auto folder = test::engine_head_resources();
    if (!folder) GTEST_SKIP() << "the head-model tables are not shipped: resources/face_mesh/ is absent";
    test::resources_over resources(*folder);
    const auto topology = get_face_mesh_topology();
    const auto tables = load_morph_tables();
    const auto& p = tables->reference_vertices;
    const float first_rows[] = {80.5f, 27.36f, -19.63f, 80.46f, 20.36f, -16.77f, 80.25f, 31.44f, -19.43f};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[std::size_t(i)], first_rows[i], 1e-3f) << i;
    const std::pair<float, float> ranges[] = {{-80.5f, 80.5f}, {-109.4f, 111.85f}, {-19.63f, 113.25f}};
    for (std::size_t c = 0; c < 3; ++c) {
        float lo = p[c], hi = p[c];
        for (std::size_t i = c; i < p.size(); i += 3) lo = std::min(lo, p[i]), hi = std::max(hi, p[i]);
        EXPECT_NEAR(lo, ranges[c].first, 1e-2f) << c;
        EXPECT_NEAR(hi, ranges[c].second, 1e-2f) << c;
    }
    EXPECT_EQ(topology->tex_coords[0], 65535);
    EXPECT_EQ(topology->tex_coords[1], 24209);
    const auto& colors = topology->region_colors;
    EXPECT_EQ(std::vector<uint8_t>(colors.begin(), colors.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
    std::map<uint32_t, int> counts;
    for (std::size_t i = 0; i < colors.size(); i += 4)
        ++counts[uint32_t(colors[i]) << 24 | uint32_t(colors[i + 1]) << 16 | uint32_t(colors[i + 2]) << 8 |
                 colors[i + 3]];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(most->first, 0xFF0000FFu);
    EXPECT_EQ(most->second, 1830);
    const auto first = [](const std::vector<uint16_t>& v, std::size_t n) {
        return std::vector<uint16_t>(v.begin(), v.begin() + std::ptrdiff_t(n));
    };
    EXPECT_EQ(first(topology->triangles, 9), (std::vector<uint16_t>{1173, 1029, 1182, 130, 149, 153, 176, 168, 153}));
    EXPECT_EQ(first(tables->beauty_triangles, 12), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 9}));
    EXPECT_EQ(first(tables->lips_triangles, 9), (std::vector<uint16_t>{83, 59, 82, 33, 37, 34, 90, 113, 88}));
    std::vector<bool> lips_used(morph_tables::lips_count);
    for (uint16_t i : tables->lips_triangles) lips_used[i] = true;
    EXPECT_FALSE(lips_used[233]);
    EXPECT_FALSE(lips_used[497]);
    EXPECT_EQ(first(tables->lashes.triangles, 9), (std::vector<uint16_t>{0, 209, 556, 0, 556, 208, 209, 1, 210}));
    const auto& l = tables->lashes;
    EXPECT_NEAR(l.uv[0][0], 0.3182f, 1e-4f);
    EXPECT_NEAR(l.uv[0][1], 0.6953f, 1e-4f);
    EXPECT_EQ(std::count(l.length.begin(), l.length.end(), 0.f), 100);
    using pair = std::array<uint16_t, 2>;
    EXPECT_EQ(std::vector<pair>(l.contour_pairs[0].begin(), l.contour_pairs[0].begin() + 3),
              (std::vector<pair>{{7, 8}, {8, 9}, {6, 7}}));
    EXPECT_NEAR(l.contour_weights[0][0][0], 0.2102f, 1e-4f);
    EXPECT_NEAR(l.contour_weights[1][0][0], 0.7544f, 1e-4f);
    const float strip_lengths[] = {2.571f, 0.f, 0.f, 2.649f, 10.069f};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(l.length[l.strip_vertices[0][i]], strip_lengths[i], 1e-3f) << i;
}

} // namespace
