// The built-in materials drawn by the scene's render engine on llvmpipe: the camera material in every
// camera layout (NV12, I420 and the five 8-bit ones) and all eight orientations against a CPU
// reference that turns the picture upright with the image records' own normalisation and converts it
// with the image's YUV-to-RGB matrix; the background-mask variant's alpha; the retouch shaders over
// the face mesh's vertex layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render_testing.hpp"
#include "vnt/scene/internal/assets/materials/camera_material.hpp"
#include "vnt/scene/internal/assets/materials/retouch_material.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using vnt::full_image_t;
using vnt::interfaces::pixel_format;
using vnt::interfaces::pixel_format_type;

// The two sides differ, so a quarter turn that forgets to swap them cannot pass for a right one.
// Both are even, so the chroma planes of half the width and height come out whole: 128 luma
// samples and 32 samples in each chroma plane.
constexpr uint32_t up_w = 16, up_h = 8; // the upright picture; the effect has its size

// The order of the enumerators matters in two places: the first test casts 0 to 6 to this type and
// looks the number up in its list of names, and make_image subtracts layout::rgb to index its list
// of pixel formats.
enum class layout { nv12, i420, rgb, rgba, bgr, bgra, argb };

// Levels from 0 to 255 kept as int, so a reference can be subtracted from a drawn byte and the
// signed difference passed to std::abs.
struct rgba {
    int r, g, b, a;
};

// Fills the plane from a linear congruential generator, so a seed gives the same bytes on each run
// and a failure can be repeated. The unsigned seed wraps around by definition. The top byte is
// taken because the low bits of such a generator repeat after short periods. The array deleter is
// needed since the pointer's element type is a single unsigned char.
std::shared_ptr<unsigned char> random_plane(std::size_t n, uint32_t seed) {
    std::shared_ptr<unsigned char> p(new unsigned char[n], std::default_delete<unsigned char[]>());
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p.get()[i] = static_cast<unsigned char>(seed >> 24);
    }
    return p;
}

