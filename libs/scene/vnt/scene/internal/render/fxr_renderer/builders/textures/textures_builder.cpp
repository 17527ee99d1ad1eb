/*
 * Collects texture records in a pool while the scene is set up and hands the whole pool to the
 * resource description in finalize. Creation and update share fill, which converts the contents
 * first and then sets mipmaps, filters and wrapping. m_built marks the handover: from then on
 * release and a second finalize do nothing, so positions in the handed-over list stay fixed.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/textures/textures_builder.hpp"

#include <algorithm>
#include <utility>

#include <fxr/ktx_conversion.hpp>

namespace vnt {

textures_builder::textures_builder(::fxr::resources* resources, fxr_resources_manager*)
    : logged_object("textures_builder"), m_pool([] { return ::fxr::texture_info{}; }), m_resources(resources) {}

textures_builder::~textures_builder() = default;

uint64_t textures_builder::create_texture(const texture_desc& desc) {
    // Filled aside first: a refused conversion leaves no slot behind.
    ::fxr::texture_info info;
    fill(desc, info);
    uint32_t handler = 0;
    m_pool.allocate(handler) = std::move(info);
    m_logger.info("texture %s created. id: %u", desc.name.c_str(), handler);
    m_all_textures.push_back(handler);
    return handler;
}

void textures_builder::update_texture(uint64_t texture_handler, const texture_desc& desc) {
    fill(desc, m_pool.get(texture_handler));
}

void textures_builder::release_texture(uint64_t texture_handler) {
    // After the handover a handler is a position in the description's list, so a slot must not be
    // freed and given to another texture.
    if (m_built) return;
    m_pool.release(texture_handler);
    const auto it = std::find(m_all_textures.begin(), m_all_textures.end(), static_cast<uint32_t>(texture_handler));
    if (it != m_all_textures.end()) m_all_textures.erase(it);
}

void textures_builder::finalize() {
    if (m_built) return;
    m_resources->textures_ = m_pool.hand_over();
    m_built = true;
}

void textures_builder::fill(const texture_desc& desc, ::fxr::texture_info& info) {
    // The contents first: when the conversion refuses them, the record is left as it was.
    convert_texture_data(desc, info);
    info.mipmaps_ = desc.mipmaps;
    info.spare_flag_ = desc.spare_flag;
    // 0 is nearest throughout, 1 is linear within a level but picks the nearest mip level, and 2
    // blends between levels as well.
    switch (desc.filtering) {
    case 0:
        info.min_filter_ = ::fxr::filter_nearest;
        info.mag_filter_ = ::fxr::filter_nearest;
        info.mip_filter_ = ::fxr::filter_nearest;
        break;
    case 1:
        info.min_filter_ = ::fxr::filter_linear;
        info.mag_filter_ = ::fxr::filter_linear;
        info.mip_filter_ = ::fxr::filter_nearest;
        break;
    case 2:
        info.min_filter_ = ::fxr::filter_linear;
        info.mag_filter_ = ::fxr::filter_linear;
        info.mip_filter_ = ::fxr::filter_linear;
        break;
    default:
        break; // the filters stay as they were
    }
    // One tiling flag sets all three axes alike.
    const uint32_t wrap = desc.tiling ? ::fxr::wrap_repeat : ::fxr::wrap_clamp_to_edge;
    info.wrap_ = {wrap, wrap, wrap};
}

void textures_builder::convert_texture_data(const texture_desc& desc, ::fxr::texture_info& info) {
    if (!desc.data.data || desc.data.size == 0) return;
    const unsigned char* bytes = desc.data.data.get();
    if (desc.is_ktx) {
        // A KTX file carries its own format and size, so the description's are not consulted.
        info.data_.assign(bytes, bytes + desc.data.size);
        return;
    }
    ktx_meta meta;
    meta.format = static_cast<uint32_t>(desc.format);
    meta.width = desc.width;
    meta.height = desc.height;
    meta.depth = desc.depth;
    // Type 2 is the cube map, whose raw contents hold six faces; other types have one.
    meta.number_of_faces = desc.type == 2 ? 6 : 1;
    meta.number_of_array_elements = desc.layers;
    // Raw contents are a single level. The mipmaps flag is recorded apart from them in fill.
    meta.number_of_mips_levels = 1;
    info.data_ = convert_to_ktx(bytes, desc.data.size, meta);
}

} // namespace vnt
