#pragma once
// The mesh asset and the one form in which geometry reaches it.
//
// mesh_data is (vertex_data, index_data, one material name per sub-geometry, source name): a static
// vertex stream with its layout and bytes, the layout of an optional dynamic stream whose bytes come
// every frame through mesh::update_vertices, and 16- or 32-bit indices cut into sub-geometry ranges.
// Skinned-mesh files, the built-in generators and engine code all fill it.
//
// A mesh registers its geometry in the scene's render engine on the first upload and keeps the
// handle; later uploads with another source name update that render-engine mesh in place and keep
// the sub-geometry order (and names) fixed by the first upload, whatever order the new data uses; an
// upload whose source name equals the current one is ignored. A skinned mesh also keeps its
// animations, each baked into a bone-matrix texture (RGBA16F, 3 texels per bone, one row per frame:
// texel (3b + g, f) is row g of bone b's 3 x 4 matrix in frame f), its bone count and hierarchy,
// and the texture the bone physics of its instances fill.
//
// Errors: engine errors (std::runtime_error) for an update with a different number of materials or
// without one of the first upload's material names, and for a bad or missing skinned-mesh file; in
// every case the mesh and its render-engine mesh stay as they were. Meshes live in std::shared_ptr
// and are used on the scene's thread; the render engine outlives them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vnt/renderer_common/skm_records.hpp"
#include "vnt/scene/interfaces/mesh.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {
class scene;
class entity;
class frame_data;

// The bytes of one component of the attribute type: 4 for 0, 1, 4 and 5, 2 for 2, 1 for 3; any
// other value is the engine error "Unsupported vertex attribute type" (std::logic_error).
uint32_t attribute_type_size(attribute_type type);

// The layout of one vertex stream: attributes in order, without gaps, and the bytes per vertex.
struct vertex_layout {
    std::vector<attribute_desc> attributes;
    uint32_t stride = 0;

    // Appends the attribute; an unsupported type fails (attribute_type_size) and changes nothing.
    void add(attribute_type type, uint32_t count, std::string name, bool normalized = false);
};

struct vertex_data {
    vertex_layout static_layout;
    vertex_layout dynamic_layout; // empty for meshes without per-frame vertices
    uint32_t vertex_count = 0;
    std::vector<uint8_t> static_bytes; // vertex_count x static stride

    vertex_data() = default;
    // Copies the records' bytes; each record is one vertex of the layout (its size must be the
    // stride: an engine error otherwise).
    template <typename Record>
    vertex_data(vertex_layout layout, const std::vector<Record>& records);
};

struct index_data {
    int index_type = 0; // 0: 16-bit indices, 1: 32-bit indices
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint32_t, uint32_t>> sub_geometries; // (first, count), in sub-geometry order

    index_data() = default;
    explicit index_data(const std::vector<uint16_t>& indices);
    explicit index_data(const std::vector<uint32_t>& indices);
    void add_sub_geometry(uint32_t first, uint32_t count) { sub_geometries.emplace_back(first, count); }
};

// (vertices, indices, material names, source name).
using mesh_data = std::tuple<vertex_data, index_data, std::vector<std::string>, std::string>;

// The static layout of skinned meshes, matching the 32-byte skinned-mesh vertex record.
vertex_layout skinned_mesh_layout();

namespace detail {
// The engine error of vertex records whose size is not the layout's stride (std::logic_error).
[[noreturn]] void raise_layout_mismatch(uint32_t stride, std::size_t record);
} // namespace detail

template <typename Record>
vertex_data::vertex_data(vertex_layout layout, const std::vector<Record>& records)
    : static_layout(std::move(layout)), vertex_count(uint32_t(records.size())) {
    static_assert(std::is_trivially_copyable_v<Record>);
    if (static_layout.stride != sizeof(Record)) detail::raise_layout_mismatch(static_layout.stride, sizeof(Record));
    static_bytes.resize(records.size() * sizeof(Record));
    if (!records.empty()) std::memcpy(static_bytes.data(), records.data(), static_bytes.size());
}

} // namespace vnt

