// The camera composer's render commands on the recording device: the passes each mode encodes,
// as the mode changes under an encoder that exists and for encoders made in a mode, and an encoder
// whose creation failed being made on the next call.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render_testing.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/images/camera_composer.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using namespace vnt;
using test::render_scene;
using strings = std::vector<std::string>;

// Compares the commands an encoder emits for one frame with those the composer's state calls for.
// Both sides become short texts, B with a pass number for a begin and D with material and drawable
// for a draw, so a mismatch prints as a readable sequence. The order of the passes is part of the
// check.
class camera_composer_commands : public test::render_gl_test {
protected:
    // The composer's commands of one frame, as text.
    static strings commands(render_scene& s, render_commands_encoder& encoder) {
        std::vector<::fxr::render_command> out;
        encoder.encode_commands(*s.scene, out);
        return test::command_texts(out);
    }
    static std::string begin(render_scene& s, const std::shared_ptr<assets::render_target>& target) {
        // The pass number is looked up from the target, so the tests fix no numbers of their own.
        return "B" + std::to_string(s.pass_of(target));
    }
    static std::string draw(render_scene& s, const assets::material& material,
                            const std::shared_ptr<assets::mesh>& mesh) {
        // This has to equal the output of test::command_texts character for character, including
        // the constant ending.
        return "D" + std::to_string(material.get_render_handle()) + ":" + std::to_string(s.drawable_of(mesh, 0)) +
               "#0x0";
    }
    // The camera pass (without the background mask in mode 0, where the mask is empty), then the
    // blur passes of the radius (downscale levels 0 to r - 1, upscale levels 4 - r to 3) or the
    // background pass.
    static strings expected(render_scene& s, const assets::camera_composer& c, uint32_t blur_radius, bool background) {
        // The mode is read from the composer at this moment, so call this after the change under
        // test. The unmasked material is right for mode 0 only while no camera frame has selected
        // a layout variant.
        const auto& camera = c.get_mode() == 0 ? c.get_unmasked_camera_material() : c.get_camera_material();
        strings out{begin(s, c.get_camera_target()), draw(s, *camera, c.get_mesh())};
        const auto& blur = c.get_blur();
        // Radius 2, for example, gives the camera pass, downscale levels 0 and 1, then upscale
        // levels 2 and 3: five passes, ten texts.
        for (uint32_t i = 0; i < blur_radius; ++i)
            out.insert(out.end(), {begin(s, blur.get_downscale_targets()[i]),
                                   draw(s, *blur.get_downscale_materials()[i], blur.get_mesh())});
        // The subtraction is unsigned, so the radius has to stay within 0 to 4; a larger one would
        // wrap around. Any radius from 1 to 4 ends at level 3.
        for (uint32_t j = 4 - blur_radius; blur_radius != 0 && j < 4; ++j)
            out.insert(out.end(), {begin(s, blur.get_upscale_targets()[j]),
                                   draw(s, *blur.get_upscale_materials()[j], blur.get_mesh())});
        if (background)
            out.insert(out.end(),
                       {begin(s, c.get_background_target()), draw(s, *c.get_background_material(), c.get_mesh())});
        return out;
    }
};

