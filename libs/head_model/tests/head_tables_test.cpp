/*
 * Follows the process-wide morph tables from absent, through a series of refused loads, to
 * installed, and then checks the shipped data if it is there. The first test writes a synthetic
 * head to a temporary folder, damages one file or table at a time, and expects both an error
 * naming the fault and no installed tables. The successful load has to come last, because from
 * then on the getter returns tables. The second test reads the real files and compares them with
 * known rows, ranges and counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
    // The refusals below can only be observed while nothing is installed, so a process in which
    // the tables were loaded earlier skips the test.
    if (get_morph_tables()) GTEST_SKIP() << "tables already installed in this process";
    EXPECT_NE(quiet_exception_text([] { load_morph_tables(); })
                  .find("The face mesh tables are not loaded: they come with the head-model data (missing "
                        "face_mesh/reference_vertices.bin)"),
              std::string::npos);

    test::temp_dir dir;
    // Declared after the temporary folder and therefore destroyed before it, so the override ends
    // while the folder still exists.
    test::resources_over resources(dir.path());
    const auto head = test::make_synthetic_head();
    test::write_head_files(head, dir.path());
    const auto folder = dir.path() / "face_mesh";

    // A missing table is named, and so is one of the wrong size.
    std::filesystem::remove(folder / "lash_spread.bin");
    EXPECT_NE(quiet_exception_text([] { load_morph_tables(); }).find("(missing face_mesh/lash_spread.bin)"),
              std::string::npos);
    // Puts the removed file back, so that the next failure can come only from the shortened one.
    test::write_head_files(head, dir.path());
    // 8052 bytes are 4026 indices of 2 bytes; 8050 leaves out the last index.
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
    // Most index faults use the first value out of range, such as 843 for beauty rows 0 to 842 and
    // 731 for lips rows 0 to 730. The duplicated strip vertex is itself in range, but appears
    // twice and leaves another vertex uncovered.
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
        // A copy per case keeps the original head intact for the later cases and for the final
        // comparison.
        auto spoiled = head;
        c.spoil(spoiled.tables);
        EXPECT_NE(quiet_exception_text([&] { set_morph_tables(spoiled.tables); }).find(c.what), std::string::npos)
            << c.what;
        // A refused set must leave nothing behind, otherwise the following cases would run against
        // installed tables.
        EXPECT_FALSE(get_morph_tables()) << c.what;
    }
    // The same checks guard the files.
    auto spoiled = head;
    cases[0].spoil(spoiled.tables);
    test::write_head_files(spoiled, dir.path());
    EXPECT_NE(quiet_exception_text([] { load_morph_tables(); }).find(cases[0].what), std::string::npos);
    EXPECT_FALSE(get_morph_tables());

    // Overwrites the spoiled files with good ones while the override still points at this folder.
    test::write_head_files(head, dir.path());
    const auto tables = load_morph_tables();
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->reference_vertices, head.positions);
    EXPECT_EQ(tables->beauty_triangles, head.tables.beauty_triangles);
    EXPECT_EQ(tables->lips_indices, head.tables.lips_indices);
    EXPECT_EQ(tables->lashes.contour_pairs, head.tables.lashes.contour_pairs);
    EXPECT_EQ(tables->lashes.contour_weights, head.tables.lashes.contour_weights);
    EXPECT_EQ(tables->lashes.strip_vertices, head.tables.lashes.strip_vertices);
    EXPECT_EQ(tables->lashes.uv, head.tables.lashes.uv);
    // The getter must now hand out the very tables that the load returned.
    EXPECT_EQ(get_morph_tables(), tables);
    const auto topology = get_face_mesh_topology();
    EXPECT_EQ(topology->triangles, head.triangles);
    EXPECT_EQ(topology->region_colors, head.region_colors);
}

// The engine's own head-model files, when they are there: the rows the engine relies on. The
// morph and lash tables are checked when all of them ship; while some are missing, loading them
// names the first missing file and the topology still serves.
TEST(head_tables_shipped, real_head_model_data) {
    const auto folder = test::engine_head_resources();
    if (!folder) GTEST_SKIP() << "the head-model tables are not shipped: resources/face_mesh/ is absent";
    test::resources_over resources(*folder);
    const auto topology = get_face_mesh_topology();
    const auto bytes = read_face_mesh_table("face_mesh/reference_vertices.bin");
    // Fatal before the copy below: 3308 vertices of three 4-byte floats make 39696 bytes.
    ASSERT_EQ(bytes.size(), 4 * 3 * morph_tables::reference_vertex_count);
    std::vector<float> p(bytes.size() / 4);
    // Copying the bytes avoids reading floats through a byte pointer, and takes the file to be in
    // the machine's own byte order.
    std::memcpy(p.data(), bytes.data(), bytes.size());
    // The x, y and z of the first three vertices, which pins the row order as well as the values.
    const float first_rows[] = {80.5f, 27.36f, -19.63f, 80.46f, 20.36f, -16.77f, 80.25f, 31.44f, -19.43f};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[std::size_t(i)], first_rows[i], 1e-3f) << i;
    const std::pair<float, float> ranges[] = {{-80.5f, 80.5f}, {-109.4f, 111.85f}, {-19.63f, 113.25f}};
    for (std::size_t c = 0; c < 3; ++c) {
        float lo = p[c], hi = p[c];
        // Steps by 3 from c, so each pass sees a single coordinate of all the vertices.
        for (std::size_t i = c; i < p.size(); i += 3) lo = std::min(lo, p[i]), hi = std::max(hi, p[i]);
        EXPECT_NEAR(lo, ranges[c].first, 1e-2f) << c;
        EXPECT_NEAR(hi, ranges[c].second, 1e-2f) << c;
    }
    EXPECT_EQ(topology->tex_coords[0], 65535);
    const auto& colors = topology->region_colors;
    EXPECT_EQ(std::vector<uint8_t>(colors.begin(), colors.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
    std::map<uint32_t, int> counts;
    // Packs four bytes into one key with the first byte highest, so 255, 0, 0, 255 becomes
    // 0xFF0000FF. The cast comes before the shift because a byte promotes to int, where 255 << 24
    // does not fit.
    for (std::size_t i = 0; i < colors.size(); i += 4)
        ++counts[uint32_t(colors[i]) << 24 | uint32_t(colors[i + 1]) << 16 | uint32_t(colors[i + 2]) << 8 |
                 colors[i + 3]];
    // Compares the counts rather than the keys, which finds the colour shared by the largest
    // number of vertices.
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(most->first, 0xFF0000FFu);

    const char* absent = nullptr;
    // Keeps the first absent name in list order, since that is the one the loader is expected to
    // report.
    for (const char* name : morph_table_files)
        if (!absent && !std::filesystem::exists(*folder / name)) absent = name;
    if (absent) {
        EXPECT_NE(quiet_exception_text([] { load_morph_tables(); }).find(std::string("(missing ") + absent + ")"),
                  std::string::npos);
        EXPECT_FALSE(get_morph_tables());
        // With a file absent there are no tables to compare, so the test ends here after its
        // topology checks have run.
        return;
    }
    const auto tables = load_morph_tables();
    // The loader must arrive at the same floats as the direct copy of the file's bytes above.
    EXPECT_EQ(tables->reference_vertices, p);
    EXPECT_EQ(std::count(tables->lashes.length.begin(), tables->lashes.length.end(), 0.f), 100);
}

} // namespace