namespace vnt::assets {

class texture;

// A box in a mesh's model space; `valid` false for a mesh without positions.
struct mesh_bounds {
    float min[3] = {0.f, 0.f, 0.f};
    float max[3] = {0.f, 0.f, 0.f};
    bool valid = false;
    void add(const float* point);
    void add(const mesh_bounds& other);
};

// One full-screen triangle, (-1, -1), (3, -1), (-1, 3) in "attrib_pos" of two floats, without
// indices or sub-geometry range (the render engine draws all three vertices), material name
// "built_in_triangle"; `source` is its source name. The flag is not read (the built-in "meshes/fs_tri"
// generator; the other built-in generators are in meshes/builtin_meshes.hpp).
mesh_data make_triangle_geometry(std::string source, bool dynamic = false);

class mesh : public interfaces::mesh, protected logged_object, public std::enable_shared_from_this<mesh> {
public:
    mesh(std::string name, render_engine* engine);

    std::string get_name() const override { return m_name; }
    std::vector<std::string> get_sub_geometries() const override { return m_sub_geometries; }
    std::vector<std::string> get_animations() const override;
    // Per-frame refresh of the meshes that follow recognition results; nothing here.
    virtual void update(scene& scene, const frame_data& frame, entity& entity) {}

    // The names themselves, for the per-frame encoders (no copy).
    const std::vector<std::string>& get_sub_geometries_ref() const { return m_sub_geometries; }
    const skm::animation_list& get_animations_data() const { return m_animations; }
    const skm::hierarchy& get_hierarchy() const { return m_hierarchy; }
    uint32_t get_bones_count() const { return m_bones_count; }
    // The source name of the last upload (the file a scene writer stores).
    const std::string& get_file_name() const { return m_source; }
    // All bits set until the first upload.
    uint64_t get_render_handle() const { return m_render_handle; }
    // The bone-matrix texture of animation `track`; an index past the textures is an engine error
    // (std::logic_error) ending with "invalid animation track.".
    std::shared_ptr<texture> get_animation_track(std::size_t track) const;
    // Empty before the first skinned-mesh load.
    std::shared_ptr<texture> get_physics_bones_texture() const { return m_physics_bones_texture; }

