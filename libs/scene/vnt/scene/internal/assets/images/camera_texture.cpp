/*
 * Selects the bytes of the current frame that match the texture's format and hands them to the
 * render engine. The update first checks that the frame holds the needed kind of image, then
 * derives size, texel format and byte count for that kind. The send step wraps them in a
 * non-owning descriptor, so the buffer must outlive the engine call.
 */
#include "vnt/scene/internal/assets/images/camera_texture.hpp"

#include "vnt/types/frame_data.hpp"

namespace vnt::assets {

camera_texture::camera_texture(std::string name, render_engine* engine) : image(std::move(name), engine, true) {}

void camera_texture::send(uint32_t width, uint32_t height, interfaces::pixel_format_type format, unsigned char* bytes,
                          std::size_t size) {
    texture_desc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.data = data_t::create_non_owning(bytes, size);
    m_engine->update_texture(get_texture_id(), desc);
}

void camera_texture::update(frame_data& frame) {
    using format = interfaces::camera_texture_format;
    if (get_texture_id() == no_handler) return;
    const auto* picture = frame.try_get_data<full_image_t>();
    if (picture == nullptr) return;
    const image_format size = picture->get_format();
    const uint32_t w = size.width;
    const uint32_t h = size.height;

    const bool wants_yuv =
        m_format == format::Y || m_format == format::U || m_format == format::V || m_format == format::UV;
    const bool wants_rgb = m_format == format::RGBA;
    // Must come before the switch, whose cases fetch the image without checking its kind. The
    // placeholder is a member because only a view of it is sent.
    if ((wants_yuv && !picture->has_data<yuv_image_t>()) || (wants_rgb && !picture->has_data<bpc8_image_t>())) {
        m_placeholder = {0, 0, 0, 0};
        send(1, 1, interfaces::pixel_format_type::RGBA8, m_placeholder.data(), m_placeholder.size());
        return;
    }

    switch (m_format) {
    case format::Y: {
        const auto& yuv = picture->get_data<yuv_image_t>();
        send(w, h, interfaces::pixel_format_type::R8, yuv.get_plane<0>().get(), yuv.y_size());
        break;
    }
    case format::U:
    case format::V: {
        const auto& yuv = picture->get_data<yuv_image_t>();
        if (yuv.get_yuv_format().format == yuv_format::nv12) return;
        const auto plane = m_format == format::U ? yuv.get_plane<1>() : yuv.get_plane<2>();
        // The chroma size covers U and V together, so one plane is half of it: a 640x480 frame
        // sends 320x240 texels, 76800 bytes.
        send(w / 2, h / 2, interfaces::pixel_format_type::R8, plane.get(), yuv.uv_size() / 2);
        break;
    }
    case format::UV: {
        const auto& yuv = picture->get_data<yuv_image_t>();
        if (yuv.get_yuv_format().format == yuv_format::i420) return;
        // Interleaved U and V make two bytes per texel, so the whole chroma size goes out:
        // 320x240x2 is 153600 bytes for 640x480.
        send(w / 2, h / 2, interfaces::pixel_format_type::RG8, yuv.get_plane<1>().get(), yuv.uv_size());
        break;
    }
    case format::RGBA: {
        const auto& rgb = picture->get_data<bpc8_image_t>();
        const unsigned bpp = bpc8_image_t::bytes_per_pixel(rgb.get_pixel_format());
        const auto texel = bpp == 4 ? interfaces::pixel_format_type::RGBA8 : interfaces::pixel_format_type(2);
        send(w, h, texel, rgb.get_data(), std::size_t(w) * h * bpp);
        break;
    }
    }
}

} // namespace vnt::assets