TEST_F(camera_composer_commands, each_mode_encodes_its_passes_as_the_mode_changes) {
    render_scene s({32, 16}, {32, 16}, true);
    auto composer = std::make_shared<assets::camera_composer>("camera", s.engine, nullptr);
    auto& c = *composer;
    // The encoder is fetched once and used for all steps, so its passes have to follow the mode
    // without a new encoder or another build.
    auto* encoder = c.get_commands_encoder(&s.engine->get_assets_builder().get_resources_manager());
    s.engine->build(*s.scene);

    struct step {
        const char* call;
        std::function<void()> run;
        int mode;
        uint32_t blur_radius;
        bool background;
    };
    // The rows build on each other, so their order matters. Radius 2 survives the switch to the
    // background and returns with the next blur, and turning blur on replaces both background and
    // transparency. Radius 0 ends in mode 0, although blur was enabled and a transparency factor
    // was set before it.
    const std::vector<step> steps = {
        {"new", [] {}, 0, 0, false},
        {"blur", [&] { c.enable_blur(true); }, 2, 4, false},
        {"blur radius 2", [&] { c.set_blur_radius(2); }, 2, 2, false},
        {"colour background", [&] { c.set_background_color(1, 0, 0, 1); }, 3, 0, true},
        {"blur from the background", [&] { c.enable_blur(true); }, 2, 2, false},
        {"no blur", [&] { c.enable_blur(false); }, 0, 0, false},
        {"transparency 0.5", [&] { c.set_transparency_factor(0.5f); }, 1, 0, false},
        {"blur from transparency", [&] { c.enable_blur(true); }, 2, 2, false},
        {"blur radius 0", [&] { c.set_blur_radius(0); }, 0, 0, false},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.call);
        st.run();
        // The mode needs its own check because expected() takes it from the composer and would
        // follow a wrong one.
        EXPECT_EQ(c.get_mode(), st.mode);
        EXPECT_EQ(commands(s, *encoder), expected(s, c, st.blur_radius, st.background));
    }
}

// Mode 0 draws the camera with the program of the frame's layout, one program per layout; the
// masked modes keep the general program.
TEST_F(camera_composer_commands, mode_0_draws_the_variant_of_the_frames_camera_layout) {
    render_scene s({32, 16}, {32, 16}, true);
    auto composer = std::make_shared<assets::camera_composer>("camera", s.engine, nullptr);
    auto& c = *composer;
    auto* encoder = c.get_commands_encoder(&s.engine->get_assets_builder().get_resources_manager());
    s.engine->build(*s.scene);

    // The buffer sizes below follow from 16x8 = 128 pixels: 128 bytes of luma, 64 for interleaved
    // chroma or 32 for each separate plane, 384 for three bytes per pixel and 512 for four.
    const vnt::image_format format(16, 8, vnt::camera_orientation::deg_0, false, 0, std::nullopt);
    auto bytes = [](std::size_t n) {
        // The array form of the deleter is required, as a shared_ptr to a single element type
        // would otherwise call plain delete on memory from new[]. The trailing parentheses zero
        // the bytes.
        return std::shared_ptr<unsigned char>(new unsigned char[n](), std::default_delete<unsigned char[]>());
    };
    const vnt::yuv_format_t i420{vnt::color_range::full, vnt::color_std::bt601, vnt::yuv_format::i420};
    struct layout_case {
        const char* name;
        vnt::full_image_t image;
        const char* variant;
    };
    // Six layouts map to five programs: bgr and bgra share one, since their colour channels come
    // in the same order.
    const std::vector<layout_case> cases = {
        {"nv12", vnt::full_image_t(vnt::yuv_image_t(bytes(128), bytes(64), format)), "camera_camera_material_nv12_0"},
        {"i420", vnt::full_image_t(vnt::yuv_image_t(bytes(128), bytes(32), bytes(32), format, i420)),
         "camera_camera_material_i420_0"},
        {"rgba", vnt::full_image_t(vnt::bpc8_image_t(bytes(512), interfaces::pixel_format::rgba, format)),
         "camera_camera_material_rgb"},
        {"bgr", vnt::full_image_t(vnt::bpc8_image_t(bytes(384), interfaces::pixel_format::bgr, format)),
         "camera_camera_material_bgr"},
        {"bgra", vnt::full_image_t(vnt::bpc8_image_t(bytes(512), interfaces::pixel_format::bgra, format)),
         "camera_camera_material_bgr"},
        {"argb", vnt::full_image_t(vnt::bpc8_image_t(bytes(512), interfaces::pixel_format::argb, format)),
         "camera_camera_material_argb"},
    };
    // One composer goes through all layouts, so each frame also has to replace the variant chosen
    // for the one before.
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        vnt::frame_data frame;
        frame.add_full_img(t.image);
        // The variant is chosen here from the frame's image, so the update has to come before the
        // variant is read and the commands are encoded.
        c.update(frame);
        const auto& variant = c.get_camera_variant();
        EXPECT_EQ(variant->get_name(), t.variant);
        // A different handle shows that the variant is a material of its own, not the unmasked one
        // under another name. This is also why the next check spells out its commands instead of
        // calling expected().
        EXPECT_NE(variant->get_render_handle(), c.get_unmasked_camera_material()->get_render_handle());
        EXPECT_EQ(commands(s, *encoder), (strings{begin(s, c.get_camera_target()), draw(s, *variant, c.get_mesh())}));
    }
    // This moves the composer to mode 1 while the last frame, argb, is still current; the draw
    // must return to the general camera material.
    c.set_transparency_factor(0.5f);
    EXPECT_EQ(commands(s, *encoder), expected(s, c, 0, false));
}

