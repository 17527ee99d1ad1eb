/*
 * Builds the camera shaders for a chosen layout and translates each frame's camera image into four
 * shader parameters. The constructors read the sources, add defines for a specialised variant and
 * end in one private constructor, which either creates the parameters or takes over those of
 * another camera material. After that, update is the step that writes them, combining the image's
 * format and orientation, the effect size and the stored alpha. Materials that share parameters
 * see each other's writes, while the alpha is kept per material.
 */
#include "vnt/scene/internal/assets/materials/camera_material.hpp"

#include "vnt/scene/internal/assets/materials/builtin_sources.hpp"

#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/error.hpp"

#include <cstdio>
#include <string>

namespace vnt::assets {
namespace {

// Column-major 2x2 products.
std::array<float, 4> multiply(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    // Elements 0 and 1 are the first column, 2 and 3 the second. For example {1, 0, 0, -1} times
    // {0, 1, -1, 0} gives {0, -1, -1, 0}.
    return {a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3]};
}

// The defines go into the text of the fragment source only; the vertex source stays as read, and
// the material's own define list stays empty.
std::pair<std::string, std::string> variant_sources(camera_material::layout variant,
                                                    std::optional<std::size_t> conversion) {
    auto sources = read_engine_shaders("camera");
    const char* define = nullptr;
    switch (variant) {
    case camera_material::layout::nv12:
        define = "#define VNT_CAMERA_NV12\n";
        break;
    case camera_material::layout::i420:
        define = "#define VNT_CAMERA_I420\n";
        break;
    case camera_material::layout::rgb:
        define = "#define VNT_CAMERA_RGB\n";
        break;
    case camera_material::layout::bgr:
        define = "#define VNT_CAMERA_BGR\n";
        break;
    case camera_material::layout::argb:
        define = "#define VNT_CAMERA_ARGB\n";
        break;
    case camera_material::layout::any:
        break;
    }
    // The `any` layout has no define, so its sources are returned unchanged and a given conversion
    // is ignored.
    if (!define) return sources;
    std::string defines = define;
    const bool yuv = variant == camera_material::layout::nv12 || variant == camera_material::layout::i420;
    if (yuv && conversion)
        defines += "#define VNT_CAMERA_CONVERSION " + camera_material::yuv_conversion_constant(*conversion) + "\n";
    sources.second = defines + sources.second;
    return sources;
}

} // namespace

// An image without 8-bit data is taken to be YUV, and a YUV format other than i420 counts as nv12.
camera_material::layout camera_material::layout_of(const full_image_t& image) {
    if (!image.has_data<bpc8_image_t>())
        return image.get_data<yuv_image_t>().get_yuv_format().format == yuv_format::i420 ? layout::i420 : layout::nv12;
    switch (image.get_data<bpc8_image_t>().get_pixel_format()) {
    case interfaces::pixel_format::rgb:
    case interfaces::pixel_format::rgba:
        return layout::rgb;
    case interfaces::pixel_format::bgr:
    case interfaces::pixel_format::bgra:
        return layout::bgr;
    case interfaces::pixel_format::argb:
        return layout::argb;
    // An unknown 8-bit format falls back to `any` here, whereas update throws for it.
    default:
        return layout::any;
    }
}

// The standard selects the pair and the range the place in it: BT.709 video is 2 + 1 = 3. A
// standard other than bt601 counts as BT.709, and a range other than video as full.
std::size_t camera_material::yuv_conversion_index(const yuv_format_t& format) {
    return (format.standard == color_std::bt601 ? 0 : 2) + (format.range == color_range::video ? 1 : 0);
}

// Undoes yuv_conversion_index, so the two must change together: index 3 is at least 2, hence
// BT.709, and odd, hence video. The sixteen values keep the order in which update passes them to
// the uniform.
std::string camera_material::yuv_conversion_constant(std::size_t index) {
    const color_std standard = index >= 2 ? color_std::bt709 : color_std::bt601;
    const color_range range = index % 2 == 1 ? color_range::video : color_range::full;
    const auto& m = yuv_image_t::get_yuv_to_rgb_matrix(standard, range);
    std::string text = "mat4(";
    for (std::size_t i = 0; i < 16; ++i) {
        // Nine significant digits give back the very float the uniform holds.
        char number[32];
        // The longest result, with sign, nine digits, point and exponent, is about 15 characters
        // and fits the buffer.
        std::snprintf(number, sizeof number, "%.9g", static_cast<double>(m[i]));
        std::string value = number;
        // Whole numbers print without a point, so 1 becomes "1.0" and reads as a float literal; a
        // text such as "1e-05" already is one.
        if (value.find_first_of(".e") == std::string::npos) value += ".0";
        text += (i ? ", " : "") + value;
    }
    return text + ")";
}

camera_material::camera_material(std::string name, render_engine* engine, layout variant,
                                 const camera_material& declared, std::optional<std::size_t> conversion)
    : camera_material(std::move(name), engine, variant_sources(variant, conversion), &declared) {}

camera_material::camera_material(std::string name, render_engine* engine, bool with_background_mask)
    : camera_material(std::move(name), engine, read_engine_shaders(with_background_mask ? "camera_bgmask" : "camera"),
                      nullptr) {}

camera_material::camera_material(std::string name, render_engine* engine, const camera_material& declared)
    : camera_material(std::move(name), engine, read_engine_shaders("camera"), &declared) {}

