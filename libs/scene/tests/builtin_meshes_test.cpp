// The built-in mesh generators: the fixed meshes value by value, the per-frame meshes' shapes, the
// face-based meshes on a small hand-checkable mesh, then through the asset manager without the
// head-model tables (the "not loaded" error), over the synthetic disc of the real counts installed
// through the table loaders, and over the engine's own tables when they are there. The head-model
// tables are process-wide: each suite runs in its own process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/meshes/builtin_meshes.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using namespace vnt::assets;

// Reads raw mesh bytes as numbers. Copying avoids the alignment and aliasing trouble of casting
// the byte pointer, and bytes beyond the last whole value are dropped by the division.
template <typename T>
std::vector<T> values_of(const std::vector<uint8_t>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    // An empty vector may return a null pointer from data(), and memcpy must not be given one even
    // for zero bytes.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// mesh_data is a tuple: vertices, indices, the material names of the sub-geometries, and the
// mesh's name. The accessors return references into it, so a temporary mesh may be used within one
// expression but not beyond it.
const vertex_data& vertices_of(const mesh_data& m) { return std::get<0>(m); }
const index_data& indices_of(const mesh_data& m) { return std::get<1>(m); }
std::vector<uint16_t> index_values(const mesh_data& m) { return values_of<uint16_t>(indices_of(m).bytes); }
std::vector<float> static_floats(const mesh_data& m) { return values_of<float>(vertices_of(m).static_bytes); }

using ranges = std::vector<std::pair<uint32_t, uint32_t>>;
using strings = std::vector<std::string>;

// Reduces a layout to names and component counts for comparison. The type and the normalized flag
// are left out, so tests that care about them check the stride or the bytes.
std::vector<std::pair<std::string, uint32_t>> attributes(const vertex_layout& layout) {
    std::vector<std::pair<std::string, uint32_t>> named;
    for (const auto& [type, count, normalized, name] : layout.attributes) named.emplace_back(name, count);
    return named;
}

TEST(builtin_meshes, triangle_and_quad) {
    const auto triangle = make_triangle_geometry("t_mesh", true);
    EXPECT_EQ(vertices_of(triangle).vertex_count, 3u);
    // The corners at 3 make the triangle contain the whole square from -1 to 1. With neither
    // indices nor sub-geometries, the three vertices are drawn in order.
    EXPECT_EQ(static_floats(triangle), (std::vector<float>{-1, -1, 3, -1, -1, 3}));
    EXPECT_TRUE(indices_of(triangle).bytes.empty());
    EXPECT_TRUE(indices_of(triangle).sub_geometries.empty());
    EXPECT_EQ(std::get<2>(triangle), strings{"built_in_triangle"});
    EXPECT_EQ(std::get<3>(triangle), "t_mesh");

    const auto quad = make_quad_geometry("$builtin$meshes/quad", true);
    EXPECT_EQ(static_floats(quad), (std::vector<float>{-1, -1, 1, -1, -1, 1, 1, 1}));
    // Six 16-bit indices take 12 bytes. They form the triangles (0, 1, 2) and (2, 1, 3), which
    // share the edge between vertices 1 and 2 and wind the same way.
    ASSERT_EQ(indices_of(quad).bytes.size(), 12u);
    EXPECT_EQ(indices_of(quad).index_type, 0);
    EXPECT_EQ(index_values(quad), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(indices_of(quad).sub_geometries, (ranges{{0, 6}}));
    EXPECT_EQ(std::get<2>(quad), strings{"built_in_quad"});
    EXPECT_TRUE(vertices_of(quad).dynamic_layout.attributes.empty());
}

TEST(builtin_meshes, textured_nail_strip_runs_around_a_half_cylinder) {
    const auto nails = make_tex_nails_geometry("n", false);
    const auto& v = vertices_of(nails);
    // The strip has 17 steps with two vertices each. The even ones lie at x = 1 with s = 0, the
    // odd ones at x = -1 with s = 1.
    ASSERT_EQ(v.vertex_count, 34u);
    EXPECT_EQ(v.static_layout.stride, 20u);
    EXPECT_EQ(attributes(v.static_layout),
              (std::vector<std::pair<std::string, uint32_t>>{{"attrib_pos", 3}, {"attrib_uv", 2}}));
    EXPECT_TRUE(indices_of(nails).bytes.empty());
    EXPECT_TRUE(indices_of(nails).sub_geometries.empty());
    const auto f = static_floats(nails);
    struct row {
        std::size_t vertex;
        std::array<float, 5> expected; // x, y, z, t, s
    };
    // Samples the start, the middle and the end of the arc. From step 0 to step 16, z runs from -1
    // to 1 and t from 0 to 1, while y rises from -1 to 0 at step 8 and falls back: a half circle
    // of radius 1 around y = -1, z = 0.
    const row rows[] = {
        {0, {1, -1, -1, 0, 0}},    {1, {-1, -1, -1, 0, 1}}, {16, {1, 0, 0, 0.5f, 0}},
        {17, {-1, 0, 0, 0.5f, 1}}, {32, {1, -1, 1, 1, 0}},  {33, {-1, -1, 1, 1, 1}},
    };
    for (const auto& r : rows)
        for (std::size_t c = 0; c < 5; ++c)
            EXPECT_NEAR(f[5 * r.vertex + c], r.expected[c], 1e-6f) << "vertex " << r.vertex << " value " << c;
}

TEST(builtin_meshes, hand_skeleton_bones_then_palm_closed_at_the_wrist) {
    const auto hand = make_hand_skelet_geometry("h", true);
    // Read in pairs, the list has 4 segments from point 0 to 4 and 3 for each of the other four
    // fingers, 16 in all. Then 5 segments follow the palm through 2, 5, 9, 13 and 17 back to 0.
    // That makes 21 segments and 42 indices.
    EXPECT_EQ(index_values(hand),
              (std::vector<uint16_t>{0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  6,  7, 7, 8, 9, 10, 10, 11, 11, 12, 13,
                                     14, 14, 15, 15, 16, 17, 18, 18, 19, 19, 20, 2, 5, 5, 9, 9,  13, 13, 17, 17, 0}));
    EXPECT_EQ(indices_of(hand).sub_geometries, (ranges{{0, 42}}));
}

TEST(builtin_meshes, body_skeleton_segments) {
    const auto body = make_body_landmarks_geometry("b", true);
    const auto lines = index_values(body);
    // 39 segments of two indices each. The loop below reads up to index 77, so a shorter list has
    // to stop the test here.
    ASSERT_EQ(lines.size(), 78u);
    // Segments 1, 4, 11, 13, 29 and 39 of the drawing order.
    const std::pair<std::size_t, std::array<uint16_t, 2>> telling[] = {{0, {0, 1}},    {3, {3, 7}},    {10, {12, 24}},
                                                                       {12, {23, 24}}, {28, {27, 31}}, {38, {36, 37}}};
    for (const auto& [segment, ends] : telling) {
        EXPECT_EQ(lines[2 * segment], ends[0]) << segment;
        EXPECT_EQ(lines[2 * segment + 1], ends[1]) << segment;
    }
    // Every point from 0 to 37 is the end of some segment and point 38 is the end of none. The two
    // conditions are compared with each other, so one line checks both cases.
    for (uint16_t point = 0; point < 39; ++point)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), point) == 0, point == 38) << point;
}

