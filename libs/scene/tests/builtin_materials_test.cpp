// The built-in materials over the recording render engine: the camera material's four parameters
// after frames of every kind of camera image, its orientation table and failures, and the
// parameters and states the copy-pixels and retouch materials start with.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/materials/camera_material.hpp"
#include "vnt/scene/internal/assets/materials/copy_pixels_material.hpp"
#include "vnt/scene/internal/assets/materials/retouch_material.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using vnt::camera_orientation;
using vnt::full_image_t;
using vec4 = std::array<float, 4>;

// Joins a resource manager, from which the materials read their shader sources, with an engine
// that records what it is given. The manager is held by pointer so that a test can replace it with
// an empty one.
class builtin_materials : public ::testing::Test {
protected:
    std::unique_ptr<vnt::resource_manager> resources = std::make_unique<vnt::resource_manager>();
    vnt::test::recording_render_engine engine{{640, 480}, {640, 480}};

    void SetUp() override {
        resources->add_url_scheme_handler("file");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        // The variable has to be checked before it is joined to the URL, because making a string
        // from a null pointer is undefined. An ASSERT in SetUp also keeps the test body from
        // running.
        ASSERT_NE(source, nullptr);
        resources->add_base_url(std::string("file://") + source + "/resources");
    }

    // The first four floats of parameter `index` of the material's list.
    vec4 value(const std::string& material, std::size_t index) const {
        const auto& v = engine.value(material, index);
        return {v[0], v[1], v[2], v[3]};
    }
    // Parameter 0 is the conversion matrix and needs all sixteen floats, while value() cuts the
    // other parameters down to the first four.
    std::array<float, 16> matrix(const std::string& material) const { return engine.value(material, 0); }
};

// The trailing parentheses set the bytes to zero. Their values do not matter, because these tests
// look at the parameters and not at pixels.
std::shared_ptr<unsigned char> bytes(std::size_t n) {
    return std::shared_ptr<unsigned char>(new unsigned char[n](), std::default_delete<unsigned char[]>());
}

vnt::image_format format(uint32_t w, uint32_t h, camera_orientation o = camera_orientation::deg_0,
                         bool mirrored = false) {
    return vnt::image_format(w, h, o, mirrored, 0, std::nullopt);
}

// NV12 gets one chroma plane of n / 2 bytes, and any other layout gets two of n / 4. For 640 by
// 480 that is 153600 bytes, or 76800 twice.
full_image_t yuv(vnt::image_format f, vnt::yuv_format layout, vnt::color_range range = vnt::color_range::full) {
    const vnt::yuv_format_t yuv{range, vnt::color_std::bt601, layout};
    const std::size_t n = std::size_t(f.width) * f.height;
    if (layout == vnt::yuv_format::nv12) return full_image_t(vnt::yuv_image_t(bytes(n), bytes(n / 2), f, yuv));
    return full_image_t(vnt::yuv_image_t(bytes(n), bytes(n / 4), bytes(n / 4), f, yuv));
}

// Takes four bytes per pixel for any format, which is enough for the three-byte formats and also
// for the invalid format value that one test passes in.
full_image_t rgb(vnt::image_format f, vnt::interfaces::pixel_format pixels) {
    return full_image_t(vnt::bpc8_image_t(bytes(std::size_t(f.width) * f.height * 4), pixels, f));
}

std::array<float, 16> as_array(const vnt::yuv_image_t::matrix& m) {
    std::array<float, 16> a{};
    for (std::size_t i = 0; i < 16; ++i) a[i] = m[i];
    return a;
}

