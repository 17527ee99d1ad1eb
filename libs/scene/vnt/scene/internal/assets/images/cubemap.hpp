#pragma once
// Two image kinds whose contents are not a plain picture. A cube map gets its six faces from one
// KTX file, sent as stored once it passed the level check; a path that loaded is not read again,
// and a failed `load` may be retried with the same path. A text texture draws its text with its
// TrueType font (FreeType, vnt::rasterize_text, each line centred) into a width x height R8
// picture, drawn again after every accepted change once width, height and font are all set;
// values equal to the current ones, and sizes of 0 or less, change nothing. A side above
// vnt::max_text_bitmap_side is an engine error and the size stays.
//
// Effect names go through the resource manager's confined lookup. Used on the render thread;
// `load_resource` waits for the resource's load on the asset manager's pool. Live in
// std::shared_ptr.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/cubemap.hpp"
#include "vnt/scene/internal/assets/image.hpp"

namespace vnt::assets {

class cubemap : public image, public interfaces::cubemap, public std::enable_shared_from_this<cubemap> {
public:
    cubemap(std::string name, render_engine* engine);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::CUBEMAP; }
    std::shared_ptr<interfaces::cubemap> as_cubemap() override { return shared_from_this(); }
    // The path is stored before the read: a resource that failed is not tried again.
    void load_resource(const std::shared_ptr<interfaces::resource>& resource) override;
    // The path is stored after the send: a failed load may be retried.
    void load(const std::string& path) override;
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }

    // Sent with the next content.
    void set_filtering(interfaces::texture_filtering_mode mode) { m_filtering = mode; }
    interfaces::texture_filtering_mode get_filtering() const { return m_filtering; }
    std::string get_path() const { return m_path; }

private:
    void send(std::vector<uint8_t> file);

    std::string m_path;
    interfaces::texture_filtering_mode m_filtering = interfaces::texture_filtering_mode::TRILINEAR;
};

class text_texture : public image, public interfaces::text_texture, public std::enable_shared_from_this<text_texture> {
public:
    text_texture(std::string name, render_engine* engine);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::TEXT_TEXTURE; }
    std::shared_ptr<interfaces::text_texture> as_text_texture() override { return shared_from_this(); }
    void load_resource(const std::shared_ptr<interfaces::resource>& resource) override;
    int get_width() const override { return m_width; }
    int get_height() const override { return m_height; }
    void set_width(int width) override;
    void set_height(int height) override;
    void set_text(const std::string& text) override;
    std::string get_text() const override { return m_text; }
    // The path is stored before the read: an unreadable file is not tried again.
    void set_font(const std::string& path) override;
    std::string get_font() const override { return m_font_path; }
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }

private:
    void render();

    int m_width = 0;
    int m_height = 0;
    std::string m_text;
    std::string m_font_path;
    std::vector<uint8_t> m_font;
};

} // namespace vnt::assets