// Clamps before scaling, because random YUV bytes often convert to colours outside 0 to 1, and
// then rounds to the nearest level: 0.25 becomes 63.75 and then 64, while 1.2 becomes 255.
int to_level(float v) { return int(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

// The colour of upright pixel (x, y), y from the top, as the CPU sees it.
rgba reference(const full_image_t& upright, uint32_t x, uint32_t y) {
    // An 8-bit image is read through its own accessor, which already puts the components in red,
    // green, blue order whatever the pixel format. The alpha is fixed at 255, so the random alpha
    // bytes of the four-byte formats must not show in the drawn picture.
    if (upright.has_data<vnt::bpc8_image_t>()) {
        const auto [r, g, b] = upright.get_data<vnt::bpc8_image_t>().rgb_pixel_at(x, y);
        return {r, g, b, 255};
    }
    auto image = upright.get_data<vnt::yuv_image_t>();
    // The sixteen values are read row by row: three weights for Y, U and V and then an offset that
    // is added as it stands. Green, for example, is row 1 and uses m[4], m[5], m[6] and the offset
    // m[7]. The samples are scaled to 0 to 1 first, as a shader sees them.
    const auto m = image.get_yuv_to_rgb_matrix();
    const float in[4] = {image.y_pixel_at(x, y) / 255.f, image.u_pixel_at(x, y) / 255.f, image.v_pixel_at(x, y) / 255.f,
                         1.f};
    int out[3];
    for (int row = 0; row < 3; ++row)
        out[row] = to_level(m[row * 4] * in[0] + m[row * 4 + 1] * in[1] + m[row * 4 + 2] * in[2] + m[row * 4 + 3]);
    return {out[0], out[1], out[2], 255};
}

class builtin_materials_gl : public vnt::test::render_gl_test {
protected:
    // Draws the material once with the frame's planes bound and returns the pixels, top row first.
    // With `conversion`, draws the YUV layout's variant with that conversion as a constant instead.
    std::vector<uint8_t> draw(const full_image_t& image, layout l, bool with_mask, float transparency,
                              std::optional<std::size_t> conversion = std::nullopt) {
        // Scene and effect both have the size of the upright picture, so one target pixel falls on
        // one picture pixel and the comparison needs no resampling.
        vnt::test::render_scene s({up_w, up_h}, {up_w, up_h}, false);
        // The plain material is built in both cases, because a variant is constructed from it. The
        // code below works on `material`, which points to one or the other.
        auto declared = std::make_shared<vnt::assets::camera_material>("cam", s.engine, with_mask);
        auto material = declared;
        if (conversion) {
            using variant = vnt::assets::camera_material::layout;
            // Any layout but I420 gets the NV12 variant here, so a conversion is to be passed with
            // the two YUV layouts alone.
            material = std::make_shared<vnt::assets::camera_material>(
                "cam_variant", s.engine, l == layout::i420 ? variant::i420 : variant::nv12, *declared, conversion);
        }
        material->set_transparency(transparency);
        // These are the sides of the stored buffer, before any turn: a picture at 90 degrees has w
        // = 8 and h = 16, although the target is 16 by 8.
        const auto f = image.get_format();
        const int w = int(f.width), h = int(f.height);
        // Textures sample their nearest texel; their pixels go up after the build, as a camera's do.
        std::vector<std::function<void()>> uploads;
        std::vector<std::shared_ptr<vnt::assets::texture>> textures;
        // Makes one texture, ties it to the material's sampler and queues its upload for later.
        // The size and format given here must agree with n, the number of bytes behind the
        // pointer.
        const auto texture = [&](const std::string& sampler, const unsigned char* bytes, std::size_t n, int tw, int th,
                                 pixel_format_type format) {
            auto t = std::make_shared<vnt::assets::texture>(sampler, s.engine);
            t->set_filtering(vnt::interfaces::texture_filtering_mode::POINT);
            material->add_image(sampler, t);
            textures.push_back(t);
            // The capture copies the pointer and not the pixels, so the planes, `none` and `mask`
            // have to stay alive and unchanged until the queued uploads run after the build. The
            // const_cast is there because the non-owning wrapper takes a mutable pointer.
            uploads.push_back([=] {
                t->upload({vnt::data_t::create_non_owning(const_cast<unsigned char*>(bytes), n), tw, th, format});
            });
        };
        // One texel of zeros for the samplers that the current layout has no plane for. That way
        // tex_y, tex_u, tex_v, tex_uv and tex_rgb have a texture in all seven layouts.
        static const unsigned char none[4] = {0, 0, 0, 0};
        const std::size_t luma = std::size_t(w) * h, chroma = luma / 4;
        const bool yuv = l == layout::nv12 || l == layout::i420;
        // Exactly one of the two pointers is set, and the branches below rely on it: `y` for NV12
        // and I420, `bpc8` for the five 8-bit layouts. Both point into the caller's image.
        const auto* y = yuv ? &image.get_data<vnt::yuv_image_t>() : nullptr;
        const auto* bpc8 = yuv ? nullptr : &image.get_data<vnt::bpc8_image_t>();
        if (y)
            texture("tex_y", y->plane(0).get(), luma, w, h, pixel_format_type::R8);
        else
            texture("tex_y", none, 4, 1, 1, pixel_format_type::RGBA8);
        if (l == layout::i420) {
            texture("tex_u", y->plane(1).get(), chroma, w / 2, h / 2, pixel_format_type::R8);
            texture("tex_v", y->plane(2).get(), chroma, w / 2, h / 2, pixel_format_type::R8);
        } else {
            texture("tex_u", none, 4, 1, 1, pixel_format_type::RGBA8);
            texture("tex_v", none, 4, 1, 1, pixel_format_type::RGBA8);
        }
        // NV12 interleaves U and V, so its chroma plane has two bytes per texel: 32 texels and 64
        // bytes for the 16 by 8 picture, read as the two channels of one texture.
        if (l == layout::nv12)
            texture("tex_uv", y->plane(1).get(), chroma * 2, w / 2, h / 2, pixel_format_type::RG8);
        else
            texture("tex_uv", none, 4, 1, 1, pixel_format_type::RGBA8);
        if (bpc8) {
            // The texture format follows from the pixel size alone. RGBA, BGRA and ARGB bytes all
            // go up unswapped as RGBA8, which leaves it to the material to put the channels in
            // order from what it learns in update().
            const int bpp = vnt::bpc8_image_t::bytes_per_pixel(bpc8->get_pixel_format());
            texture("tex_rgb", bpc8->get_data(), luma * bpp, w, h,
                    bpp == 4 ? pixel_format_type::RGBA8 : static_cast<pixel_format_type>(2));
        } else {
            texture("tex_rgb", none, 4, 1, 1, pixel_format_type::RGBA8);
        }
        // Background mask over the camera buffer: the left half of the buffer is background.
        std::vector<unsigned char> mask(luma);
        // The mask is laid out in buffer coordinates, like the camera planes. With w = 16, columns
        // 0 to 7 get 255 and columns 8 to 15 get 0 in every row.
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) mask[std::size_t(i) * w + j] = j < w / 2 ? 255 : 0;
        if (with_mask) texture("tex_bg_mask", mask.data(), mask.size(), w, h, pixel_format_type::R8);

        // The material takes the image's layout, orientation and scale from this frame. Without
        // the update it would draw with the values it was constructed with.
        vnt::frame_data frame;
        frame.add_full_img(image);
        material->update(frame);

        auto color = std::make_shared<vnt::assets::attachment>("cam_attachment", s.engine);
        auto target = std::make_shared<vnt::assets::render_target>("cam_RT", s.engine);
        target->add_attachment(color);
        auto mesh = std::make_shared<vnt::assets::mesh>("cam_mesh", s.engine);
        // The mesh is a single triangle that reaches beyond the target, so it covers all of its
        // pixels without an inner edge.
        mesh->upload_geometry(vnt::assets::make_triangle_geometry("cam_mesh"));
        s.engine->build(*s.scene);
        for (const auto& upload : uploads) upload();

        // The command list is written by hand: first begin the pass on the attachment's target,
        // then draw the mesh with the material's pipeline. Both commands carry an all-ones mask,
        // the same value that execute_and_read receives.
        std::vector<fxr::render_command> commands(2);
        commands[0].mask_ = ~uint64_t(0);
        commands[0].kind_ = fxr::command_kind::begin_pass;
        commands[0].target_ = s.pass_of(target);
        commands[0].draw_id_ = ~0u;
        commands[1].mask_ = ~uint64_t(0);
        commands[1].kind_ = fxr::command_kind::draw;
        commands[1].pipeline_ = uint32_t(material->get_render_handle());
        // In a draw command target_ holds the mesh's drawable, whereas in the begin_pass command
        // above it holds the pass.
        commands[1].target_ = s.drawable_of(mesh, 0);
        commands[1].draw_id_ = 0;
        commands[1].instances_ = 0;
        // Four bytes per pixel, 512 in all. The tests find pixel (x, y) at (y * 16 + x) * 4.
        std::vector<uint8_t> out(up_w * up_h * 4);
        s.engine->get_gpu()->execute_and_read(commands, ~uint64_t(0), out.data());
        return out;
    }
};

full_image_t make_image(layout l, vnt::camera_orientation o, bool mirrored, uint32_t seed,
                        std::optional<vnt::yuv_format_t> yuv = std::nullopt) {
    // A picture that is to be turned by 90 or 270 degrees is stored with its sides swapped, 8 by
    // 16, so that it is 16 by 8 once upright.
    const bool turned = o == vnt::camera_orientation::deg_90 || o == vnt::camera_orientation::deg_270;
    const uint32_t w = turned ? up_h : up_w, h = turned ? up_w : up_h;
    const vnt::image_format f(w, h, o, mirrored, 0, std::nullopt);
    const std::size_t n = std::size_t(w) * h;
    switch (l) {
    // Without an explicit format NV12 is BT.601 video range and I420 is BT.709 full range, so the
    // orientation test runs with two different conversion matrices. The planes get seeds that
    // differ by one, which keeps swapped planes from looking alike.
    case layout::nv12:
        return full_image_t(vnt::yuv_image_t(
            random_plane(n, seed), random_plane(n / 2, seed + 1), f,
            yuv.value_or(vnt::yuv_format_t{vnt::color_range::video, vnt::color_std::bt601, vnt::yuv_format::nv12})));
    case layout::i420:
        return full_image_t(vnt::yuv_image_t(
            random_plane(n, seed), random_plane(n / 4, seed + 1), random_plane(n / 4, seed + 2), f,
            yuv.value_or(vnt::yuv_format_t{vnt::color_range::full, vnt::color_std::bt709, vnt::yuv_format::i420})));
    default:
        break;
    }
    // Must list the formats in the order of the enumerators from layout::rgb on. For layout::bgr
    // the index is 4 - 2 = 2, which is pixel_format::bgr.
    const pixel_format formats[] = {pixel_format::rgb, pixel_format::rgba, pixel_format::bgr, pixel_format::bgra,
                                    pixel_format::argb};
    const pixel_format p = formats[int(l) - int(layout::rgb)];
    return full_image_t(vnt::bpc8_image_t(random_plane(n * vnt::bpc8_image_t::bytes_per_pixel(p), seed), p, f));
}

// Draws 7 layouts times 8 orientations, 56 pictures, and compares each with the same image turned
// and converted on the CPU.
TEST_F(builtin_materials_gl, draws_every_layout_upright_in_all_eight_orientations) {
    const char* names[] = {"NV12", "I420", "RGB", "RGBA", "BGR", "BGRA", "ARGB"};
    for (int li = 0; li < 7; ++li) {
        for (int index = 0; index < 8; ++index) {
            const auto l = static_cast<layout>(li);
            // The index packs both halves of the orientation: the remainder by 4 is the number of
            // quarter turns and the values from 4 on are mirrored, so index 5 is 90 degrees
            // mirrored.
            const auto o = static_cast<vnt::camera_orientation>(index % 4);
            const bool mirrored = index >= 4;
            SCOPED_TRACE(std::string(names[li]) + " orientation " + std::to_string(index % 4 * 90) +
                         (mirrored ? " mirrored" : ""));
            // The seeds run from 1 to 56 without repeating, so a picture left over from an earlier
            // draw would not match the next reference.
            const full_image_t image = make_image(l, o, mirrored, uint32_t(li * 8 + index + 1));
            const auto out = draw(image, l, false, 0.f);
            // The draw was given the image as stored. Only this copy is turned on the CPU, so both
            // ways to an upright picture are independent of each other.
            full_image_t upright = image;
            upright.normalize_orientation();
            // Stops here if the copy was not turned, since the loops below would then ask for
            // columns up to 15 in a picture 8 pixels wide.
            ASSERT_EQ(upright.get_format().width, up_w);
            int worst = 0;
            for (uint32_t y = 0; y < up_h; ++y)
                for (uint32_t x = 0; x < up_w; ++x) {
                    const rgba want = reference(upright, x, y);
                    const uint8_t* got = &out[(y * up_w + x) * 4];
                    const int d = std::max({std::abs(got[0] - want.r), std::abs(got[1] - want.g),
                                            std::abs(got[2] - want.b), std::abs(got[3] - want.a)});
                    worst = std::max(worst, d);
                    // Two levels of difference are allowed for rounding. The first pixel beyond
                    // that ends the whole test, which avoids up to 128 messages for one wrong
                    // orientation but also leaves the later layouts undrawn.
                    if (d > 2) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(got[0]) << " " << int(got[1])
                                      << " " << int(got[2]) << " " << int(got[3]) << ", want " << want.r << " "
                                      << want.g << " " << want.b;
                        return;
                    }
                }
            EXPECT_LE(worst, 2);
        }
    }
}

