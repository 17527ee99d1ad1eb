/*
 * Stores the settings of a texture that passes draw into and passes changes on by two routes.
 * Type, size, clear colour and format go to the owning render target through tell_owner, while the
 * filtering goes straight to the engine texture.
 */
#include "vnt/scene/internal/assets/images/attachment.hpp"

#include "vnt/scene/internal/assets/render_target.hpp"

namespace vnt::assets {

attachment::attachment(std::string name, render_engine* engine) : image(std::move(name), engine, true) {
    set_filtering_mode(interfaces::texture_filtering_mode::LINEAR);
}

void attachment::tell_owner() {
    // Before a target has taken the attachment, or once that target is gone, the change is only
    // stored.
    if (auto owner = m_owner.lock()) owner->update_attachment(shared_from_this());
}

void attachment::set_type(interfaces::attachment_type type) {
    m_type = type;
    tell_owner();
}

void attachment::set_clear_color(const interfaces::vec4& color) {
    m_info.clear_color = color;
    tell_owner();
}

void attachment::set_width(int width) {
    m_width = width;
    tell_owner();
}

void attachment::set_height(int height) {
    m_height = height;
    tell_owner();
}

void attachment::set_format(interfaces::pixel_format_type format) {
    m_info.format = format;
    tell_owner();
}

void attachment::set_filtering_mode(interfaces::texture_filtering_mode mode) {
    m_filtering = mode;
    texture_desc desc;
    desc.name = get_name();
    desc.filtering = uint32_t(mode);
    m_engine->update_texture(get_texture_id(), desc);
}

} // namespace vnt::assets