TEST_F(camera_composer_commands, an_encoder_made_in_a_mode_starts_with_its_passes) {
    struct row {
        const char* mode;
        std::function<void(assets::camera_composer&)> setup;
        uint32_t blur_radius;
        bool background;
    };
    // Blur is enabled without setting a radius, so the first row also fixes the default of 4.
    const row rows[] = {
        {"blur", [](assets::camera_composer& c) { c.enable_blur(true); }, 4, false},
        {"colour background", [](assets::camera_composer& c) { c.set_background_color(0, 1, 0, 1); }, 0, true},
        {"transparency", [](assets::camera_composer& c) { c.set_transparency_factor(0.25f); }, 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        // A fresh scene and composer for each row keep one mode's settings from reaching the next.
        render_scene s({32, 16}, {32, 16}, true);
        auto composer = std::make_shared<assets::camera_composer>("camera", s.engine, nullptr);
        // The mode is set before the encoder exists, the reverse of the step test above, so the
        // passes must come from the state found at creation and not from a later change.
        r.setup(*composer);
        auto* encoder = composer->get_commands_encoder(&s.engine->get_assets_builder().get_resources_manager());
        s.engine->build(*s.scene);
        EXPECT_EQ(commands(s, *encoder), expected(s, *composer, r.blur_radius, r.background));
    }
}

// A resources manager that does not hold the composer's mesh and passes (another engine's) fails
// the creation with its engine error and keeps nothing; the next call with the composer's own
// manager makes the encoder, and later calls keep it.
TEST_F(camera_composer_commands, a_failed_encoder_creation_is_tried_again_on_the_next_call) {
    render_scene s({32, 16}, {32, 16}, true);
    render_scene other({32, 16}, {32, 16}, true);
    auto composer = std::make_shared<assets::camera_composer>("camera", s.engine, nullptr);
    auto* manager = &s.engine->get_assets_builder().get_resources_manager();
    auto* foreign = &other.engine->get_assets_builder().get_resources_manager();
    // The search gives npos when the text is absent, so this demands both the exception type and
    // the message about the mesh.
    EXPECT_NE(test::quiet_exception_text<std::logic_error>([&] {
                  composer->get_commands_encoder(foreign);
              }).find("cannot find mesh."),
              std::string::npos);
    auto* encoder = composer->get_commands_encoder(manager);
    ASSERT_NE(encoder, nullptr);
    // The foreign manager made the creation fail above; getting the same pointer back shows that
    // an existing encoder is returned without needing the manager's contents.
    EXPECT_EQ(composer->get_commands_encoder(foreign), encoder);
    s.engine->build(*s.scene);
    // A full mode 0 frame shows that the failed attempt left nothing behind that disturbs the
    // encoder made after it.
    EXPECT_EQ(commands(s, *encoder), expected(s, *composer, 0, false));
}

} // namespace