    // Creates or updates the render-engine mesh (see the file comment). The bytes are read during
    // the call.
    void upload_geometry(const mesh_data& data);
    // Reads the ".skm2" file through the resource manager's lookup for effect names (it stays in
    // the effect and engine folders) and loads it; a path equal to the current source does nothing.
    void load(const std::string& path);
    // Checks the records' values, uploads the geometry (16-bit indices up to 65536 vertices), bakes
    // each animation into its texture (reusing the textures of an earlier load; one without bones
    // keeps its texture and uploads nothing), frees the keys when there is no hierarchy, and takes
    // over animations, bone count and hierarchy. Nothing changes when the check or upload fails.
    void load_skinned_mesh(const std::string& source, skm::mesh_data data);
    // Replaces the dynamic stream's bytes (vertex count x dynamic stride); nothing before the first
    // upload.
    void update_vertices(const data_t& data);
    // The box around every non-normalized three-float attribute of the last upload's static
    // vertices and the last dynamic update (positions, and the morphed positions of warp meshes), in
    // model space. Kept on the CPU for the morph encoder, which limits its work to where they appear.
    mesh_bounds get_bounds() const;
    // How far the last skinned-mesh load without bones moves the face: the largest distance, in
    // model space, from one of its vertices to its rest point, the head model's rest point at that
    // vertex's texture coordinate plus the offset its normal carries (below) (for a mesh morph's warp
    // mesh, the face sculpted, the most its weight-1 sculpt moves a point). nullopt for a mesh with bones or from other uploads, when a vertex's texture
    // coordinate is no face point's, or without the head-model tables. Worked out on the first call
    // (the load keeps the vertices until then) and kept.
    std::optional<float> get_largest_face_move() const;
    // How far the last skinned-mesh load without bones reaches beyond the face: the largest offset a
    // vertex's normal carries from the face point at its texture coordinate to the vertex's own rest
    // point (0 for a sculpt of the face's own points; a skirt beyond the face's outline follows the
    // outline point it carries outwards). nullopt when get_largest_face_move is.
    std::optional<float> get_largest_face_offset() const;
    // The farthest a vertex of that load lies from the face point at its texture coordinate: the
    // largest sum of its offset and its move (at most their two largest together: a skirt's outer
    // points, which reach farthest, do not move). nullopt when get_largest_face_move is.
    std::optional<float> get_largest_face_reach() const;
    // The face points (the head model's point indices, ascending) whose texture coordinates the
    // vertices of that load have, and the box of those points' rest positions; null and invalid when
    // get_largest_face_move is nullopt.
    const std::vector<uint32_t>* get_face_points() const;
    mesh_bounds get_face_points_rest_bounds() const;
    // The box of the last dynamic update's positions at `vertices`, for a dynamic stream of one
    // position of three floats a vertex (a face mesh's); invalid for any other stream or when an index
    // lies past the update. Kept on the CPU for the morph encoder, as get_bounds.
    mesh_bounds get_dynamic_bounds_of(const std::vector<uint32_t>& vertices) const;
    // The last dynamic update's positions (three floats a vertex) for such a stream; empty otherwise
    // and before the first update.
    const std::vector<float>& get_dynamic_positions() const { return m_dynamic_positions; }
    // The unit of those offsets: a normal component of 1 stands for this many model units.
    static constexpr float face_offset_units = 64.f;

    // For engine code and tests that build a mesh's records in memory.
    void set_sub_geometries(std::vector<std::string> names) { m_sub_geometries = std::move(names); }
    // One texture per animation, in the same order (an engine error otherwise).
    void set_animations(skm::animation_list animations, std::vector<std::shared_ptr<texture>> tracks);
    void set_skeleton(uint32_t bones_count, skm::hierarchy hierarchy);
    void set_physics_bones_texture(std::shared_ptr<texture> texture) { m_physics_bones_texture = std::move(texture); }
    void set_render_handle(uint64_t handle) { m_render_handle = handle; }

protected:
    render_engine* m_engine;

private:
    // upload_geometry's work on a descriptor holding the geometry's data and attributes.
    void upload_descriptor(mesh_descriptor desc, const std::vector<std::pair<uint32_t, uint32_t>>& sub_geometries,
                           const std::vector<std::string>& materials, const std::string& source);
    void bake_animations(skm::animation_list& animations, uint32_t bones, bool keep_keys);
    // Works out the answers of get_largest_face_move, _offset and _reach from m_sculpt.
    void face_sculpt() const;

    std::string m_name;
    skm::animation_list m_animations;
    skm::hierarchy m_hierarchy;
    uint32_t m_bones_count = 0;
    std::vector<std::string> m_sub_geometries;
    std::string m_source;
    uint64_t m_render_handle = no_handler;
    std::vector<attribute_desc> m_dynamic_attributes;
    mesh_bounds m_static_bounds;
    mesh_bounds m_dynamic_bounds;
    // The last dynamic update's positions, for a dynamic stream of positions only.
    std::vector<float> m_dynamic_positions;
    // The bone-less skinned load's vertices until get_largest_face_move works out its answer.
    mutable std::vector<skm::vertex> m_sculpt;
    // The largest move, offset and reach, once worked out.
    struct face_sculpt_extent {
        std::optional<float> move, offset, reach;
        std::vector<uint32_t> points;
        mesh_bounds rest;
    };
    mutable std::optional<face_sculpt_extent> m_face_sculpt;
    std::vector<std::shared_ptr<texture>> m_animation_textures;
    std::shared_ptr<texture> m_physics_bones_texture;
};

} // namespace vnt::assets
