#pragma once
// The warp fields of morphing layers: preprocess makes one morph pass set (draw, blur and apply
// passes with their shaders and mesh) per render-list task whose layer morphs, and stores its
// handler in the layer; every frame each prepared task draws the visible warp meshes of its layer's
// active face-morphing entities (instanced, the low 32 mask bits, the entity's draw id) into the draw
// pass, then blurs the field horizontally (draw id 0) and vertically (draw id 1), into commands of
// its own (field_commands) that the main encoder puts just before the task's application. A task
// with no such warp mesh to draw in a frame (its morphs all hidden or on inactive entities) has a
// zero field: it draws nothing that frame, and the main encoder skips its application (draws_warp).
//
// The field is zero away from the warp meshes, and so is the application's change to the frame: each
// frame gives the parts of the frame the application has to cover (warp_areas), one box a face: the
// screen box of the face's drawn warp meshes' model-space boxes, widened for what the warp shaders
// move beyond them and by the blurs' reach. A beauty or lips warp mesh holds the points it draws, so
// only a 64th of its box is added. A mesh morph's points are placed by its face's tracked points, so
// its box takes in the face points its warp mesh follows (assets::mesh::get_face_points), at rest and
// where the face mesh of the face tracker above it has them this frame (the whole face mesh when
// either is not known), widened by how far its warp mesh reaches beyond the face
// (assets::mesh::get_largest_face_offset, a skirt beyond the outline), the weight times the farthest
// it moves a point (assets::mesh::get_largest_face_move) and a 64th of the box; when that is not
// known, by an eighth of the box (times the weight when above 1). When a box cannot be projected (no
// positions on the CPU, a point behind the camera) the area is the whole frame. The field's own
// passes keep to each box as well: each is begun, cleared (and the draw pass resolved) over it widened
// by 12 field texels, where the box's faces' warp draws keep too, and both blurs draw over it widened
// by 6 (what each blur can reach), the rest of that box staying the passes' clear, zero. Two faces'
// boxes become one box spanning both where those begun boxes would meet (one box's clear or resolve
// would reach the other's field) or where the span costs less than a second box's passes; boxes
// apart are each begun and drawn on their own. A box wholly outside the frame draws no field and no
// application.
//
// Mesh morphs of one face are drawn together: preprocess joins a task's layer entities (in layer
// order, at most 16 a group) whose mesh morphs sample the same face's textures, each with a
// one-drawable skinned-layout warp mesh, into one warp mesh (the members one after the other, a
// vertex's place in the group in attrib_bones.x; a member's triangles ordered by where they lie on
// the face and its vertices in the order they are first used, so that llvmpipe shades fewer of them
// twice) and one pipeline over the mesh-morph shader under VNT_MORPH_GROUP, following the first
// member's samplers. A frame draws the group's active members with that one draw, at the first
// member's place in the layer order (its draw id the bits of the members drawn), the members in the
// same order as one draw each, so the depth test keeps the same member wherever members overlap; the layer's other morphs (another face's, a lips or
// beauty morph) keep their places, so only where one of them meets a member at the very same depth
// could the other one be kept. When so few members are drawn that the skipped members' vertices
// would cost more than the draws saved, or a member's entity, warp mesh, material or textures are no
// longer those of the build, each member is drawn on its own at its place.
//
// A group whose members read their face's fisheye deformation picture and the scene's static-position
// picture also gets, when the face mesh's rest positions, texture coordinates and triangles and the
// static-position mesh are known at the build, a per-frame vertex stream of each vertex's face point
// as the tracked face has it: the rest position the static-position picture gives there, read once at
// the build (static_positions_at), moved by the deformation the deformation picture would give there
// (face_deformation_stream). Its pipeline reads that stream (VNT_MORPH_DEFORMATION_STREAM) instead of
// either picture, the group mesh's positions holding each sculpt's displacement from its rest
// position; the group also gets one drawable per member: a frame whose face mesh has positions fills the stream from them (upload
// hands it to the device) and draws the members apart, when they are, from their own triangles of
// the group mesh with the group's pipeline. A morph drawn so does not read the picture
// (streams_deformation), so the face encoder leaves the picture's pass out when nothing else reads
// it; a frame without positions draws the group's members with their own materials, from the picture.
//
// Only tasks prepared at the build morph: a task whose layer was switched to morphing later, or whose
// layer changed, is drawn without its warp field, with one warning per layer. Entities made after the
// build (draw id not below the scene's element count) are not drawn. A scene without a render list is
// the engine error "rl != nullptr".
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"

namespace vnt {

class backend_context;
class entity;
class layer;

namespace assets {
class image;
class material;
class mesh;
} // namespace assets

class face_deformation_stream;

class morph_draw_commands_encoder : public render_commands_encoder {
public:
    morph_draw_commands_encoder(fxr_resources_manager* manager, backend_context* context);