TEST_F(builtin_materials, the_camera_material_follows_each_kind_of_camera_image) {
    using pf = vnt::interfaces::pixel_format;
    // One camera frame with the effect size and transparency set before it, and the three
    // parameters expected after it. In `layout` the first value is 1 for 8-bit images, the second
    // is one minus the transparency, and the third and fourth mark BGRA and ARGB.
    struct step {
        const char* what;
        full_image_t image;
        vnt::size fx;
        float transparency;
        vec4 layout, orientation, scale;
    };
    // The values for an unturned, unmirrored picture. The -1 flips y, the same as row 0 of the
    // orientation table tested below.
    const vec4 upright{1, 0, 0, -1};
    // The steps run in this order on one material, so the expected values may depend on the step
    // before. 1280x720 on 720x1280 shows 720 * 720 / 1280 = 405 of the image's 1280 columns, hence
    // 405 / 1280. The last step has effect height 0 and keeps that scale, yet still gets the I420
    // mark and the new alpha of 0.5.
    const std::vector<step> steps = {
        {"NV12 upright",
         yuv(format(640, 480), vnt::yuv_format::nv12),
         {640, 480},
         0,
         {0, 1, 0, 0},
         upright,
         {1, 0, 0, 0}},
        {"I420", yuv(format(640, 480), vnt::yuv_format::i420), {640, 480}, 0, {0, 1, 0, 0}, upright, {1, 1, 0, 0}},
        {"BGRA after transparency 0.25",
         rgb(format(640, 480), pf::bgra),
         {640, 480},
         0.25f,
         {1, 0.75f, 1, 0},
         upright,
         {1, 0, 0, 0}},
        {"ARGB", rgb(format(640, 480), pf::argb), {640, 480}, 0, {1, 1, 0, 1}, upright, {1, 0, 0, 0}},
        {"RGB mirrored at 90",
         rgb(format(480, 640, camera_orientation::deg_90, true), pf::rgb),
         {640, 480},
         0,
         {1, 1, 0, 0},
         {0, 1, -1, 0},
         {1, 0, 0, 0}},
        {"1280x720 on 720x1280",
         yuv(format(1280, 720), vnt::yuv_format::nv12),
         {720, 1280},
         0,
         {0, 1, 0, 0},
         upright,
         {405.f / 1280.f, 0, 0, 0}},
        {"effect height 0 keeps the scale",
         yuv(format(640, 480), vnt::yuv_format::i420),
         {640, 0},
         0.5f,
         {0, 0.5f, 0, 0},
         upright,
         {405.f / 1280.f, 1, 0, 0}},
    };
    vnt::assets::camera_material m("cam", &engine, true);
    for (const auto& s : steps) {
        // Size and transparency must be in place before update(), which is what brings them into
        // the recorded parameters together with the image.
        engine.set_fx_size(s.fx);
        m.set_transparency(s.transparency);
        vnt::frame_data frame;
        frame.add_full_img(s.image);
        m.update(frame);
        // Parameters are read by position: 1 is the orientation, 2 the scale with the I420 mark,
        // and 3 the layout with the alpha.
        EXPECT_EQ(value("cam", 3), s.layout) << s.what;
        EXPECT_EQ(value("cam", 1), s.orientation) << s.what;
        EXPECT_EQ(value("cam", 2), s.scale) << s.what;
    }
}

TEST_F(builtin_materials, the_conversion_matrix_is_the_last_yuv_images_and_rgb_keeps_it) {
    vnt::assets::camera_material m("cam", &engine, false);
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(matrix("cam"), identity);
    const auto video =
        as_array(vnt::yuv_image_t::get_yuv_to_rgb_matrix(vnt::color_std::bt601, vnt::color_range::video));
    // The order is the point of the test. The first RGB frame leaves the identity from
    // construction, the YUV frame sets its matrix, and the second RGB frame must not put the
    // identity back.
    const std::vector<std::pair<full_image_t, std::array<float, 16>>> frames = {
        {rgb(format(4, 4), vnt::interfaces::pixel_format::rgba), identity},
        {yuv(format(4, 4), vnt::yuv_format::nv12, vnt::color_range::video), video},
        {rgb(format(4, 4), vnt::interfaces::pixel_format::bgr), video},
    };
    for (const auto& [image, expected] : frames) {
        vnt::frame_data frame;
        frame.add_full_img(image);
        m.update(frame);
        EXPECT_EQ(matrix("cam"), expected);
    }
}

TEST_F(builtin_materials, a_frame_without_an_image_or_with_a_bad_one_keeps_the_parameters) {
    vnt::assets::camera_material m("cam", &engine, false);
    vnt::frame_data first;
    // A turn by 270 degrees and BGR give values unlike those a material starts with, so keeping
    // them can be told apart from falling back to the defaults.
    first.add_full_img(rgb(format(480, 640, camera_orientation::deg_270), vnt::interfaces::pixel_format::bgr));
    m.update(first);
    const std::vector<vec4> before = {value("cam", 1), value("cam", 2), value("cam", 3)};
    ASSERT_EQ(before[0], (vec4{0, 1, 1, 0}));

    // A frame without a camera image is no error: the update returns without throwing and changes
    // nothing.
    m.update(vnt::frame_data());
    vnt::frame_data bad_format;
    // The bad image is also turned by 90 degrees. If the orientation were written before the
    // format was checked, it would change from {0, 1, 1, 0} to {0, -1, -1, 0} and the comparison
    // at the end would fail.
    bad_format.add_full_img(rgb(format(640, 480, camera_orientation::deg_90), vnt::interfaces::pixel_format(5)));
    vnt::test::expect_engine_error<std::runtime_error>([&] { m.update(bad_format); }, "Unexpected pixel format");
    vnt::frame_data bad_orientation;
    // The quarter turns are numbered 0 to 3, so 4 is the first value outside the table. The image
    // is otherwise a valid NV12 one, which leaves the orientation as the reason for the error.
    bad_orientation.add_full_img(yuv(format(640, 480, camera_orientation(4)), vnt::yuv_format::nv12));
    vnt::test::expect_engine_error<std::runtime_error>([&] { m.update(bad_orientation); },
                                                       "Unexpected camera orientation");
    EXPECT_EQ((std::vector<vec4>{value("cam", 1), value("cam", 2), value("cam", 3)}), before);
}

