#pragma once
// Helpers of the image asset tests: a recording render engine that keeps every texture description
// whole (sizes, kind, format, sampling, flags, the bytes), every external binding and every streamed
// picture (as a texture description), and frames
// holding one synthetic camera image, and an effect folder for file-backed assets.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::test {

class texture_recording_engine : public recording_render_engine {
public:
    struct texture_call {
        uint64_t texture;
        std::string name;
        uint32_t width, height, depth, layers, type;
        interfaces::pixel_format_type format;
        uint32_t filtering;
        bool tiling, mipmaps, is_ktx, spare_flag;
        uint32_t row_stride;
        bool has_data;
        std::vector<uint8_t> bytes;
        const unsigned char* address; // where the bytes were, to tell a view from a copy
    };
    using recording_render_engine::recording_render_engine;

    void update_texture(uint64_t texture, const texture_desc& desc) override {
        recording_render_engine::update_texture(texture, desc);
        calls.push_back(call_of(texture, desc));
    }
    void update_streamed_texture(uint64_t texture, const texture_desc& desc) override {
        recording_render_engine::update_streamed_texture(texture, desc);
        streamed.push_back(call_of(texture, desc));
    }
    void set_external_texture(uint64_t texture, uint32_t native_name) override {
        recording_render_engine::set_external_texture(texture, native_name);
        externals.emplace_back(texture, native_name);
    }

    std::vector<texture_call> calls;
    std::vector<std::pair<uint64_t, uint32_t>> externals;
    std::vector<texture_call> streamed;

private:
    static texture_call call_of(uint64_t texture, const texture_desc& desc) {
        texture_call c{texture,      desc.name,           desc.width,      desc.height,     desc.depth,
                       desc.layers,  desc.type,           desc.format,     desc.filtering,  desc.tiling,
                       desc.mipmaps, desc.is_ktx,         desc.spare_flag, desc.row_stride, bool(desc.data.data),
                       {},           desc.data.data.get()};
        if (desc.data.data) c.bytes.assign(desc.data.data.get(), desc.data.data.get() + desc.data.size);
        return c;
    }
};

// An effect folder as the engine's start-up and the effect loader set it up.
struct effect_folder {
    temp_dir dir;
    resource_manager manager;
    effect_folder() {
        manager.add_url_scheme_handler("file");
        manager.add_base_url("file:///");
        manager.add_base_url("file://" + dir.path().string());
    }
    void write(const std::string& name, const std::vector<uint8_t>& content) const {
        dir.write(name, std::string(content.begin(), content.end()));
    }
};

// An image format of the size, upright, unmirrored.
inline image_format upright(uint32_t width, uint32_t height) {
    return image_format(width, height, camera_orientation::deg_0, false, 0, std::nullopt);
}

// A shared plane of `size` bytes, byte i holding (first + i) modulo 256.
inline std::shared_ptr<unsigned char> plane_bytes(std::size_t size, unsigned first) {
    std::shared_ptr<unsigned char> p(new unsigned char[size], std::default_delete<unsigned char[]>());
    for (std::size_t i = 0; i < size; ++i) p.get()[i] = static_cast<unsigned char>(first + i);
    return p;
}

inline full_image_t nv12_image(uint32_t w, uint32_t h) {
    return full_image_t(yuv_image_t(plane_bytes(std::size_t(w) * h, 0), plane_bytes(std::size_t(w) * h / 2, 100),
                                    upright(w, h), {color_range::full, color_std::bt601, yuv_format::nv12}));
}

inline full_image_t i420_image(uint32_t w, uint32_t h) {
    return full_image_t(yuv_image_t(plane_bytes(std::size_t(w) * h, 0), plane_bytes(std::size_t(w) * h / 4, 100),
                                    plane_bytes(std::size_t(w) * h / 4, 200), upright(w, h),
                                    {color_range::full, color_std::bt601, yuv_format::i420}));
}

inline full_image_t rgb_image(uint32_t w, uint32_t h, interfaces::pixel_format format) {
    return full_image_t(bpc8_image_t(plane_bytes(std::size_t(w) * h * bpc8_image_t::bytes_per_pixel(format), 7), format,
                                     upright(w, h)));
}

} // namespace vnt::test