    void preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) override;
    void encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) override;

    // The morph handler prepared for task `index` when its layer is still `layer`; all bits set otherwise.
    uint64_t prepared_morph(std::size_t index, const layer* layer) const;
    // Whether the last encoded frame drew a warp field for task `index`.
    bool draws_warp(std::size_t index) const;
    // The last encoded frame's commands that draw task `index`'s warp field (its passes, draws and
    // blurs; empty when it draws none). They are not part of this encoder's own output: the main
    // encoder puts them just before the task's application, so that the frame's draws before it are
    // handed to the rasterizer while the field's many small triangles are set up.
    const std::vector<::fxr::render_command>& field_commands(std::size_t index) const;
    // The parts of the frame where the last encoded frame's field of task `index` can move pixels,
    // one box a face (or one box spanning faces near each other), each (x0, y0, x1, y1) in
    // fractions of the frame from its bottom left corner, within the frame; nullopt for the whole
    // frame. Read only for a task that draws a warp (draws_warp).
    const std::optional<std::vector<std::array<float, 4>>>& warp_areas(std::size_t index) const;
    // With false, every warp area is the whole frame, as for a box that cannot be projected: for the
    // tests and benchmarks that compare with the application over the whole frame. True by default;
    // process-wide, read when a frame is encoded.
    static void limit_application_to_warp_area(bool limit);
    // With false, the warp field itself (its draws, resolve and blurs) is drawn over the whole field
    // while the application keeps to the warp area, for the benchmarks that compare the two. True by
    // default; process-wide, read when a frame is encoded.
    static void limit_field_to_warp_area(bool limit);
    // With false, every mesh morph is drawn on its own: from its own triangles of its group's mesh
    // with the group's pipeline when the group has a stream filled this frame, otherwise with its own
    // warp mesh and pipeline; for the tests and benchmarks that compare the two. True by default;
    // process-wide, read when a frame is encoded.
    static void group_mesh_morphs(bool group);
    // With false, the groups built after the call get no deformation streams (above) and read the
    // face's deformation picture, for the tests and benchmarks that compare the two. True by default;
    // process-wide, read when the render resources are built.
    static void stream_face_deformation(bool stream);

    // Hands this frame's deformation streams to the device; after encode_commands, before the frame
    // runs.
    void upload(vnt::fxr::fx_gpu& gpu) override;
    // Whether the last encoded frame drew the morph of `owner` with the face's deformation from a
    // stream (its deformation picture is then not read by it).
    bool streams_deformation(const entity& owner) const;

private:
    struct prepared_task {
        const vnt::layer* owner = nullptr;
        uint64_t morph = ~uint64_t(0);
    };
    struct group_member {
        const entity* owner = nullptr;
        const assets::mesh* warp = nullptr;
        uint64_t warp_handle = 0;
        std::string source; // the warp mesh's upload at the build
        const assets::material* material = nullptr;
        uint32_t vertices = 0;
    };
    // A run of the layer's entities drawn by one draw.
    struct morph_group {
        std::vector<std::size_t> places; // the members' places in the layer's entity list, ascending
        std::vector<group_member> members;
        std::vector<std::shared_ptr<assets::image>> images; // the members' sampler images at the build
        uint32_t drawable = 0;
        uint32_t pipeline = 0;
        uint32_t vertices = 0;
        // With a stream: the face's deformation at each vertex, filled every frame from the face
        // mesh's positions, the group mesh's vertex source and one drawable per member (its own
        // triangles), drawn with the group's pipeline when the members are drawn apart.
        std::shared_ptr<face_deformation_stream> stream;
        const entity* face = nullptr;            // the face tracker's entity
        const assets::mesh* face_mesh = nullptr; // its face mesh at the build (compared, not read, later)
        uint64_t face_mesh_handle = ~uint64_t(0);
        std::string face_mesh_source; // its last upload's source name at the build
        uint32_t vertex_source = 0;
        std::vector<uint32_t> member_drawables;
        std::vector<float> rest;        // 3 floats a vertex: its face point at rest
        std::vector<float> deformation; // 3 floats a vertex: its face point tracked, this frame's
    };
    struct stream_upload {
        uint32_t vertex_source = 0;
        const void* data = nullptr;
    };

    void prepare_groups(std::size_t task, const scene& scene, const layer& layer);
    // Fills the group's stream from its face mesh's positions of this frame; false without them.
    bool fill_stream(morph_group& group);

    backend_context* m_context;
    std::vector<prepared_task> m_prepared;                                 // by task index
    std::vector<bool> m_drawn;                                             // by task index, for the frame being encoded
    std::vector<std::optional<std::vector<std::array<float, 4>>>> m_areas; // by task index, for the frame being encoded
    std::vector<std::vector<::fxr::render_command>> m_fields;              // by task index, for the frame being encoded
    std::vector<const layer*> m_warned;
    std::vector<std::vector<morph_group>> m_groups; // by task index
    // For the task being encoded: each entity's group drawn as one draw (all bits set: none), and
    // each group's members drawn.
    std::vector<std::size_t> m_joined;
    std::vector<uint32_t> m_drawn_members;
    std::vector<bool> m_apart; // by group of the task being encoded: its members drawn one by one
    // For the task being encoded: the face tracker entity of each box at first (then merged), and
    // each entity's box in the frame's boxes (none: not drawn).
    std::vector<const entity*> m_faces;
    std::vector<std::size_t> m_box_at;
    // This frame's: the streams to upload before the frame runs, the entities whose morphs read the
    // face's deformation from one.
    std::vector<stream_upload> m_uploads;
    std::vector<const entity*> m_streamed;
};

} // namespace vnt
