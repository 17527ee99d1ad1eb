#pragma once
// The attachment asset: an image whose texture a render pass draws into, as colour or depth
// attachment of a render target. It owns its render-engine texture from construction; the pass gives
// that texture its size and format, the attachment only its filtering. Changes of type, size, clear
// colour and format are reported to the render target that took the attachment last (its owner,
// held weakly), which refreshes its pass entry; set_info replaces the whole record and tells nobody.
// Lives in std::shared_ptr; used on the scene's thread; the render engine outlives it.
#include <memory>
#include <string>

#include "vnt/scene/interfaces/attachment.hpp"
#include "vnt/scene/internal/assets/image.hpp"

namespace vnt::assets {

class render_target;

class attachment : public image, public interfaces::attachment, public std::enable_shared_from_this<attachment> {
public:
    attachment(std::string name, render_engine* engine);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::ATTACHMENT; }
    std::shared_ptr<interfaces::attachment> as_attachment() override { return shared_from_this(); }

    interfaces::attachment_type get_attachment_type() const override { return m_type; }
    void set_type(interfaces::attachment_type type) override;
    void set_clear_color(const interfaces::vec4& color) override;
    interfaces::vec4 get_clear_color() const override { return m_info.clear_color; }
    void set_width(int width) override;
    void set_height(int height) override;
    int get_width() const override { return m_width; }
    int get_height() const override { return m_height; }
    void set_info(const interfaces::attachment_info& info) override { m_info = info; }
    interfaces::attachment_info get_info() const override { return m_info; }
    void set_format(interfaces::pixel_format_type format) override;
    interfaces::pixel_format_type get_format() override { return m_info.format; }
    // Hands the filtering to the texture in the render engine (before the build; the built texture
    // keeps its sampling).
    void set_filtering_mode(interfaces::texture_filtering_mode mode) override;
    interfaces::texture_filtering_mode get_filtering_mode() const override { return m_filtering; }
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }

    // The render target that took the attachment last; it hears of later changes.
    void set_owner(const std::shared_ptr<render_target>& owner) { m_owner = owner; }

private:
    void tell_owner();

    int m_width = 0;
    int m_height = 0;
    interfaces::attachment_type m_type = interfaces::attachment_type::COLOR;
    interfaces::attachment_info m_info;
    std::weak_ptr<render_target> m_owner;
    interfaces::texture_filtering_mode m_filtering = interfaces::texture_filtering_mode::LINEAR;
};

} // namespace vnt::assets
