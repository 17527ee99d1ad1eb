/*
 * Turns head-model tables and fixed formulas into finished mesh_data values. The face builders
 * that take a record do the work; their forms without one fetch the installed tables, hold them in
 * a local and pass on views of them. Static vertices are built as typed records whose members must
 * agree with the layout given beside them, while per-frame vertices are only declared by count and
 * layout and hold nothing until they are written. Where a mesh has indices, its sub-geometries
 * cover them from start to end and stand in the same order as its material names.
 */
#include "vnt/scene/internal/assets/meshes/builtin_meshes.hpp"

#include <cmath>
#include <vector>

#include "vnt/renderer_common/internal/static_pos.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/topology.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace {

// One face mesh vertex of the static stream.
struct face_vertex {
    std::array<float, 3> position;
    std::array<uint16_t, 2> uv;
    std::array<uint8_t, 4> color;
};
// 12 bytes of floats, 4 of 16-bit values and 4 of bytes leave no padding, so the records match the
// attributes of face_layout in order and size. A member changed here must be changed there too.
static_assert(sizeof(face_vertex) == 20);

vertex_layout face_layout() {
    vertex_layout layout;
    layout.add(attribute_type::float32, 3, "attrib_pos_static");
    layout.add(attribute_type::uint16_norm, 2, "attrib_uv", true);
    layout.add(attribute_type::uint8, 4, "attrib_red_mask", true);
    return layout;
}

// The face mesh's static stream, with the per-frame positions when `dynamic`.
vertex_data face_vertices(const assets::face_mesh_record& face, bool dynamic) {
    // The division rounds down, and the check below catches the rest: 10 floats give a count of 3,
    // and 10 is not 3 * 3, so the record is refused before any element is read.
    const std::size_t count = face.positions.size() / 3;
    VNT_CHECK_MSG(face.positions.size() == 3 * count && face.tex_coords.size() == 2 * count &&
                      face.region_colors.size() == 4 * count,
                  "face mesh tables of different vertex counts");
    std::vector<face_vertex> records(count);
    for (std::size_t i = 0; i < count; ++i)
        records[i] = {{face.positions[3 * i], face.positions[3 * i + 1], face.positions[3 * i + 2]},
                      {face.tex_coords[2 * i], face.tex_coords[2 * i + 1]},
                      {face.region_colors[4 * i], face.region_colors[4 * i + 1], face.region_colors[4 * i + 2],
                       face.region_colors[4 * i + 3]}};
    vertex_data vertices(face_layout(), records);
    // This declares the per-frame stream without giving it any values; the static positions stay
    // in the records beside it.
    if (dynamic) vertices.dynamic_layout.add(attribute_type::float32, 3, "attrib_pos");
    return vertices;
}

} // namespace

mesh_data build_face_geometry(const assets::face_mesh_record& face, const std::string& source, bool dynamic) {
    vertex_data vertices = face_vertices(face, dynamic);
    // Indices count from 0, so one equal to vertex_count is already past the end: with 4 vertices,
    // 3 passes and 4 fails.
    for (uint16_t index : face.triangles)
        VNT_CHECK_MSG(index < vertices.vertex_count, "face mesh triangle index past the vertices");
    // The reordering moves whole triangles and returns as many indices as it was given, which is
    // why the size of face.triangles still describes the sub-geometry added below.
    index_data indices(assets::vertex_reuse_order(face.triangles));
    indices.add_sub_geometry(0, uint32_t(face.triangles.size()));
    return {std::move(vertices), std::move(indices), {"retouch"}, source};
}

mesh_data build_face_geometry(const std::string& source, bool dynamic) {
    // The local keeps the shared tables alive until the build returns; the record made from it is
    // only spans into them.
    const auto installed = assets::get_installed_face_mesh();
    return build_face_geometry(installed.record(), source, dynamic);
}

mesh_data build_face_parts_geometry(const assets::face_mesh_record& face, std::span<const uint16_t> inside,
                                    std::span<const uint16_t> outline, const std::string& source, bool dynamic) {
    vertex_data vertices = face_vertices(face, dynamic);
    std::vector<uint16_t> values;
    // The order of this list fixes the layout of the index buffer: inside first, then outline. The
    // sub-geometries and the material names below rely on it.
    for (const auto part : {inside, outline}) {
        // vertex_reuse_order keeps left-over indices at its end, so a partial triangle in the
        // inside part would stand between the two parts and shift all outline triangles in a draw
        // over both.
        VNT_CHECK_MSG(part.size() % 3 == 0, "face mesh part of a partial triangle");
        for (uint16_t index : part)
            VNT_CHECK_MSG(index < vertices.vertex_count, "face mesh part's triangle index past the vertices");
        // Ordered part by part, since one pass over both would mix their triangles and no single
        // range could then select a part.
        const auto ordered = assets::vertex_reuse_order(part);
        values.insert(values.end(), ordered.begin(), ordered.end());
    }
    index_data indices(values);
    indices.add_sub_geometry(0, uint32_t(inside.size()));
    // The outline range starts where the inside range ends: with 6 inside and 9 outline indices
    // the ranges are (0, 6) and (6, 9).
    indices.add_sub_geometry(uint32_t(inside.size()), uint32_t(outline.size()));
    return {std::move(vertices), std::move(indices), {"face_inside", "face_outline"}, source};
}

