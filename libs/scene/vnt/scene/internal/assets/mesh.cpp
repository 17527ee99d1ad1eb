#include "vnt/scene/internal/assets/mesh.hpp"

#include "vnt/scene/internal/check.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::assets {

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