TEST_F(builtin_materials, the_orientation_table_flips_y_turns_and_then_mirrors_x) {
    // The second row is the first one mirrored, and mirroring negates the first two values: {0,
    // -1, -1, 0} at 90 degrees becomes {0, 1, -1, 0}. Mirroring before the turn would negate other
    // values in the quarter-turned entries.
    const vec4 table[8] = {{1, 0, 0, -1},  {0, -1, -1, 0}, {-1, 0, 0, 1}, {0, 1, 1, 0},
                           {-1, 0, 0, -1}, {0, 1, -1, 0},  {1, 0, 0, 1},  {0, -1, 1, 0}};
    for (int i = 0; i < 8; ++i) {
        const auto& m = vnt::assets::camera_material::orientation_matrix(i % 4, i >= 4);
        EXPECT_EQ((vec4{m[0], m[1], m[2], m[3]}), table[i]) << i;
    }
}

TEST_F(builtin_materials, each_built_in_material_starts_with_its_parameters_state_and_sources) {
    using vnt::interfaces::blending_mode;
    using vnt::interfaces::state;
    // What to build and what to find afterwards. An empty parameter list means that the parameters
    // are not compared, not that the material has none.
    struct row {
        std::function<std::shared_ptr<vnt::assets::material>()> build;
        state expected;
        std::vector<std::pair<std::string, vec4>> parameters;
        const char* fragment_marker;
    };
    const state drawn(blending_mode::OFF, false, false, true, true, false);
    const std::vector<row> rows = {
        {[&] { return vnt::assets::build_camera_material("$builtin$materials/camera", "x", &engine); },
         drawn,
         {{"vnt_conversion_matrix", {1, 0, 0, 0}},
          {"vnt_camera_orientation", {1, 0, 0, 1}},
          {"vnt_camera_scale_i420", {1, 0, 0, 0}},
          {"vnt_rgba_camera", {1, 0, 0, 0}}},
         "uniform sampler2D tex_rgb;"},
        {[&] { return std::make_shared<vnt::assets::camera_material>("cc_camera_material", &engine, true); },
         drawn,
         {},
         "uniform sampler2D tex_bg_mask;"},
        {[&] { return vnt::assets::build_copy_pixels_material("$builtin$materials/copy_pixels", "", &engine); },
         vnt::assets::material("plain", &engine, "", "", "", "", {}).get_state(),
         {},
         "uniform sampler2D tex_src;"},
        {[&] { return vnt::assets::build_retouch_material("$builtin$materials/retouch", "", &engine); },
         drawn,
         {{"teeth_whitening", {1.0f, 0, 0, 1}},
          {"eyes_whitening", {0.5f, 0, 0, 1}},
          {"skin_soft", {0.7f, 0, 0, 1}},
          {"teeth_sharpen", {0.2f, 0, 0, 1}},
          {"eyes_sharpen", {0.3f, 0, 0, 1}},
          {"psi", {0.1f, 0, 0, 1}}},
         "uniform sampler2D tex_camera;"},
    };
    for (const auto& r : rows) {
        // The builder runs here and not when the table is made, so the last shader the engine
        // recorded is the one of this material.
        const auto m = r.build();
        SCOPED_TRACE(m->get_name());
        const auto& s = m->get_state();
        // The two enumerations are compared as int and the flags as one array, so that a mismatch
        // prints readable values.
        EXPECT_EQ(int(s.blending), int(r.expected.blending));
        EXPECT_EQ((std::array<bool, 5>{s.zwrite, s.ztest, s.color_write, s.back_faces, s.coverage}),
                  (std::array<bool, 5>{r.expected.zwrite, r.expected.ztest, r.expected.color_write,
                                       r.expected.back_faces, r.expected.coverage}));
        EXPECT_TRUE(m->get_samplers().empty());
        const auto& shader = engine.shaders().back();
        EXPECT_EQ(shader.desc.name, m->get_name());
        EXPECT_EQ(shader.desc.sources[0].second, "") << "no paths for built-in shaders";
        // The second source is the fragment shader's text. Finding a sampler declaration in it
        // shows that the right shader was read for the material, and with the mask material that
        // its variant was chosen.
        EXPECT_NE(shader.desc.sources[1].first.find(r.fragment_marker), std::string::npos);
        if (r.parameters.empty()) continue;
        const auto& list = engine.find_list(m->get_name());
        // Stops on a different count, since the loop below indexes the recorded list with the
        // expected one. The order matters too, because the values are looked up by position.
        ASSERT_EQ(list.scalars.size(), r.parameters.size());
        for (std::size_t i = 0; i < r.parameters.size(); ++i) {
            EXPECT_EQ(list.scalars[i].name, r.parameters[i].first);
            EXPECT_EQ(value(m->get_name(), i), r.parameters[i].second) << r.parameters[i].first;
        }
    }
}

TEST_F(builtin_materials, a_missing_shader_source_fails_the_construction) {
    // The old manager is destroyed before the new one is made, so two do not exist at the same
    // time. The new one has neither a scheme handler nor a base URL, so no shader source can be
    // found.
    resources.reset();
    resources = std::make_unique<vnt::resource_manager>();
    EXPECT_THROW(vnt::assets::camera_material("cam", &engine, false), std::exception);
    EXPECT_THROW(vnt::assets::retouch_material("r", &engine), std::exception);
    // The failure has to come before anything reaches the engine, so that a failed construction
    // leaves no shader behind.
    EXPECT_TRUE(engine.shaders().empty());
}

} // namespace
