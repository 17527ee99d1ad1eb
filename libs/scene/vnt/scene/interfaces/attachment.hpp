#pragma once
// The exported interface of a render-target attachment (script class "Attachment"), with its record
// "AttachmentInfo": an image whose texture a render pass draws into, as colour or depth. Changes of
// its type, size, clear colour and format reach the render target that took it last; a whole new
// info (set_info) is only read by a later add to a target. Standard library only; used on the
// scene's thread.
#include <cstdint>
#include <memory>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/records.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class image;

enum class attachment_type : int32_t { COLOR = 0, DEPTH = 1 };

// How a pass treats the attachment: "loadBehaviour", "storedBehaviour", "format", "clearColor",
// "generateMipmaps" (the render engine reads the last at its build).
struct attachment_info {
    attachment_info() = default;
    attachment_info(attachment_load_op load_op, attachment_store_op store_op, pixel_format_type format,
                    vec4 clear_color, bool generate_mipmaps)
        : load_op(load_op), store_op(store_op), format(format), clear_color(clear_color),
          generate_mipmaps(generate_mipmaps) {}

    attachment_load_op load_op = attachment_load_op::CLEAR;
    attachment_store_op store_op = attachment_store_op::SAVE;
    pixel_format_type format = pixel_format_type::RGBA8;
    vec4 clear_color{0.f, 0.f, 0.f, 1.f};
    bool generate_mipmaps = false;
};

class VNT_EXPORT attachment {
public:
    virtual ~attachment() = default;
    virtual attachment_type get_attachment_type() const = 0;
    virtual void set_type(attachment_type type) = 0;
    virtual void set_clear_color(const vec4& color) = 0;
    virtual vec4 get_clear_color() const = 0;
    virtual void set_width(int width) = 0;
    virtual void set_height(int height) = 0;
    virtual int get_width() const = 0;
    virtual int get_height() const = 0;
    virtual void set_info(const attachment_info& info) = 0;
    virtual attachment_info get_info() const = 0;
    virtual void set_format(pixel_format_type format) = 0;
    virtual pixel_format_type get_format() = 0;
    virtual void set_filtering_mode(texture_filtering_mode mode) = 0;
    virtual texture_filtering_mode get_filtering_mode() const = 0;
    virtual std::shared_ptr<image> as_image() = 0;
};

} // namespace vnt::interfaces
