#include "vnt/scene/testing/recording_render_engine.hpp"

#include <algorithm>
#include <cstring>

#include "vnt/utils/error.hpp"

namespace vnt::test {

recording_render_engine::list& recording_render_engine::checked_list(uint64_t handler) {
    VNT_CHECK_MSG(handler < m_lists.size(), "cannot find params list.");
    return m_lists[handler];
}

uint64_t recording_render_engine::create_params_list(const params_list_desc& desc) {
    list l;
    l.desc = desc;
    for (const auto& [name, type] : desc.parameters) l.scalars.push_back({name, type});
    if (desc.has_array)
        for (uint32_t i = 0; i < desc.array_size; ++i) l.elements.push_back({"", desc.array_type});
    m_lists.push_back(std::move(l));
    return m_lists.size() - 1;
}

void recording_render_engine::add_parameter(uint64_t handler, const params_list_desc::parameter& parameter,
                                            bool is_array_element) {
    auto& l = checked_list(handler);
    if (m_built) {
        ++m_ignored;
        return;
    }
    if (is_array_element)
        l.elements.push_back({"", l.desc.array_type});
    else
        l.scalars.push_back({parameter.first, parameter.second});
}

void recording_render_engine::remove_parameter(uint64_t handler, uint32_t index) {
    auto& l = checked_list(handler);
    if (m_built) {
        ++m_ignored;
        return;
    }
    VNT_CHECK(index < l.scalars.size());
    l.scalars.erase(l.scalars.begin() + index);
}

void recording_render_engine::set_parameter(uint64_t handler, uint32_t index, const float* value) {
    auto& l = checked_list(handler);
    VNT_CHECK_MSG(index < l.slot_count(), "invalid parameter index.");
    slot& s = index < l.scalars.size() ? l.scalars[index] : l.elements[index - l.scalars.size()];
    std::memcpy(s.value.data(), value, parameter_float_count(s.type) * sizeof(float));
    ++s.writes;
}

uint64_t recording_render_engine::create_texture(const texture_desc&) {
    m_textures.push_back(true);
    return m_textures.size() - 1;
}

void recording_render_engine::update_texture(uint64_t texture, const texture_desc& desc) {
    VNT_CHECK_MSG(texture < m_textures.size() && m_textures[texture], "invalid texture handler");
    texture_upload u{texture, desc.width, desc.height, desc.format, {}};
    if (desc.data.data) u.bytes.assign(desc.data.data.get(), desc.data.data.get() + desc.data.size);
    m_texture_uploads.push_back(std::move(u));
}

void recording_render_engine::release_texture(uint64_t texture) {
    VNT_CHECK_MSG(texture < m_textures.size() && m_textures[texture], "invalid texture handler");
    if (m_built) {
        ++m_ignored;
        return;
    }
    m_textures[texture] = false;
}

std::size_t recording_render_engine::live_textures() const {
    return std::size_t(std::count(m_textures.begin(), m_textures.end(), true));
}

uint64_t recording_render_engine::add_mesh(std::size_t dynamic_size) {
    m_meshes.push_back(dynamic_size);
    return m_meshes.size() - 1;
}

void recording_render_engine::update_dynamic_vertices(uint64_t mesh, const data_t& data) {
    if (data.size == 0) return;
    VNT_CHECK_MSG(mesh < m_meshes.size(), "cannot find mesh.");
    VNT_CHECK_MSG(data.size == m_meshes[mesh], "invalid update buffer size.");
    m_vertex_uploads.push_back({mesh, std::vector<unsigned char>(data.data.get(), data.data.get() + data.size)});
}

void recording_render_engine::build(const scene&) {
    ++m_builds;
    m_built = true;
}

const recording_render_engine::list& recording_render_engine::find_list(const std::string& name) const {
    for (auto it = m_lists.rbegin(); it != m_lists.rend(); ++it)
        if (it->desc.name == name) return *it;
    VNT_THROW("no parameter list " + name);
}

uint64_t recording_render_engine::find_list_handler(const std::string& name) const {
    for (std::size_t i = m_lists.size(); i-- > 0;)
        if (m_lists[i].desc.name == name) return i;
    VNT_THROW("no parameter list " + name);
}

const std::array<float, 16>& recording_render_engine::value(const std::string& name, std::size_t index) const {
    const auto& l = find_list(name);
    VNT_CHECK_MSG(index < l.slot_count(), "invalid parameter index.");
    return l.at(index).value;
}

} // namespace vnt::test
