#include "vnt/scene/internal/assets/mesh.hpp"

#include <cstring>

#include "vnt/scene/internal/check.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::assets {

geometry make_triangle_geometry(std::string name) {
    static constexpr float positions[] = {-1.f, -1.f, 3.f, -1.f, -1.f, 3.f};
    geometry g;
    g.name = std::move(name);
    g.vertices.resize(sizeof(positions));
    std::memcpy(g.vertices.data(), positions, sizeof(positions));
    g.static_attributes.emplace_back(attribute_type::float32, 2u, false, "attrib_pos");
    g.vertices_count = 3;
    g.sub_geometries.push_back({"built_in_triangle", 0, 3});
    return g;
}

void mesh::upload_geometry(const geometry& g) {
    mesh_descriptor desc;
    desc.name = m_name;
    desc.vertex_source_data =
        data_t::create_non_owning(const_cast<unsigned char*>(g.vertices.data()), g.vertices.size());
    desc.static_attributes = g.static_attributes;
    desc.dynamic_attributes = g.dynamic_attributes;
    desc.vertices_count = g.vertices_count;
    if (!g.indices.empty())
        desc.index_source_data =
            data_t::create_non_owning(const_cast<unsigned char*>(g.indices.data()), g.indices.size());
    desc.index_type = g.index_type;
    std::vector<std::string> names;
    for (const auto& sub : g.sub_geometries) {
        desc.geometry_subsets.emplace_back(sub.first, sub.count);
        names.push_back(sub.name);
    }
    if (m_render_handle == no_handler)
        m_render_handle = m_engine->create_mesh(desc);
    else
        m_engine->update_mesh(m_render_handle, desc);
    m_sub_geometries = std::move(names);
}

mesh::mesh(std::string name, render_engine* engine) : m_engine(engine), m_name(std::move(name)) {
    VNT_CHECK(engine != nullptr);
}

std::vector<std::string> mesh::get_animations() const {
    std::vector<std::string> names;
    names.reserve(m_animations.size());
    for (const auto& a : m_animations) names.push_back(a.first);
    return names;
}

void mesh::update_vertices(const data_t& data) {
    if (m_render_handle == no_handler) return; // nothing uploaded yet
    m_engine->update_dynamic_vertices(m_render_handle, data);
}

std::shared_ptr<image> mesh::get_animation_track(std::size_t index) const {
    VNT_CHECK_TEXT(index < m_tracks.size(), "invalid animation track.");
    return m_tracks[index];
}

void mesh::set_animations(skm::animation_list animations, std::vector<std::shared_ptr<image>> tracks) {
    VNT_CHECK(animations.size() == tracks.size());
    m_animations = std::move(animations);
    m_tracks = std::move(tracks);
}

void mesh::set_skeleton(uint32_t bones_count, skm::hierarchy hierarchy) {
    m_bones_count = bones_count;
    m_hierarchy = std::move(hierarchy);
}

nail_mesh::nail_mesh(std::string name, render_engine* engine)
    : mesh(name, engine), m_tex_st(std::make_shared<parameter>(name + "_tex_st")) {}

void nail_mesh::set_tex_st(float a, float b) { m_tex_st->set_vector4({a, b, 0.f, 0.f}); }

} // namespace vnt::assets
