#pragma once
// The material that draws the camera picture. Each frame it hands its shaders what the frame's
// camera image needs: whether it is YUV (two or three planes) or one of the 8-bit layouts, the
// YUV-to-RGB matrix, the turn-and-mirror matrix of the camera orientation, the horizontal scale
// that fits the upright picture's aspect ratio to the effect's, and the camera alpha. Four vec4 or
// matrix parameters, in this order, carry them:
//   "vnt_conversion_matrix"   4x4, YUV to RGB (the image's rows as the matrix's columns)  identity
//   "vnt_camera_orientation"  the 2x2 turn-and-mirror matrix, column by column           (1, 0, 0, 1)
//   "vnt_camera_scale_i420"   (horizontal scale, 1 for three-plane YUV else 0, 0, 0)     (1, 0, 0, 0)
//   "vnt_rgba_camera"         (1 for 8-bit else 0, alpha, 1 for bgr/bgra, 1 for argb)    (1, 0, 0, 0)
// The planes are bound by the user of the material to "tex_y", "tex_u", "tex_v", "tex_uv" and
// "tex_rgb"; the background-mask variant (the camera composer's) also reads "tex_bg_mask" and
// writes alpha = a * (1 - m) + (1 - a). Used on the render thread.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vnt/scene/internal/assets/material.hpp"

namespace vnt {
class frame_data;
class full_image_t;
struct yuv_format_t;
} // namespace vnt

namespace vnt::assets {

class camera_material : public material {
public:
    // The camera layouts a variant of the material is specialised for; `any` chooses per pixel
    // from the parameters.
    enum class layout { any, nv12, i420, rgb, bgr, argb };
    static constexpr std::size_t layout_count = 6;

    // The layout of a camera image.
    static layout layout_of(const full_image_t& image);

    // The YUV-to-RGB conversions a YUV variant may have written into its shader as constants
    // (llvmpipe folds a constant matrix's zeros and ones; read from a uniform, the same matrix
    // costs about a sixth of a full-frame pass): BT.601 full, BT.601 video, BT.709 full, BT.709
    // video, as yuv_image_t::get_yuv_to_rgb_matrix chooses them.
    static constexpr std::size_t yuv_conversion_count = 4;
    static std::size_t yuv_conversion_index(const yuv_format_t& format);
    // "mat4(...)" of the conversion with that index, the matrix vnt_conversion_matrix holds for it.
    static std::string yuv_conversion_constant(std::size_t index);

    // The camera without the background mask, specialised for one layout (the shader defines
    // VNT_CAMERA_NV12, VNT_CAMERA_I420, VNT_CAMERA_RGB, VNT_CAMERA_BGR or VNT_CAMERA_ARGB), drawing
    // with the parameters of `declared` (see below).
    // A YUV variant (NV12 or I420) with `conversion` (yuv_conversion_index) also defines
    // VNT_CAMERA_CONVERSION, the conversion as a constant in place of vnt_conversion_matrix.
    camera_material(std::string name, render_engine* engine, layout variant, const camera_material& declared,
                    std::optional<std::size_t> conversion = std::nullopt);

    // Reads "camera" or, with the background mask, "camera_bgmask" (fragment, then vertex) through
    // the resource manager; a missing source throws its error.
    camera_material(std::string name, render_engine* engine, bool with_background_mask);
    // The variant without the background mask that draws with the parameters of `declared`: an
    // effect's parameter table holds one entry per name, read by every pipeline, so a second
    // material of the same names writes the first one's parameters instead of declaring them again.
    camera_material(std::string name, render_engine* engine, const camera_material& declared);

    // Camera alpha = 1 - transparency, from the next update on.
    void set_transparency(float transparency);
    float get_alpha() const { return m_alpha; }
    // The horizontal scale of the upright picture the last update wrote: below 1 the picture is cropped.
    float get_horizontal_scale() const;

    // Follows the frame's camera image; a frame without one changes nothing. An 8-bit image whose
    // pixel format is no known layout, or an orientation outside 0 to 3, is an engine error
    // (std::runtime_error "Unexpected pixel format" / "Unexpected camera orientation") that leaves
    // the parameters of the rest of the frame as they were. An effect height of 0 keeps the scale.
    void update(const frame_data& frame) override;

    // The turn-and-mirror matrix for orientation 0 to 3 (0, 90, 180, 270 degrees) and the mirroring
    // flag: y flipped, turned, then x mirrored when asked.
    static const std::array<float, 4>& orientation_matrix(int orientation, bool mirrored);

private:
    // (vertex, fragment) sources; the parameters of `declared`, or its own when it is null.
    camera_material(std::string name, render_engine* engine, std::pair<std::string, std::string> sources,
                    const camera_material* declared);

    render_engine* m_engine;
    std::shared_ptr<interfaces::parameter> m_conversion;
    std::shared_ptr<interfaces::parameter> m_orientation;
    std::shared_ptr<interfaces::parameter> m_scale;
    std::shared_ptr<interfaces::parameter> m_layout;
    float m_alpha = 1.f;
};

// The built-in "materials/camera" (without the background mask); the argument is not used.
std::shared_ptr<material> build_camera_material(const std::string& name, const std::string& argument,
                                                render_engine* engine);

} // namespace vnt::assets
