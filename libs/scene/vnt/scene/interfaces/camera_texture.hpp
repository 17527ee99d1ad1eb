#pragma once
// The exported interface of a camera texture (script class "CameraTexture"): each frame it shows one
// plane of the frame's YUV camera image, or the whole RGB picture, without converting colours.
// Standard library only; used on the scene's thread.
#include <cstdint>
#include <memory>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class image;

// What the texture receives (script enumeration "CameraTextureFormat"): Y the luma plane (R8), U and
// V the chroma planes of a three-plane frame (R8, half size), UV the interleaved chroma of a
// two-plane frame (RG8, half size), RGBA the whole picture of an RGB frame (3 or 4 bytes a pixel).
enum class camera_texture_format : int32_t { Y = 0, U = 1, V = 2, UV = 3, RGBA = 4 };

class VNT_EXPORT camera_texture {
public:
    virtual ~camera_texture() = default;
    virtual camera_texture_format get_format() const = 0;
    // Only stores the format; the next update uses it.
    virtual void set_format(camera_texture_format format) = 0;
    virtual std::shared_ptr<image> as_image() = 0;
};

} // namespace vnt::interfaces