TEST(builtin_meshes, per_frame_meshes_have_a_vertex_count_and_layout_but_no_static_bytes) {
    using layout = std::vector<std::pair<std::string, uint32_t>>;
    // The generators share one signature, so a plain function pointer is enough to run them all
    // through the same checks.
    struct row {
        mesh_data (*generate)(const std::string&, bool);
        const char* material;
        uint32_t vertices;
        layout dynamic;
        uint32_t stride;
        ranges sub_geometries;
    };
    // The strides follow from the component counts: two floats make 8 bytes and three make 12. The
    // landmarks and the face box have no indices, which is why their range lists are empty.
    const row rows[] = {
        {make_hand_skelet_geometry, "hand_skelet_landmarks", 21, {{"attrib_pos", 2}}, 8, {{0, 42}}},
        {make_landmarks_geometry, "landmarks", 68, {{"attrib_pos", 2}}, 8, {}},
        {make_face_box_geometry, "face_box", 32, {{"attrib_pos", 2}}, 8, {}},
        {make_body_landmarks_geometry, "body_landmarks", 39, {{"attrib_pos", 3}}, 12, {{0, 78}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.material);
        const auto m = r.generate("$builtin$meshes/x.y", true);
        EXPECT_EQ(vertices_of(m).vertex_count, r.vertices);
        EXPECT_TRUE(vertices_of(m).static_bytes.empty());
        EXPECT_TRUE(vertices_of(m).static_layout.attributes.empty());
        EXPECT_EQ(attributes(vertices_of(m).dynamic_layout), r.dynamic);
        EXPECT_EQ(vertices_of(m).dynamic_layout.stride, r.stride);
        EXPECT_EQ(indices_of(m).sub_geometries, r.sub_geometries);
        // Where there is a range it covers all the indices, at two bytes each: 84 bytes for the
        // hand's 42 and 156 for the body's 78. A mesh without ranges must have no index bytes.
        EXPECT_EQ(indices_of(m).bytes.size(), r.sub_geometries.empty() ? 0u : 2u * r.sub_geometries[0].second);
        EXPECT_EQ(std::get<2>(m), strings{r.material});
        EXPECT_EQ(std::get<3>(m), "$builtin$meshes/x.y");
    }
}

// A square of two triangles (0, 1, 2), (2, 1, 3) sharing the edge 1-2.
struct square_mesh {
    // Three floats per vertex, with z equal to the vertex number, so a vertex copied to the wrong
    // place is noticed.
    std::vector<float> positions{0, 0, 0, 1, 0, 1, 0, 1, 2, 1, 1, 3};
    // Two normalized 16-bit values per vertex, where 65535 stands for 1. Texture coordinates and
    // positions therefore agree in x and y.
    std::vector<uint16_t> tex_coords{0, 0, 65535, 0, 0, 65535, 65535, 65535};
    std::vector<uint8_t> colors{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4};
    std::vector<uint16_t> triangles{0, 1, 2, 2, 1, 3};
    face_mesh_record record() const { return {positions, tex_coords, colors, triangles}; }
};

TEST(builtin_meshes, face_and_wireframe_share_the_vertices_and_differ_in_their_indices) {
    const square_mesh square;
    // One mesh is built without per-frame positions and the other with them, to show that the flag
    // does not touch the static part, which the loop checks in the same way for both.
    const auto face = build_face_geometry(square.record(), "f", false);
    const auto wire = make_wireframe_geometry(square.record(), "w", true);
    for (const auto* m : {&face, &wire}) {
        const auto& v = vertices_of(*m);
        ASSERT_EQ(v.vertex_count, 4u);
        EXPECT_EQ(attributes(v.static_layout),
                  (std::vector<std::pair<std::string, uint32_t>>{
                      {"attrib_pos_static", 3}, {"attrib_uv", 2}, {"attrib_red_mask", 4}}));
        EXPECT_EQ(v.static_layout.stride, 20u);
        // Vertex 3: position (1, 1, 3), uv (65535, 65535), colour (1, 2, 3, 4).
        const uint8_t* last = v.static_bytes.data() + 60;
        float position[3];
        uint16_t uv[2];
        std::memcpy(position, last, 12);
        std::memcpy(uv, last + 12, 4);
        EXPECT_EQ((std::vector<float>(position, position + 3)), (std::vector<float>{1, 1, 3}));
        EXPECT_EQ((std::vector<uint16_t>(uv, uv + 2)), (std::vector<uint16_t>{65535, 65535}));
        EXPECT_EQ((std::vector<uint8_t>(last + 16, last + 20)), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    EXPECT_TRUE(vertices_of(face).dynamic_layout.attributes.empty());
    EXPECT_EQ(attributes(vertices_of(wire).dynamic_layout),
              (std::vector<std::pair<std::string, uint32_t>>{{"attrib_pos", 3}}));
    // The opposite flag on each builder: the dynamic position attribute comes from the flag and
    // not from the kind of mesh.
    EXPECT_EQ(attributes(vertices_of(build_face_geometry(square.record(), "f", true)).dynamic_layout),
              (std::vector<std::pair<std::string, uint32_t>>{{"attrib_pos", 3}}));
    EXPECT_TRUE(vertices_of(make_wireframe_geometry(square.record(), "w", false)).dynamic_layout.attributes.empty());

    // The face builder puts triangles in an order that reuses vertices. For these two triangles
    // that order is the one they already have, so the list can be compared directly.
    EXPECT_EQ(index_values(face), square.triangles);
    EXPECT_EQ(indices_of(face).sub_geometries, (ranges{{0, 6}}));
    EXPECT_EQ(std::get<2>(face), strings{"retouch"});
    // The shared edge once, larger vertex first, by smaller then larger vertex.
    EXPECT_EQ(index_values(wire), (std::vector<uint16_t>{1, 0, 2, 0, 2, 1, 3, 1, 3, 2}));
    // Two triangles have six sides, but the shared one is listed once, which leaves five edges and
    // ten indices.
    EXPECT_EQ(indices_of(wire).sub_geometries, (ranges{{0, 10}}));
    EXPECT_EQ(std::get<2>(wire), strings{"wireframe"});
}

TEST(builtin_meshes, static_position_mesh_adds_a_skirt_per_boundary_edge) {
    const square_mesh square;
    const auto m = make_static_pos_geometry(square.record(), "s", true);
    const auto& v = vertices_of(m);
    // The square has four edges that belong to one triangle only: 0-1, 0-2, 1-3 and 2-3. They add
    // four vertices to the square's own four.
    EXPECT_EQ(v.vertex_count, 4u + 4u);
    EXPECT_EQ(v.static_bytes.size(), 8u * 20u);
    EXPECT_EQ(attributes(v.static_layout),
              (std::vector<std::pair<std::string, uint32_t>>{{"attrib_pos", 3}, {"attrib_uv", 2}}));
    EXPECT_TRUE(v.dynamic_layout.attributes.empty());
    // Each boundary edge adds two triangles, six indices, to the six of the square: 6 + 6 * 4 =
    // 30.
    EXPECT_EQ(index_values(m).size(), 6u + 6u * 4u);
    EXPECT_EQ(indices_of(m).sub_geometries, (ranges{{0, 30}}));
    EXPECT_EQ(std::get<2>(m), strings{"static_pos"});
    // Vertex 3 keeps its model position at its texture coordinate.
    const auto f = static_floats(m);
    // Here the texture coordinate is stored as two floats, so a vertex is five floats and vertex 3
    // starts at float 15. Its 65535 has become 1.
    EXPECT_EQ((std::vector<float>(f.begin() + 15, f.begin() + 20)), (std::vector<float>{1, 1, 3, 1, 1}));
}

TEST(builtin_meshes, face_tables_of_different_vertex_counts_are_refused) {
    square_mesh square;
    // One byte less leaves 15 colour bytes for four vertices that need 16. The builders must throw
    // rather than read past the end of the table.
    square.colors.pop_back();
    EXPECT_THROW(build_face_geometry(square.record(), "f", true), std::logic_error);
    EXPECT_THROW(make_wireframe_geometry(square.record(), "w", true), std::logic_error);
    square_mesh bad_index;
    // The vertices are numbered 0 to 3, so 4 is the smallest index that points past them.
    bad_index.triangles[5] = 4;
    EXPECT_THROW(build_face_geometry(bad_index.record(), "f", true), std::logic_error);
}

// The face parts carry the face's vertices and per-frame positions, and their two triangle lists as
// two sub-geometries one after the other; a part of a partial triangle or past the vertices is refused.
TEST(builtin_meshes, face_parts_are_the_face_vertices_over_two_sub_geometries) {
    const square_mesh square;
    // The square's two triangles split between the parts, so the joined index list can be compared
    // with that of the whole square.
    const std::vector<uint16_t> inside{0, 1, 2}, outline{2, 1, 3};
    const auto parts = build_face_parts_geometry(square.record(), inside, outline, "p", true);
    const auto face = build_face_geometry(square.record(), "f", true);
    EXPECT_EQ(vertices_of(parts).static_bytes, vertices_of(face).static_bytes);
    EXPECT_EQ(attributes(vertices_of(parts).static_layout), attributes(vertices_of(face).static_layout));
    EXPECT_EQ(attributes(vertices_of(parts).dynamic_layout),
              (std::vector<std::pair<std::string, uint32_t>>{{"attrib_pos", 3}}));
    EXPECT_EQ(index_values(parts), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    // A range is the first index and the count. The second part starts where the first ends, and
    // its indices still refer to the vertices both parts share, without an offset.
    EXPECT_EQ(indices_of(parts).sub_geometries, (ranges{{0, 3}, {3, 3}}));
    EXPECT_EQ(std::get<2>(parts), (strings{"face_inside", "face_outline"}));
    EXPECT_EQ(std::get<3>(parts), "p");
    EXPECT_TRUE(vertices_of(build_face_parts_geometry(square.record(), inside, outline, "p", false))
                    .dynamic_layout.attributes.empty());

    // Four indices are a triangle and a piece of another, and in the next line vertex 4 lies past
    // the square's four. One fault sits in the inside list and the other in the outline, so both
    // lists are shown to be checked.
    EXPECT_THROW(build_face_parts_geometry(square.record(), {{0, 1, 2, 3}}, outline, "p", true), std::logic_error);
    EXPECT_THROW(build_face_parts_geometry(square.record(), inside, {{2, 1, 4}}, "p", true), std::logic_error);
}

// An asset manager over the recording engine.
struct manager_fixture {
    // The asset manager gets its engine before any mesh is created through it.
    manager_fixture() { context.assets.set_render_engine(&engine); }
    std::shared_ptr<assets::mesh> upload(const std::string& name, const std::string& source) {
        auto mesh = engine_asset<assets::mesh>(context.assets.create_static_mesh(name));
        context.assets.upload_mesh_data(mesh, source);
        return mesh;
    }
    // The engine is declared before the context, so it is destroyed after it and the pointer given
    // to the asset manager stays valid for the context's whole life.
    test::recording_render_engine engine;
    test::asset_context context;
};

// The sources without their "$builtin$" prefix. All of them need the head-model tables, including
// those whose vertices come entirely from per-frame updates.
const char* const table_meshes[] = {"meshes/face",      "meshes/beauty_corrected_face",
                                    "meshes/wireframe", "meshes/static_pos",
                                    "meshes/beauty",    "meshes/lips_morph",
                                    "meshes/lashes",    "meshes/face_parts"};

TEST(builtin_meshes_without_head_data, the_meshes_of_the_head_tables_fail_with_the_not_loaded_error) {
    test::temp_dir empty; // resources without the head-model tables
    test::resources_over resources(empty.path());
    // The tables belong to the process and cannot be assumed absent if another test ran first. In
    // that case the errors expected here would not occur, so the test is skipped.
    if (get_morph_tables()) GTEST_SKIP() << "head-model tables already installed in this process";
    manager_fixture f;
    test::log_recording log;
    // The mesh starts with valid contents, so the checks at the end can show that none of the
    // failed uploads altered it.
    auto mesh = f.upload("quad", "$builtin$meshes/quad");
    for (const char* name : table_meshes) {
        const std::string text = test::quiet_exception_text<std::exception>(
            [&] { f.context.assets.upload_mesh_data(mesh, std::string("$builtin$") + name); });
        EXPECT_NE(text.find("The face mesh tables are not loaded: they come with the head-model data"),
                  std::string::npos)
            << name << ": " << text;
        // The "loaded." message may be logged after success only, so a failed source must leave
        // none.
        EXPECT_EQ(log.count("asset_manager", std::string("$builtin$") + name + " loaded.", severity_level::info), 0);
    }
    // Every morph builds the static-position pass from those tables.
    const std::string text = test::quiet_exception_text<std::exception>(
        [&] { f.context.assets.create_morph("jaw", interfaces::morphing_type::MESH); });
    EXPECT_NE(text.find("The face mesh tables are not loaded: they come with the head-model data"), std::string::npos)
        << text;
    // The exception has to leave no half-made morph behind under that name.
    EXPECT_EQ(f.context.assets.find_morph("jaw"), nullptr);
    EXPECT_EQ(mesh->get_sub_geometries(), strings{"built_in_quad"});
    EXPECT_EQ(mesh->get_file_name(), "$builtin$meshes/quad");
    // One recorded mesh, the quad, with no updates: the failures happened before anything was sent
    // to the engine.
    EXPECT_EQ(f.engine.meshes().size(), 1u);
    EXPECT_EQ(f.engine.meshes()[0].updates, 0);
}

TEST(builtin_meshes_on_synthetic_head, every_mesh_of_the_head_tables_has_the_real_counts) {
    if (get_morph_tables()) GTEST_SKIP() << "head-model tables already installed in this process";
    test::temp_dir dir;
    const auto head = test::make_synthetic_head();
    // The files are written before the resources are pointed at the folder, and both come before
    // the first mesh that asks for the tables and so causes them to be loaded.
    test::write_head_files(head, dir.path());
    test::resources_over resources(dir.path());
    manager_fixture f;
    test::log_recording log;

    struct row {
        const char* source;
        const char* material;
        std::size_t vertex_bytes, index_count, dynamic_size;
    };
    // The counts depend on each other. The face has 19434 / 3 = 6478 triangles and 3444 - 3308 =
    // 136 boundary edges. The static positions then need 19434 + 6 * 136 = 20250 indices, and the
    // wireframe has (19434 + 136) / 2 = 9785 edges, which is 19570 indices. The source ending in
    // ".x" shows that an extension does not change which mesh is built.
    const row rows[] = {
        {"$builtin$meshes/face", "retouch", 3308 * 20, 19434, 3308 * 12},
        {"$builtin$meshes/beauty_corrected_face.x", "retouch", 3308 * 20, 19434, 3308 * 12},
        {"$builtin$meshes/wireframe", "wireframe", 3308 * 20, 19570, 3308 * 12},
        {"$builtin$meshes/static_pos", "static_pos", 3444 * 20, 20250, 0},
        {"$builtin$meshes/beauty", "beauty", 0, 4860, 843 * 24},
        {"$builtin$meshes/lips_morph", "lips_morph", 0, 4026, 731 * 24},
        {"$builtin$meshes/lashes", "lashes", 0, 3456, 700 * 32},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.source);
        auto mesh = f.upload(r.source, r.source);
        EXPECT_EQ(mesh->get_sub_geometries(), strings{r.material});
        // The mesh was uploaded just above, so its record is the last one in the engine's list.
        const auto& record = f.engine.meshes().back();
        EXPECT_EQ(record.vertex_bytes, r.vertex_bytes);
        // Indices are 16-bit, so the byte count is twice the index count. A single range has to
        // cover them all.
        EXPECT_EQ(record.index_bytes, 2 * r.index_count);
        EXPECT_EQ(record.ranges, (ranges{{0, uint32_t(r.index_count)}}));
        EXPECT_EQ(record.dynamic_size, r.dynamic_size);
        EXPECT_EQ(log.count("asset_manager", std::string(r.source) + " loaded.", severity_level::info), 1);
    }

    // The face mesh carries the tables row by row and their triangles in the order of vertex reuse; the
    // warp and lash meshes index with their tables.
    auto& assets = f.context.assets;
    // get_builtin_mesh_data takes the name without the "$builtin$" prefix and returns the data
    // without uploading it, so the bytes can be compared with the tables.
    const auto face = assets.get_builtin_mesh_data("f", "meshes/face", true);
    const auto corrected = assets.get_builtin_mesh_data("f", "meshes/beauty_corrected_face", true);
    EXPECT_EQ(vertices_of(corrected).static_bytes, vertices_of(face).static_bytes);
    EXPECT_EQ(attributes(vertices_of(corrected).dynamic_layout), attributes(vertices_of(face).dynamic_layout));
    EXPECT_EQ(indices_of(corrected).bytes, indices_of(face).bytes);
    const auto& bytes = vertices_of(face).static_bytes;
    // The first, an inner and the last vertex. A wrong stride or an offset of one row shows in the
    // later ones even where row 0 is right. The bytes are compared exactly, since the tables are
    // to be copied and not converted.
    for (std::size_t i : {std::size_t(0), std::size_t(1234), std::size_t(3307)}) {
        EXPECT_EQ(std::memcmp(bytes.data() + 20 * i, &head.positions[3 * i], 12), 0) << i;
        EXPECT_EQ(std::memcmp(bytes.data() + 20 * i + 12, &head.tex_coords[2 * i], 4), 0) << i;
        EXPECT_EQ(std::memcmp(bytes.data() + 20 * i + 16, &head.region_colors[4 * i], 4), 0) << i;
    }
    // The face's triangles are those of the table, but reordered. The expected list is therefore
    // computed with the same ordering function, whereas the three meshes below keep the order of
    // their tables.
    EXPECT_EQ(index_values(face), vertex_reuse_order(head.triangles));
    EXPECT_EQ(index_values(assets.get_builtin_mesh_data("b", "meshes/beauty", true)), head.tables.beauty_triangles);
    EXPECT_EQ(index_values(assets.get_builtin_mesh_data("l", "meshes/lips_morph", true)), head.tables.lips_triangles);
    EXPECT_EQ(index_values(assets.get_builtin_mesh_data("l", "meshes/lashes", true)), head.tables.lashes.triangles);
}

// The engine's own head-model files, when they are there: the counts and the rows the meshes rely
// on. While some of the morph and lash tables are missing, the meshes that need them name the first
// missing file.
TEST(builtin_meshes_real_head_data, telling_rows_and_counts) {
    const auto folder = test::engine_head_resources();
    if (!folder) GTEST_SKIP() << "the head-model tables are not shipped: resources/face_mesh/ is absent";
    test::resources_over resources(*folder);

    const char* absent = nullptr;
    // Keeps the first missing name in the order of the list, as that is the file the error message
    // is expected to name.
    for (const char* name : morph_table_files)
        if (!absent && !std::filesystem::exists(*folder / name)) absent = name;
    if (absent) {
        const std::string missing = std::string("(missing ") + absent + ")";
        // The plus sign turns each lambda into a plain function pointer. The lambdas have
        // different types, and a braced list in a range-for needs a single one.
        for (const auto& build :
             {+[] { build_face_geometry("$builtin$meshes/face", false); }, +[] { make_wireframe_geometry("w", true); },
              +[] { make_static_pos_geometry("s", true); }, +[] { make_beauty_geometry("b", true); }}) {
            const std::string text = test::quiet_exception_text<std::exception>(build);
            EXPECT_NE(text.find("The face mesh tables are not loaded: they come with the head-model data " + missing),
                      std::string::npos)
                << text;
        }
        // With tables missing, the error texts are all that can be checked. The counts below would
        // make the builders throw.
        return;
    }

    const auto face = build_face_geometry("$builtin$meshes/face", false);
    EXPECT_EQ(vertices_of(face).vertex_count, 3308u);
    EXPECT_TRUE(vertices_of(face).dynamic_layout.attributes.empty());
    const uint8_t* first = vertices_of(face).static_bytes.data();
    float position[3];
    uint16_t uv[2];
    std::memcpy(position, first, 12);
    std::memcpy(uv, first + 12, 4);
    // The positions are compared with a tolerance because the expected values are rounded. The
    // 16-bit coordinate and the colour bytes are exact.
    EXPECT_NEAR(position[0], 80.5f, 1e-3f);
    EXPECT_NEAR(position[1], 27.36f, 1e-3f);
    EXPECT_NEAR(position[2], -19.63f, 1e-3f);
    EXPECT_EQ(uv[0], 65535);
    EXPECT_EQ((std::vector<uint8_t>(first + 16, first + 20)), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(index_values(face).size(), 19434u);
    EXPECT_EQ(index_values(make_wireframe_geometry("w", true)).size(), 19570u);
    const auto static_pos = make_static_pos_geometry("s", true);
    EXPECT_EQ(vertices_of(static_pos).vertex_count, 3444u);
    EXPECT_EQ(index_values(static_pos).size(), 20250u);
    EXPECT_EQ(index_values(make_beauty_geometry("b", true)).size(), 4860u);
    EXPECT_EQ(index_values(make_lips_morph_geometry("l", true)).size(), 4026u);
    EXPECT_EQ(index_values(make_lashes_geometry("l", true)).size(), 3456u);
}

// The face parts the Makeup effect draws, over the engine's own tables: together they cover the
// face mesh's layout exactly once, with no hole and no triangle drawn twice. Every edge inside is
// shared by two triangles wound against each other, the edges of one triangle only are the face
// mesh's outline, no triangle is turned over in the layout and the areas add up to the face's: a
// triangle left out, drawn by both parts or folded over another fails one of these.
TEST(builtin_meshes_real_head_data, the_face_parts_cover_the_face_once) {
    const auto folder = test::engine_head_resources();
    if (!folder) GTEST_SKIP() << "the head-model tables are not shipped: resources/face_mesh/ is absent";
    // The face parts are files of their own and may be absent even where the face mesh tables are
    // present, hence a separate reason for skipping.
    if (!std::filesystem::exists(*folder / face_parts_files[0]))
        GTEST_SKIP() << "the face parts are not shipped: resources/face_parts/ is absent";
    test::resources_over resources(*folder);
    const auto face = build_face_geometry("$builtin$meshes/face", false);
    const auto parts = build_face_parts_geometry("$builtin$meshes/face_parts", true);
    EXPECT_EQ(vertices_of(parts).static_bytes, vertices_of(face).static_bytes);
    EXPECT_EQ(vertices_of(parts).dynamic_layout.stride, 12u);
    const auto& ranges_of_parts = indices_of(parts).sub_geometries;
    ASSERT_EQ(ranges_of_parts.size(), 2u);
    EXPECT_EQ(ranges_of_parts[0].first, 0u);
    // Start of the second part equals the count of the first, and its end equals the number of
    // indices, so the two ranges leave neither a gap nor an overlap in the list.
    EXPECT_EQ(ranges_of_parts[1].first, ranges_of_parts[0].second);
    EXPECT_EQ(ranges_of_parts[1].first + ranges_of_parts[1].second, index_values(parts).size());
    EXPECT_LT(index_values(parts).size(), index_values(face).size()) << "the inside part is the coarser one";

    // Reads a vertex's texture coordinate at byte 12 of its 20. Doubles keep the sum over
    // thousands of small areas accurate enough for the comparison below.
    const auto uv_of = [&](const mesh_data& m, uint16_t v) {
        uint16_t uv[2];
        std::memcpy(uv, vertices_of(m).static_bytes.data() + 20 * std::size_t(v) + 12, 4);
        return std::pair<double, double>(uv[0] / 65535.0, uv[1] / 65535.0);
    };
    struct cover {
        std::map<std::pair<uint16_t, uint16_t>, int> edges; // directed edge -> count
        double area = 0;
        int turned = 0;
    };
    // Walks the triangles of a mesh and gathers what the comparison needs: the signed areas in the
    // layout, the number of triangles with one of the two signs, and how often each directed edge
    // occurs.
    const auto cover_of = [&](const mesh_data& m) {
        cover c;
        const auto values = index_values(m);
        for (std::size_t t = 0; t + 2 < values.size(); t += 3) {
            const uint16_t a = values[t], b = values[t + 1], d = values[t + 2];
            const auto [ua, va] = uv_of(m, a);
            const auto [ub, vb] = uv_of(m, b);
            const auto [ud, vd] = uv_of(m, d);
            // The cross product of two sides, which is twice the signed area: corners (0, 0), (1,
            // 0) and (0, 1) give 1 and the reverse order gives -1. The factor of two is the same
            // for both meshes and does not disturb the comparison.
            const double area = (ub - ua) * (vd - va) - (ud - ua) * (vb - va);
            c.area += area;
            if (area >= 0) ++c.turned;
            // The edges keep their direction. Two neighbours wound alike run along their shared
            // edge in opposite directions, so each direction occurs once. A triangle drawn twice
            // would raise its three edges to 2.
            for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, d}, std::pair{d, a}}) ++c.edges[{x, y}];
        }
        return c;
    };
    const cover whole = cover_of(face), split = cover_of(parts);
    // The face mesh's own winding in the layout is the sign every triangle of the parts must keep.
    EXPECT_TRUE(whole.turned == 0 || whole.turned == int(index_values(face).size() / 3));
    // Counts the triangles of the parts whose sign differs from the face's. If none of the face's
    // triangles count as turned, these are the turned ones; otherwise they are the total less the
    // turned ones.
    const int turned = whole.turned == 0 ? split.turned : int(index_values(parts).size() / 3) - split.turned;
    EXPECT_EQ(turned, 0) << "triangles turned over in the layout";
    // The tolerance is a millionth of the face's area, which allows for summing in another order
    // and over other triangles.
    EXPECT_NEAR(split.area, whole.area, 1e-6 * std::abs(whole.area));
    // Returns the edges without a partner in the opposite direction, which form the outline, and
    // reports any directed edge used more than once on the way. The map is sorted, so two lists of
    // equal edges come out in the same order and can be compared directly.
    const auto boundary = [](const cover& c) {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const auto& [edge, count] : c.edges) {
            EXPECT_EQ(count, 1) << edge.first << "-" << edge.second << " used " << count << " times";
            if (!c.edges.count({edge.second, edge.first})) out.push_back(edge);
        }
        return out;
    };
    // The parts may divide the inside differently from the face, but their outline has to be the
    // same edges in the same direction. A hole would add edges to the list.
    EXPECT_EQ(boundary(split), boundary(whole));
}

} // namespace

