#pragma once
// The built-in mesh generators: the geometry behind the "$builtin$meshes/..." names, each a plain
// function of (source name, dynamic flag) that builds a new mesh_data (mesh.hpp) whose source name
// is the name given. Fixed meshes carry their vertices in the static stream (quad, face, static
// position, textured nails; the full-screen triangle is in mesh.hpp); per-frame meshes carry only a
// vertex count, a dynamic layout and their indices, and the meshes or updaters that own them write
// their vertices every frame (warp meshes, hand skeleton, landmarks, lashes, face box, body
// landmarks). Every generator uses 16-bit indices and gives one material name. Only the face and
// wireframe generators read the flag: with it they add the per-frame "attrib_pos" stream of three
// floats.
//
// The face, wireframe and static-position generators take a face mesh record of any size; their
// one-argument forms, the warp meshes and the lashes read the installed head-model tables and fail
// with the engine error "The face mesh tables are not loaded: they come with the head-model data"
// while those are absent. A record whose tables disagree in size is an engine error
// (std::logic_error). No state; any thread.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/meshes/generator_tables.hpp"

namespace vnt {

// The face mesh: "attrib_pos_static" (3 floats), "attrib_uv" (2 normalized 16-bit values) and
// "attrib_red_mask" (4 normalized bytes) per vertex, stride 20; with `dynamic` the stream
// "attrib_pos"; the triangles as one sub-geometry "retouch".
mesh_data build_face_geometry(const assets::face_mesh_record& face, const std::string& source, bool dynamic);
mesh_data build_face_geometry(const std::string& source, bool dynamic);

// The face mesh the Makeup effect draws: the vertices and per-frame positions of
// build_face_geometry, its triangles in two sub-geometries, "face_inside" and "face_outline", each in
// vertex reuse order, so that each draw of a split pair sets up the triangles of its own part only
// and a draw of both parts draws the whole face. The parts are engine resources (face_parts_files,
// 16-bit vertex ids, three a triangle) made with the effect's data by tools/makeup_data: the outline
// part the head model's own triangles along the outline and over the forehead's top, the inside part
// the rest of the face over fewer, larger triangles on a subset of its vertices. A part of a partial
// triangle or with a vertex past the face's is an engine error (std::logic_error); missing parts the
// error of missing head-model tables.
inline constexpr std::array<const char*, 2> face_parts_files = {"face_parts/inside_triangles.bin",
                                                                "face_parts/outline_triangles.bin"};
mesh_data build_face_parts_geometry(const assets::face_mesh_record& face, std::span<const uint16_t> inside,
                                    std::span<const uint16_t> outline, const std::string& source, bool dynamic);
mesh_data build_face_parts_geometry(const std::string& source, bool dynamic);

} // namespace vnt

namespace vnt::assets {

// Two triangles over (-1, -1), (1, -1), (-1, 1), (1, 1) in "attrib_pos": "built_in_quad".
mesh_data make_quad_geometry(const std::string& source, bool dynamic);
// The face mesh's vertices as in build_face_geometry, indexed as the line list of its unique edges
// (wireframe_edges): "wireframe".
mesh_data make_wireframe_geometry(const face_mesh_record& face, const std::string& source, bool dynamic);
mesh_data make_wireframe_geometry(const std::string& source, bool dynamic);
// The static-position mesh (process_static_pos): "attrib_pos" 3 floats, "attrib_uv" 2 floats:
// "static_pos". The face must have exactly one closed boundary loop (engine error otherwise).
mesh_data make_static_pos_geometry(const face_mesh_record& face, const std::string& source, bool dynamic);
mesh_data make_static_pos_geometry(const std::string& source, bool dynamic);
// The warp meshes of the beauty and lips morphs: 843 and 731 per-frame vertices of
// "attrib_original" and "attrib_morph" (3 floats each) over the installed warp triangles.
mesh_data make_beauty_geometry(const std::string& source, bool dynamic);
mesh_data make_lips_morph_geometry(const std::string& source, bool dynamic);
// 21 per-frame hand joints ("attrib_pos" 2 floats) as a line list of 42 indices: the finger bones,
// then the palm joints in order, closed at the wrist.
mesh_data make_hand_skelet_geometry(const std::string& source, bool dynamic);
// 68 per-frame face landmarks ("attrib_pos" 2 floats), not indexed.
mesh_data make_landmarks_geometry(const std::string& source, bool dynamic);
// 700 per-frame lash vertices (lash_vertex: position, uv, length vector) over the installed lash
// triangles.
mesh_data make_lashes_geometry(const std::string& source, bool dynamic);
// One nail as a strip of 34 vertices ("attrib_pos" 3 floats, "attrib_uv" 2 floats) across a half
// cylinder of radius 1 around the axis through (0, -1, 0) along x; drawn as a triangle strip, not
// indexed.
mesh_data make_tex_nails_geometry(const std::string& source, bool dynamic);
// 32 per-frame points ("attrib_pos" 2 floats), four outlines of four segments, not indexed.
mesh_data make_face_box_geometry(const std::string& source, bool dynamic);
// 39 per-frame body points ("attrib_pos" 3 floats) as the line list of body_segments.
mesh_data make_body_landmarks_geometry(const std::string& source, bool dynamic);

// The segments of the body skeleton, in drawing order (point 38 belongs to none).
extern const std::array<std::array<uint16_t, 2>, 39> body_segments;

} // namespace vnt::assets
