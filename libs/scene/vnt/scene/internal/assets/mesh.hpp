#pragma once
// Mesh assets as far as the scene graph needs them: the sub-geometry names, the animations with their
// skinned-mesh records and bone-matrix textures (tracks), the bone hierarchy and count, the texture
// the bone physics of every instance fills, and the handle of the mesh in the render engine (all bits
// set until the mesh is uploaded). The mesh loaders fill these through the setters. The nail mesh adds
// its texture placement parameter "<name>_tex_st". Meshes live in std::shared_ptr and are used on the
// scene's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/renderer_common/skm_records.hpp"
#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"

namespace vnt {
class scene;
class entity;
class frame_data;
} // namespace vnt

namespace vnt::assets {

// Geometry as a mesh hands it to the render engine: interleaved static vertex bytes with their
// layout, the layout of the dynamic vertices (their bytes come per frame through update_vertices),
// the vertex count, optional index bytes (32-bit when index_type is 1, else 16-bit) and the named
// sub-geometries, each an index range (or a vertex range without indices).
struct geometry {
    struct sub_geometry {
        std::string name;
        uint32_t first = 0;
        uint32_t count = 0;
    };

    std::string name;
    std::vector<uint8_t> vertices;
    std::vector<attribute_desc> static_attributes;
    std::vector<attribute_desc> dynamic_attributes;
    uint32_t vertices_count = 0;
    std::vector<uint8_t> indices;
    uint32_t index_type = 0;
    std::vector<sub_geometry> sub_geometries;
};

// One full-screen triangle: "attrib_pos" of two floats, three vertices, one sub-geometry
// "built_in_triangle".
geometry make_triangle_geometry(std::string name);

class mesh : public interfaces::mesh, public std::enable_shared_from_this<mesh> {
public:
    mesh(std::string name, render_engine* engine);

    std::string get_name() const override { return m_name; }
    std::vector<std::string> get_sub_geometries() const override { return m_sub_geometries; }
    // The names themselves, for the per-frame encoders (no copy).
    const std::vector<std::string>& get_sub_geometries_ref() const { return m_sub_geometries; }
    std::vector<std::string> get_animations() const override;

    // Per-frame refresh of generated meshes; nothing here.
    virtual void update(scene& scene, const frame_data& frame, entity& entity) {}
    // Replaces the dynamic vertices in the render engine (whose size they must have); nothing while the
    // mesh has no handle there.
    void update_vertices(const data_t& data);

    const skm::animation_list& get_animations_data() const { return m_animations; }
    // The bone-matrix texture of an animation; an index outside the list is the engine error
    // "invalid animation track." (std::logic_error).
    std::shared_ptr<image> get_animation_track(std::size_t index) const;
    const skm::hierarchy& get_hierarchy() const { return m_hierarchy; }
    uint32_t get_bones_count() const { return m_bones_count; }
    std::shared_ptr<texture> get_physics_bones_texture() const { return m_physics_bones_texture; }
    uint64_t get_render_handle() const { return m_render_handle; }

    void set_sub_geometries(std::vector<std::string> names) { m_sub_geometries = std::move(names); }
    // One track per animation, in the same order.
    void set_animations(skm::animation_list animations, std::vector<std::shared_ptr<image>> tracks);
    void set_skeleton(uint32_t bones_count, skm::hierarchy hierarchy);
    void set_physics_bones_texture(std::shared_ptr<texture> texture) { m_physics_bones_texture = std::move(texture); }
    void set_render_handle(uint64_t handle) { m_render_handle = handle; }
    // Creates the mesh in the render engine on the first call and updates it afterwards (once the
    // engine is built, with the same number of sub-geometries); the sub-geometry names follow the
    // geometry. The bytes are read during the call.
    void upload_geometry(const geometry& geometry);

protected:
    render_engine* m_engine;

private:
    std::string m_name;
    std::vector<std::string> m_sub_geometries;
    skm::animation_list m_animations;
    std::vector<std::shared_ptr<image>> m_tracks;
    skm::hierarchy m_hierarchy;
    uint32_t m_bones_count = 0;
    std::shared_ptr<texture> m_physics_bones_texture;
    uint64_t m_render_handle = no_handler;
};

class nail_mesh : public mesh {
public:
    nail_mesh(std::string name, render_engine* engine);

    // Sets "<name>_tex_st" to (a, b, 0, 0).
    void set_tex_st(float a, float b);
    const std::shared_ptr<parameter>& get_tex_st_parameter() const { return m_tex_st; }

private:
    std::shared_ptr<parameter> m_tex_st;
};

} // namespace vnt::assets