// The YUV variants with the conversion written in as a constant, one per standard and range, give
// the reference's colours, mirrored and turned as the uniform one does.
TEST_F(builtin_materials_gl, the_yuv_variants_with_a_constant_conversion_match_the_reference) {
    struct row {
        const char* name;
        vnt::color_range range;
        vnt::color_std standard;
    };
    const row rows[] = {{"BT.601 full", vnt::color_range::full, vnt::color_std::bt601},
                        {"BT.601 video", vnt::color_range::video, vnt::color_std::bt601},
                        {"BT.709 full", vnt::color_range::full, vnt::color_std::bt709},
                        {"BT.709 video", vnt::color_range::video, vnt::color_std::bt709}};
    // Two layouts, four conversions and two mirrorings make 16 draws. The seed and the quarter
    // turn stay the same, so within a layout the planes are equal and the conversion is what
    // changes the colours.
    for (const layout l : {layout::nv12, layout::i420})
        for (const row& r : rows)
            for (const bool mirrored : {false, true}) {
                SCOPED_TRACE(std::string(l == layout::nv12 ? "NV12 " : "I420 ") + r.name +
                             (mirrored ? " mirrored" : ""));
                const vnt::yuv_format_t yuv{r.range, r.standard,
                                            l == layout::nv12 ? vnt::yuv_format::nv12 : vnt::yuv_format::i420};
                const full_image_t image = make_image(l, vnt::camera_orientation::deg_90, mirrored, 11, yuv);
                // The image carries the same format that the index is computed from. The reference
                // therefore uses the matrix that the variant should have as its constant, and a
                // wrong index shows as wrong colours.
                const std::size_t conversion = vnt::assets::camera_material::yuv_conversion_index(yuv);
                const auto out = draw(image, l, false, 0.f, conversion);
                full_image_t upright = image;
                upright.normalize_orientation();
                int worst = 0;
                for (uint32_t y = 0; y < up_h; ++y)
                    for (uint32_t x = 0; x < up_w; ++x) {
                        const rgba want = reference(upright, x, y);
                        const uint8_t* got = &out[(y * up_w + x) * 4];
                        worst = std::max(
                            {worst, std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
                    }
                EXPECT_LE(worst, 2);
            }
}

TEST_F(builtin_materials_gl, the_mask_variant_shows_the_background_at_one_minus_the_camera_alpha) {
    // Neither turned nor mirrored, so the left half of the buffer, which the mask marks as
    // background, is also the left half of the drawn picture.
    const full_image_t image = make_image(layout::rgba, vnt::camera_orientation::deg_0, false, 7);
    for (float transparency : {0.f, 0.25f, 1.f}) {
        const auto out = draw(image, layout::rgba, true, transparency);
        // Where the mask is set, the alpha equals the transparency: 0, 64 and 255 for the three
        // values. Elsewhere it stays 255 whatever the transparency.
        const int background = to_level(transparency), person = 255;
        for (uint32_t y = 0; y < up_h; ++y) {
            // Columns 1 and 14 lie well inside their halves, away from the step of the mask
            // between columns 7 and 8. The + 3 picks the alpha byte.
            EXPECT_NEAR(out[(y * up_w + 1) * 4 + 3], background, 1) << transparency;
            EXPECT_NEAR(out[(y * up_w + up_w - 2) * 4 + 3], person, 1) << transparency;
        }
    }
}

TEST_F(builtin_materials_gl, the_retouch_shaders_build_over_the_face_mesh_layout) {
    vnt::test::render_scene s({up_w, up_h}, {up_w, up_h}, false);
    auto material = vnt::assets::build_retouch_material("$builtin$materials/retouch", "", s.engine);
    material->add_image("tex_camera", std::make_shared<vnt::assets::texture>("camera", s.engine));
    // Dynamic positions, then static positions, texture coordinates and region colours.
    vnt::vertex_data vertices;
    // The names, types and component counts have to fit the inputs of the retouch shaders, because
    // the build joins the two.
    vertices.dynamic_layout.add(vnt::attribute_type::float32, 3u, "attrib_pos");
    vertices.static_layout.add(vnt::attribute_type::float32, 3u, "attrib_pos_static");
    vertices.static_layout.add(vnt::attribute_type::uint16_norm, 2u, "attrib_uv", true);
    vertices.static_layout.add(vnt::attribute_type::uint8, 4u, "attrib_red_mask", true);
    vertices.vertex_count = 3;
    // A static vertex takes 12 bytes of position, 4 of texture coordinates and 4 of region
    // colours, 20 in all. The contents stay zero, as the test looks at no pixels.
    vertices.static_bytes.resize(3 * 20);
    vnt::index_data indices;
    indices.add_sub_geometry(0, 3);
    auto mesh = std::make_shared<vnt::assets::mesh>("face", s.engine);
    // The sub-geometry's name must be the key under which make_drawn receives the material below,
    // or the mesh would have no material to build.
    mesh->upload_geometry({std::move(vertices), std::move(indices), {"retouch"}, "face"});
    s.make_drawn("face", mesh, {{"retouch", material}}, s.make_layer("face"));
    EXPECT_NO_THROW(s.engine->build(*s.scene));
}

} // namespace