namespace {

// A mesh keeps the box of its positions: every plain three-float attribute of the static vertices
// (not the normalized or packed ones, not a two-float texture coordinate) and of the last dynamic
// update, which replaces the previous update's box; a new upload starts over.
TEST(builtin_meshes, a_mesh_keeps_the_box_of_its_static_positions_and_last_dynamic_update) {
    test::recording_render_engine engine;
    mesh m("m", &engine);
    // Before the first upload there are no positions, and the box says so through its flag instead
    // of holding zeros that could pass for a point.
    EXPECT_FALSE(m.get_bounds().valid);

    // Must match the layout declared below byte for byte: five floats, 20 bytes, without padding.
    struct vertex {
        float pos[3];
        float uv[2];
    };
    vertex_layout layout;
    layout.add(attribute_type::float32, 3, "attrib_pos");
    layout.add(attribute_type::float32, 2, "attrib_uv");
    // The texture coordinates of 90 and -90 lie far outside the positions, so they would stretch
    // the box at once if they were counted.
    vertex_data vertices(layout,
                         std::vector<vertex>{{{-1.f, 2.f, 3.f}, {90.f, 90.f}}, {{4.f, -5.f, 6.f}, {-90.f, -90.f}}});
    // Two per-frame attributes of three floats give 24 bytes per vertex, so an update for the two
    // vertices has twelve floats.
    vertices.dynamic_layout.add(attribute_type::float32, 3, "attrib_original");
    vertices.dynamic_layout.add(attribute_type::float32, 3, "attrib_morph");
    m.upload_geometry({std::move(vertices), index_data{}, {"m"}, "first"});
    // A failed ASSERT inside the lambda leaves the lambda alone, so the checks after the call
    // still run.
    const auto expect_box = [&](std::array<float, 3> low, std::array<float, 3> high, const char* what) {
        const mesh_bounds box = m.get_bounds();
        ASSERT_TRUE(box.valid) << what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(box.min[k], low[std::size_t(k)]) << what << " " << k;
            EXPECT_EQ(box.max[k], high[std::size_t(k)]) << what << " " << k;
        }
    };
    expect_box({-1.f, -5.f, 3.f}, {4.f, 2.f, 6.f}, "static");

    // The 10 is the x of the first vertex's second attribute, and the -20 is the z of the second
    // vertex's first. Both attributes and both vertices must be read for the box to grow to x = 10
    // and z = -20.
    std::vector<float> moved = {0.f, 0.f, 0.f, 10.f, 0.f, 0.f, 0.f, 0.f, -20.f, 0.f, 0.f, 0.f};
    m.update_vertices(data_t::create_non_owning(reinterpret_cast<unsigned char*>(moved.data()), moved.size() * 4));
    expect_box({-1.f, -5.f, -20.f}, {10.f, 2.f, 6.f}, "with the dynamic update");
    // All four points are (0, 0, 4), inside the static box. The result must shrink back to the
    // static box, which would fail if updates were added to one another.
    std::vector<float> back = {0.f, 0.f, 4.f, 0.f, 0.f, 4.f, 0.f, 0.f, 4.f, 0.f, 0.f, 4.f};
    m.update_vertices(data_t::create_non_owning(reinterpret_cast<unsigned char*>(back.data()), back.size() * 4));
    expect_box({-1.f, -5.f, 3.f}, {4.f, 2.f, 6.f}, "a later update replaces the earlier one");
}

} // namespace
