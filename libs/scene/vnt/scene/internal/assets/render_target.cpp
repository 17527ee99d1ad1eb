#include "vnt/scene/internal/assets/render_target.hpp"

#include "vnt/scene/internal/check.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::assets {

render_target::render_target(std::string name, render_engine* engine, float scale, uint32_t width, uint32_t height,
                             size further, size surface)
    : m_name(std::move(name)), m_engine(engine), m_further(further), m_surface(surface) {
    VNT_CHECK(engine != nullptr);
    render_pass_desc desc;
    desc.name = m_name;
    desc.width = width;
    desc.height = height;
    desc.scale = scale;
    desc.samples = 1;
    m_pass = engine->create_pass(desc);
}

void render_target::add_attachment(const std::shared_ptr<image>& image) {
    auto* own = dynamic_cast<attachment*>(image.get());
    VNT_CHECK_TEXT(own != nullptr, "Bad asset cast");
    const attachment_info& info = own->get_info();
    pass_attachment_desc desc;
    desc.name = own->get_name();
    desc.format = info.format;
    desc.load_op = info.load_op;
    desc.store_op = info.store_op;
    desc.clear_color = info.clear_color;
    desc.texture = own->get_texture_id();
    const bool depth = info.format == interfaces::pixel_format_type::DEPTH16 ||
                       info.format == interfaces::pixel_format_type::DEPTH24 ||
                       info.format == interfaces::pixel_format_type::DEPTH32F;
    m_engine->add_pass_attachment(m_pass, !depth, desc);
    m_attachments.push_back(image);
}

} // namespace vnt::assets
