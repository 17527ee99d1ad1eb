/*
 * Keeps in memory what a renderer would send to the GPU, so that tests can read it back. A create
 * call appends a record and returns its index as the handle; later calls check the handle, then
 * change or add to the record, and the lookup functions at the end find parameter lists by name.
 * Building sets m_built, and from then on calls that would change a list's, shader's or pass's
 * make-up, or release a texture, only raise m_ignored. Parameter values, texture and vertex
 * uploads, mesh updates, sampler bindings and pass extents are still taken after that.
 */
#include "vnt/scene/testing/recording_render_engine.hpp"

#include <algorithm>
#include <cstring>

#include "vnt/utils/error.hpp"

namespace vnt::test {

recording_render_engine::list& recording_render_engine::checked_list(uint64_t handler) {
    VNT_CHECK_MSG(handler < m_lists.size(), "cannot find params list.");
    return m_lists[handler];
}

// A list's slots are numbered with the scalars first and the array elements after them: two
// scalars and an array of three give scalars 0 and 1 and elements 2 to 4.
uint64_t recording_render_engine::create_params_list(const params_list_desc& desc) {
    list l;
    l.desc = desc;
    for (const auto& [name, type] : desc.parameters) l.scalars.push_back({name, type});
    if (desc.has_array)
        for (uint32_t i = 0; i < desc.array_size; ++i) l.elements.push_back({"", desc.array_type});
    m_lists.push_back(std::move(l));
    return m_lists.size() - 1;
}

// An array element takes its type from the list's description, so `parameter` is not read for it.
// A scalar added to a list with elements moves each element's slot index up by one.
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

// The index counts scalars only, so array elements cannot be removed here. Later scalars and all
// elements move down one slot.
void recording_render_engine::remove_parameter(uint64_t handler, uint32_t index) {
    auto& l = checked_list(handler);
    if (m_built) {
        ++m_ignored;
        return;
    }
    // Checked after the built test, so once built an index out of range is counted as ignored and
    // does not throw.
    VNT_CHECK(index < l.scalars.size());
    l.scalars.erase(l.scalars.begin() + index);
}

void recording_render_engine::set_parameter(uint64_t handler, uint32_t index, const float* value) {
    auto& l = checked_list(handler);
    VNT_CHECK_MSG(index < l.slot_count(), "invalid parameter index.");
    // With two scalars, index 1 is the second scalar and index 3 is elements[1].
    slot& s = index < l.scalars.size() ? l.scalars[index] : l.elements[index - l.scalars.size()];
    // Copies only as many floats as the slot's type holds, so `value` may point to fewer than 16;
    // the rest of the slot's array keeps what it had.
    std::memcpy(s.value.data(), value, parameter_float_count(s.type) * sizeof(float));
    // Counts writes, not changes: setting the same value again raises it too.
    ++s.writes;
}

// Only the fact that the texture is live is kept; the description given here is not recorded,
// unlike those of update_texture.
uint64_t recording_render_engine::create_texture(const texture_desc&) {
    m_textures.push_back(true);
    return m_textures.size() - 1;
}

void recording_render_engine::update_texture(uint64_t texture, const texture_desc& desc) {
    VNT_CHECK_MSG(texture < m_textures.size() && m_textures[texture], "invalid texture handler");
    texture_upload u{texture,     desc.width,   desc.height,    desc.format, {},
                     desc.is_ktx, desc.mipmaps, desc.filtering, desc.tiling};
    // The bytes are copied, so the record outlives the caller's buffer. An upload without data is
    // still recorded, with no bytes.
    if (desc.data.data) u.bytes.assign(desc.data.data.get(), desc.data.data.get() + desc.data.size);
    m_texture_uploads.push_back(std::move(u));
}

// The entry stays as false and is not erased, so other handles keep their meaning and a later use
// of this one throws. Once built, the texture stays live and live_textures does not go down.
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

// m_meshes (dynamic vertex bytes) and m_mesh_records share one index, so both must grow together.
uint64_t recording_render_engine::add_mesh(std::size_t dynamic_size) {
    m_meshes.push_back(dynamic_size);
    m_mesh_records.emplace_back();
    m_mesh_records.back().dynamic_size = dynamic_size;
    return m_meshes.size() - 1;
}

namespace {
std::size_t attribute_bytes(const attribute_desc& a) {
    const auto count = std::get<1>(a);
    switch (std::get<0>(a)) {
    case attribute_type::uint16_norm:
        return 2 * count;
    case attribute_type::uint8:
        return count;
    case attribute_type::packed_10_10_10_2:
        // The packed format takes four bytes whatever its component count.
        return 4;
    default:
        return 4 * count;
    }
}
} // namespace

// Only the dynamic attributes make the size that update_dynamic_vertices demands: one of 12 bytes
// and a packed one of 4 give a stride of 16, so 1600 bytes for 100 vertices.
uint64_t recording_render_engine::create_mesh(const mesh_descriptor& desc) {
    std::size_t stride = 0;
    for (const auto& a : desc.dynamic_attributes) stride += attribute_bytes(a);
    m_meshes.push_back(stride * desc.vertices_count);
    m_mesh_records.emplace_back();
    m_mesh_records.back().name = desc.name;
    m_mesh_records.back().dynamic_size = stride * desc.vertices_count;
    m_mesh_records.back().sub_geometries = desc.geometry_subsets.size();
    record_description(m_mesh_records.back(), desc);
    return m_meshes.size() - 1;
}

// The dynamic size, name and sub-geometry count stay as they were at creation; only the fields
// record_description sets are replaced.
void recording_render_engine::update_mesh(uint64_t mesh, const mesh_descriptor& desc) {
    VNT_CHECK_MSG(mesh < m_meshes.size(), "cannot find mesh.");
    ++m_mesh_records[mesh].updates;
    record_description(m_mesh_records[mesh], desc);
}

void recording_render_engine::record_description(mesh& record, const mesh_descriptor& desc) {
    record.ranges = desc.geometry_subsets;
    record.index_type = desc.index_type;
    // Buffer sizes are kept, not their contents.
    record.vertex_bytes = desc.vertex_source_data.size;
    record.index_bytes = desc.index_source_data.size;
    record.static_attributes = desc.static_attributes;
}

recording_render_engine::shader& recording_render_engine::checked_shader(uint64_t handler) {
    VNT_CHECK_MSG(handler < m_shaders.size(), "cannot find shader.");
    return m_shaders[handler];
}

void recording_render_engine::set_external_texture(uint64_t texture, uint32_t) {
    VNT_CHECK_MSG(texture < m_textures.size() && m_textures[texture], "invalid texture handler");
}

void recording_render_engine::update_streamed_texture(uint64_t texture, const texture_desc&) {
    VNT_CHECK_MSG(texture < m_textures.size() && m_textures[texture], "invalid texture handler");
}

uint64_t recording_render_engine::create_shader(const shader_desc& desc) {
    m_shaders.push_back({desc, {}});
    return m_shaders.size() - 1;
}

void recording_render_engine::update_shader(uint64_t handler, const shader_desc& desc) {
    auto& s = checked_shader(handler);
    if (m_built) return void(++m_ignored);
    s.desc = desc;
}

void recording_render_engine::set_shader_sources(uint64_t handler, const shader_desc::sources_type& sources) {
    auto& s = checked_shader(handler);
    if (m_built) return void(++m_ignored);
    s.desc.sources = sources;
}

std::pair<std::string, std::string> recording_render_engine::get_shader_sources(uint64_t handler) const {
    VNT_CHECK_MSG(handler < m_shaders.size(), "cannot find shader.");
    const auto& sources = m_shaders[handler].desc.sources;
    return {sources[0].first, sources[1].first};
}

void recording_render_engine::add_shader_sampler(uint64_t handler, const sampler_desc& sampler) {
    auto& s = checked_shader(handler);
    if (m_built) return void(++m_ignored);
    s.desc.samplers.push_back(sampler);
}

void recording_render_engine::remove_shader_sampler(uint64_t handler, uint32_t sampler) {
    auto& s = checked_shader(handler);
    if (m_built) return void(++m_ignored);
    VNT_CHECK(sampler < s.desc.samplers.size());
    s.desc.samplers.erase(s.desc.samplers.begin() + sampler);
}

void recording_render_engine::set_sampler_texture(uint64_t handler, uint32_t sampler, uint64_t texture) {
    // Bindings are a history: binding a sampler again adds an entry, and the sampler index is not
    // checked against the shader's samplers.
    checked_shader(handler).bindings.emplace_back(sampler, texture);
}

void recording_render_engine::set_shader_state(uint64_t handler, const interfaces::state& state) {
    auto& s = checked_shader(handler);
    if (m_built) return void(++m_ignored);
    s.desc.state = state;
}

void recording_render_engine::set_shader_topology(uint64_t handler, uint32_t topology) {
    auto& s = checked_shader(handler);
    if (m_built) return void(++m_ignored);
    s.desc.topology = topology;
}

uint64_t recording_render_engine::create_pass(const render_pass_desc& desc) {
    m_passes.push_back(desc);
    return m_passes.size() - 1;
}

void recording_render_engine::add_pass_attachment(uint64_t pass, bool is_color, const pass_attachment_desc& desc) {
    VNT_CHECK_MSG(pass < m_passes.size(), "cannot find pass.");
    if (m_built) return void(++m_ignored);
    if (is_color)
        m_passes[pass].color_attachments.push_back(desc);
    else
        m_passes[pass].depth_attachment = desc;
}

void recording_render_engine::remove_pass_attachment(uint64_t pass, uint32_t index, bool is_color) {
    VNT_CHECK_MSG(pass < m_passes.size(), "cannot find pass.");
    if (m_built) return void(++m_ignored);
    auto& p = m_passes[pass];
    // The index matters for colour attachments only.
    if (!is_color) return p.depth_attachment.reset();
    VNT_CHECK(index < p.color_attachments.size());
    p.color_attachments.erase(p.color_attachments.begin() + index);
}

void recording_render_engine::update_pass_attachment(uint64_t pass, uint32_t index, bool is_color,
                                                     const pass_attachment_desc& desc) {
    VNT_CHECK_MSG(pass < m_passes.size(), "cannot find pass.");
    if (m_built) return void(++m_ignored);
    auto& p = m_passes[pass];
    if (!is_color) return void(p.depth_attachment = desc);
    VNT_CHECK(index < p.color_attachments.size());
    p.color_attachments[index] = desc;
}

void recording_render_engine::set_pass_extent(uint64_t pass, uint32_t width, uint32_t height, uint32_t samples,
                                              float scale) {
    VNT_CHECK_MSG(pass < m_passes.size(), "cannot find pass.");
    auto& p = m_passes[pass];
    p.width = width;
    p.height = height;
    p.samples = samples;
    p.scale = scale;
}

interfaces::pixel_format recording_render_engine::draw_to_buffer(const scene&, uint8_t* buffer) {
    ++m_draws;
    // The buffer must hold width * height * 4 bytes, 16384 for a 64 x 64 surface; the frame is all
    // zeros.
    std::memset(buffer, 0, std::size_t(m_fx.width) * m_fx.height * 4);
    return interfaces::pixel_format::rgba;
}

interfaces::pixel_format recording_render_engine::read_pixels(data_t& data) {
    const std::size_t needed = std::size_t(m_fx.width) * m_fx.height * 4;
    // A buffer already large enough is left untouched, contents and size; otherwise it is replaced
    // by a zeroed one of exactly the needed size.
    if (data.size < needed)
        data = data_t(data_t::uptr(new unsigned char[needed](), [](unsigned char* p) { delete[] p; }), needed);
    return interfaces::pixel_format(5);
}

void recording_render_engine::update_dynamic_vertices(uint64_t mesh, const data_t& data) {
    // Empty data returns before the handle is checked and leaves no record.
    if (data.size == 0) return;
    VNT_CHECK_MSG(mesh < m_meshes.size(), "cannot find mesh.");
    VNT_CHECK_MSG(data.size == m_meshes[mesh], "invalid update buffer size.");
    m_vertex_uploads.push_back({mesh, std::vector<unsigned char>(data.data.get(), data.data.get() + data.size)});
}

void recording_render_engine::build(const scene&) {
    ++m_builds;
    m_built = true;
}

// Searches from the newest list back, so of several lists with one name the last created is found.
const recording_render_engine::list& recording_render_engine::find_list(const std::string& name) const {
    for (auto it = m_lists.rbegin(); it != m_lists.rend(); ++it)
        if (it->desc.name == name) return *it;
    VNT_THROW("no parameter list " + name);
}

uint64_t recording_render_engine::find_list_handler(const std::string& name) const {
    // The test comes before the decrement, so the unsigned index stops after 0 without wrapping
    // and an empty vector is skipped.
    for (std::size_t i = m_lists.size(); i-- > 0;)
        if (m_lists[i].desc.name == name) return i;
    VNT_THROW("no parameter list " + name);
}

// The index runs over scalars, then array elements, as in set_parameter. The result refers to the
// slot itself, so copy it to compare with a later write.
const std::array<float, 16>& recording_render_engine::value(const std::string& name, std::size_t index) const {
    const auto& l = find_list(name);
    VNT_CHECK_MSG(index < l.slot_count(), "invalid parameter index.");
    return l.at(index).value;
}

} // namespace vnt::test