// The sources arrive already read, so a missing one throws before the base constructor registers a
// shader. The engine pointer is kept here as well because the base class's own is private.
camera_material::camera_material(std::string name, render_engine* engine, std::pair<std::string, std::string> sources,
                                 const camera_material* declared)
    : material(std::move(name), engine, std::move(sources.first), std::move(sources.second), std::string(),
               std::string(), std::vector<std::string>()),
      m_engine(engine) {
    set_state(interfaces::state(interfaces::blending_mode::OFF, false, false, true, true, false));
    // Copies the pointers, not the values: both materials then write the same parameter objects.
    // They are not added to this material's own list, and m_alpha is not taken over, so
    // set_transparency has to be called on the material whose update runs.
    if (declared) {
        m_conversion = declared->m_conversion;
        m_orientation = declared->m_orientation;
        m_scale = declared->m_scale;
        m_layout = declared->m_layout;
        return;
    }
    m_conversion = interfaces::parameter::create("vnt_conversion_matrix");
    m_conversion->set_mat4x4({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    m_orientation = interfaces::parameter::create("vnt_camera_orientation");
    m_orientation->set_vector4({1, 0, 0, 1});
    m_scale = interfaces::parameter::create("vnt_camera_scale_i420");
    m_scale->set_vector4({1, 0, 0, 0});
    m_layout = interfaces::parameter::create("vnt_rgba_camera");
    // The alpha component starts at 0 and takes the value of m_alpha only with the first update
    // that finds a camera image.
    m_layout->set_vector4({1, 0, 0, 0});
    add_parameter(m_conversion);
    add_parameter(m_orientation);
    add_parameter(m_scale);
    add_parameter(m_layout);
}

// The value is not clamped: 0.25 gives an alpha of 0.75, and 1.5 gives -0.5.
void camera_material::set_transparency(float transparency) { m_alpha = 1.f - transparency; }

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Entries 0 to 3 are unmirrored and 4 to 7 mirrored, where mirroring negates the
// first column: orientation 1 is {0, -1, -1, 0}, and its mirrored form at index 5 is {0, 1, -1,
// 0}.
const std::array<float, 4>& camera_material::orientation_matrix(int orientation, bool mirrored) {
    static const std::array<std::array<float, 4>, 8> table = [] {
        const std::array<float, 4> flip_y{1, 0, 0, -1};
        const std::array<std::array<float, 4>, 4> turns{{{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}}};
        const std::array<float, 4> mirror_x{-1, 0, 0, 1};
        std::array<std::array<float, 4>, 8> t{};
        for (int o = 0; o < 4; ++o) {
            t[o] = multiply(flip_y, turns[o]);
            t[4 + o] = multiply(t[o], mirror_x);
        }
        return t;
    }();
    // Must come before the cast to an unsigned index, which would turn a negative orientation into
    // a huge one.
    if (orientation < 0 || orientation > 3) VNT_THROW("Unexpected camera orientation");
    return table[std::size_t(orientation + (mirrored ? 4 : 0))];
}

void camera_material::update(const frame_data& frame) {
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;

    // Everything is read and checked before the first parameter changes.
    const image_format format = image->get_format();
    const auto& turn = orientation_matrix(static_cast<int>(format.orientation), format.require_mirroring);
    float three_planes = 0.f;
    if (image->has_data<bpc8_image_t>()) {
        float bgr = 0.f, argb = 0.f;
        switch (image->get_data<bpc8_image_t>().get_pixel_format()) {
        case interfaces::pixel_format::rgb:
        case interfaces::pixel_format::rgba:
            break;
        case interfaces::pixel_format::bgr:
        case interfaces::pixel_format::bgra:
            bgr = 1.f;
            break;
        case interfaces::pixel_format::argb:
            argb = 1.f;
            break;
        default:
            VNT_THROW("Unexpected pixel format");
        }
        // The conversion matrix is left as the last YUV frame set it; the leading 1 marks the
        // picture as 8-bit.
        m_layout->set_vector4({1.f, m_alpha, bgr, argb});
    } else {
        yuv_image_t yuv = image->get_data<yuv_image_t>();
        const auto m = yuv.get_yuv_to_rgb_matrix();
        three_planes = yuv.get_yuv_format().format == yuv_format::i420 ? 1.f : 0.f;
        // Written even if this material's shader has the conversion as a constant, as the
        // parameter may be shared with a material that reads it.
        m_conversion->set_mat4x4(
            {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]});
        m_layout->set_vector4({0.f, m_alpha, 0.f, 0.f});
    }
    m_orientation->set_vector4({turn[0], turn[1], turn[2], turn[3]});

    // The scale fits the upright picture's aspect ratio to the effect's: s = floor(h * W / H).
    const size fx = m_engine->get_fx_size();
    // Starts from the last written value, which therefore also survives an invalid image
    // rectangle.
    float scale = m_scale->get_vector4().x;
    if (fx.height != 0 && image->rect.is_valid()) {
        // Multiplying before dividing matters in integers: a 640x480 picture in a 720x1280 effect
        // gives 480 * 720 / 1280 = 270 and a scale of 270 / 640 = 0.421875, while 480 / 1280 alone
        // would be 0.
        const uint32_t s = static_cast<uint32_t>(image->rect.height) * fx.width / fx.height;
        scale = static_cast<float>(s) / static_cast<float>(image->rect.width);
    }
    // Written even when the scale is kept, because the plane flag may have changed with this
    // frame.
    m_scale->set_vector4({scale, three_planes, 0.f, 0.f});
}

// Reads the parameter itself, so with shared parameters it reflects whichever material updated
// last; before an update it is 1.
float camera_material::get_horizontal_scale() const { return m_scale->get_vector4().x; }

std::shared_ptr<material> build_camera_material(const std::string& name, const std::string& /*argument*/,
                                                render_engine* engine) {
    return std::make_shared<camera_material>(name, engine, false);
}

} // namespace vnt::assets
