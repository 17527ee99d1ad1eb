#pragma once
// The camera texture: an image that shows the current camera frame to effect shaders. Each frame it
// sends one plane of the frame's YUV image (Y; U or V of a three-plane frame; UV of a two-plane
// frame), or the whole RGB picture, to its render-engine texture as a view of the frame's buffer,
// with no copy and no colour conversion. An image of the other kind than the format needs (RGB for
// a plane, YUV for RGBA) gives one transparent black texel; a plane the frame's layout lacks, or a
// frame without an image, sends nothing and the texture keeps what it showed.
//
// Made by the asset manager for image type 4 (and by the camera composer, one per plane); used on the
// render thread. The frame data owns the planes for the whole frame, so the views stay valid during
// the render engine's call.
#include <array>
#include <memory>
#include <string>

#include "vnt/scene/interfaces/camera_texture.hpp"
#include "vnt/scene/internal/assets/image.hpp"

namespace vnt::assets {

class camera_texture : public image,
                       public interfaces::camera_texture,
                       public std::enable_shared_from_this<camera_texture> {
public:
    camera_texture(std::string name, render_engine* engine);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::CAMERA_TEXTURE; }
    std::shared_ptr<interfaces::camera_texture> as_camera_texture() override { return shared_from_this(); }
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }

    interfaces::camera_texture_format get_format() const override { return m_format; }
    void set_format(interfaces::camera_texture_format format) override { m_format = format; }

    // Sends the frame's plane or picture; std::invalid_argument from the image types for a YUV layout
    // or a pixel format they do not know.
    void update(frame_data& frame) override;

private:
    void send(uint32_t width, uint32_t height, interfaces::pixel_format_type format, unsigned char* bytes,
              std::size_t size);

    // Every caller sets the format right after creation; Y until then.
    interfaces::camera_texture_format m_format = interfaces::camera_texture_format::Y;
    std::array<unsigned char, 4> m_placeholder{}; // transparent black, sent as a view
};

} // namespace vnt::assets