mesh_data build_face_parts_geometry(const std::string& source, bool dynamic) {
    const auto installed = assets::get_installed_face_mesh();
    // Entry 0 must be the inside part and entry 1 the outline, because the call below passes them
    // by position and their materials follow from that.
    const auto inside = face_mesh_table_u16(read_face_mesh_table(face_parts_files[0]), face_parts_files[0]);
    const auto outline = face_mesh_table_u16(read_face_mesh_table(face_parts_files[1]), face_parts_files[1]);
    return build_face_parts_geometry(installed.record(), inside, outline, source, dynamic);
}

} // namespace vnt

namespace vnt::assets {

namespace {

// A mesh whose vertices all come every frame: no static bytes.
vertex_data per_frame_vertices(uint32_t count, vertex_layout dynamic) {
    vertex_data vertices;
    // Set by hand, as there are no vertex records to take the count from.
    vertices.vertex_count = count;
    vertices.dynamic_layout = std::move(dynamic);
    return vertices;
}

vertex_layout positions_layout(uint32_t components) {
    vertex_layout layout;
    layout.add(attribute_type::float32, components, "attrib_pos");
    return layout;
}

// Indices with one sub-geometry over all of them.
index_data whole(std::vector<uint16_t> values) {
    // The values are passed without a move because their size is still read on the next line.
    index_data indices(values);
    indices.add_sub_geometry(0, uint32_t(values.size()));
    return indices;
}

// Shared by both warp meshes. Each vertex takes two positions, six floats in all, in the order
// added here, and the count must cover the indices in the triangles, which are not checked here.
// The triangles are copied, so the mesh does not depend on the table after the call.
mesh_data warp_geometry(std::size_t count, const std::vector<uint16_t>& triangles, const char* material,
                        const std::string& source) {
    vertex_layout layout;
    layout.add(attribute_type::float32, 3, "attrib_original");
    layout.add(attribute_type::float32, 3, "attrib_morph");
    return {per_frame_vertices(uint32_t(count), std::move(layout)), whole(triangles), {material}, source};
}

// Five floats a vertex, position before uv, as in static_pos_vertex; the static-position mesh and
// the nail strip both build their records in that form.
vertex_layout position_uv_layout() {
    vertex_layout layout;
    layout.add(attribute_type::float32, 3, "attrib_pos");
    layout.add(attribute_type::float32, 2, "attrib_uv");
    return layout;
}

} // namespace

// The 39 here counts segments. The body mesh also has 39 vertices, but the two numbers are
// independent: the highest point used here is 37.
const std::array<std::array<uint16_t, 2>, 39> body_segments = {{
    {0, 1},   {1, 2},   {2, 3},   {3, 7},   {0, 4},   {4, 5},   {5, 6},   {6, 8},   {9, 10},  {11, 12},
    {12, 24}, {11, 23}, {23, 24}, {11, 13}, {13, 15}, {15, 17}, {15, 19}, {15, 21}, {17, 19}, {12, 14},
    {14, 16}, {16, 18}, {16, 20}, {16, 22}, {18, 20}, {23, 25}, {25, 27}, {27, 29}, {27, 31}, {29, 31},
    {24, 26}, {26, 28}, {28, 30}, {28, 32}, {30, 32}, {33, 34}, {34, 35}, {35, 36}, {36, 37},
}};

mesh_data make_quad_geometry(const std::string& source, bool /*dynamic*/) {
    static const std::vector<std::array<float, 2>> corners = {{-1.f, -1.f}, {1.f, -1.f}, {-1.f, 1.f}, {1.f, 1.f}};
    // The triangles share the edge between corners 1 and 2, and the second starts at 2 so that
    // both run counter-clockwise with y up.
    return {vertex_data(positions_layout(2), corners), whole({0, 1, 2, 2, 1, 3}), {"built_in_quad"}, source};
}

mesh_data make_wireframe_geometry(const face_mesh_record& face, const std::string& source, bool dynamic) {
    // Built by the same helper as the face mesh, so vertex numbers and the per-frame stream are
    // the same in both, and positions written for one fit the other.
    vertex_data vertices = face_vertices(face, dynamic);
    return {std::move(vertices),
            whole(wireframe_edges(face.triangles.data(), face.triangles.size())),
            {"wireframe"},
            source};
}

mesh_data make_wireframe_geometry(const std::string& source, bool dynamic) {
    const auto installed = get_installed_face_mesh();
    return make_wireframe_geometry(installed.record(), source, dynamic);
}

mesh_data make_static_pos_geometry(const face_mesh_record& face, const std::string& source, bool /*dynamic*/) {
    // Both the vertices and the triangles come from the result: its triangles index its own
    // vertices, so they must not be paired with the tables of the face record.
    auto [vertices, triangles] = process_static_pos({face.positions, face.tex_coords, face.triangles});
    return {vertex_data(position_uv_layout(), vertices), whole(std::move(triangles)), {"static_pos"}, source};
}

mesh_data make_static_pos_geometry(const std::string& source, bool dynamic) {
    const auto installed = get_installed_face_mesh();
    return make_static_pos_geometry(installed.record(), source, dynamic);
}

mesh_data make_beauty_geometry(const std::string& source, bool /*dynamic*/) {
    const auto tables = load_morph_tables();
    return warp_geometry(morph_tables::beauty_count, tables->beauty_triangles, "beauty", source);
}

mesh_data make_lips_morph_geometry(const std::string& source, bool /*dynamic*/) {
    const auto tables = load_morph_tables();
    return warp_geometry(morph_tables::lips_count, tables->lips_triangles, "lips_morph", source);
}

mesh_data make_hand_skelet_geometry(const std::string& source, bool /*dynamic*/) {
    constexpr uint16_t joints = 21;
    std::vector<uint16_t> lines;
    lines.reserve(42);
    // Joint j is joined to j + 1 unless j is a finger tip: after tip 4 comes joint 5, which starts
    // another finger, and after tip 20 there is no joint at all. The 16 joints that are not tips
    // give 32 indices.
    for (uint16_t j = 0; j < joints; ++j) {
        if (hand_finger_tips.count(j) != 0) continue;
        lines.insert(lines.end(), {j, uint16_t(j + 1)});
    }
    // Five palm joints give four segments, 2-5, 5-9, 9-13 and 13-17, or 8 more indices.
    for (std::size_t p = 0; p + 1 < hand_palm_joints.size(); ++p)
        lines.insert(lines.end(), {uint16_t(hand_palm_joints[p]), uint16_t(hand_palm_joints[p + 1])});
    // The first index is 0, the start of bone 0-1, so this adds segment 17-0 and brings the total
    // to the 42 reserved. It holds only while the finger bones are inserted first.
    lines.insert(lines.end(), {uint16_t(hand_palm_joints.back()), lines.front()});
    return {
        per_frame_vertices(joints, positions_layout(2)), whole(std::move(lines)), {"hand_skelet_landmarks"}, source};
}

mesh_data make_landmarks_geometry(const std::string& source, bool /*dynamic*/) {
    return {per_frame_vertices(68, positions_layout(2)), index_data(), {"landmarks"}, source};
}

mesh_data make_lashes_geometry(const std::string& source, bool /*dynamic*/) {
    const auto tables = load_morph_tables();
    // Eight floats a vertex; the order of the attributes must stay that of the lash vertices
    // written every frame.
    vertex_layout layout;
    layout.add(attribute_type::float32, 3, "attrib_pos");
    layout.add(attribute_type::float32, 2, "attrib_uv");
    layout.add(attribute_type::float32, 3, "attrib_len_vec");
    return {per_frame_vertices(uint32_t(lash_tables::vertex_count), std::move(layout)),
            whole(tables->lashes.triangles),
            {"lashes"},
            source};
}

mesh_data make_tex_nails_geometry(const std::string& source, bool /*dynamic*/) {
    std::vector<static_pos_vertex> strip(34);
    for (std::size_t d = 0; d < strip.size(); ++d) {
        // Integer division gives both vertices of a pair the same t, so 34 vertices make 17 pairs
        // from 0 to 1: d = 16 and d = 17 both give 8 * 0.0625 = 0.5.
        const float t = float(d / 2) * 0.0625f;
        // Alternates 0 and 1, which puts x at 1 and then -1; a triangle strip needs this zigzag
        // between the two edges.
        const float s = float(d % 2);
        const float angle = t * 3.1415927f;
        // As t runs from 0 to 1, z goes from -1 to 1 while y rises from -1 to 0 and falls back: t
        // = 0.5 gives y = 0 and z = 0, the top of the arch.
        strip[d] = {{1.f - 2.f * s, std::sin(angle) - 1.f, (1.f - std::cos(angle)) - 1.f}, {t, s}};
    }
    return {vertex_data(position_uv_layout(), strip), index_data(), {"tex_nails"}, source};
}

mesh_data make_face_box_geometry(const std::string& source, bool /*dynamic*/) {
    // Four outlines of four segments with two points each make 32; face_box_mesh writes its points
    // in this arrangement.
    return {per_frame_vertices(32, positions_layout(2)), index_data(), {"face_box"}, source};
}

mesh_data make_body_landmarks_geometry(const std::string& source, bool /*dynamic*/) {
    std::vector<uint16_t> lines;
    lines.reserve(2 * body_segments.size());
    // Flattens the pairs into a line list, 2 * 39 = 78 indices.
    for (const auto& [a, b] : body_segments) lines.insert(lines.end(), {a, b});
    return {per_frame_vertices(39, positions_layout(3)), whole(std::move(lines)), {"body_landmarks"}, source};
}

} // namespace vnt::assets
