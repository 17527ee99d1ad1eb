// The camera composer over the recording render engine: its mode after each script call (the
// texture it shows and the camera alpha), the background choices by extension, the blur radius,
// the colour bytes, which camera planes a frame updates, the re-binding of the materials that
// sample it, and video backgrounds from generated files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture_files.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/images/camera_composer.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/video_player/testing/media_writer.hpp"
#include "vnt/video_player/video_player.hpp"

namespace {

using vnt::assets::camera_composer;

// The composer under test holds plain pointers to the engine and the player, so both are declared
// before it and outlive it. The tests drive it through its script calls, then read the mode and
// textures from the composer and the uploads, bindings and material values from the recording
// engine. The helpers ask for their texture ids at the moment of the call, so they give the state
// after a step and not the state when a table was built.
class camera_composer_test : public ::testing::Test {
protected:
    vnt::test::temp_dir folder;
    vnt::video_player player;
    std::unique_ptr<vnt::resource_manager> resources = std::make_unique<vnt::resource_manager>();
    vnt::test::recording_render_engine engine{{64, 48}, {64, 48}};
    std::shared_ptr<camera_composer> composer;

    void SetUp() override {
        resources->add_url_scheme_handler("file");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        // A null pointer must not reach the std::string concatenation below. The assertion leaves
        // SetUp early, googletest then skips the test body, and TearDown still works because
        // resetting an empty composer does nothing.
        ASSERT_NE(source, nullptr);
        resources->add_base_url(std::string("file://") + source + "/resources");
        // The temporary folder is a second base, so the relative names that the tests pass, such
        // as a.JPG and clip.MP4, can refer to files written during the test.
        resources->add_base_url("file://" + folder.path().string());
        const auto jpeg = vnt::test::jpeg_file(4, 2, 3);
        // The upper-case extension is deliberate, since the tests rely on extensions matching in
        // any case. Building the string from an iterator pair keeps the zero bytes of the JPEG
        // data, which a C string would cut off.
        folder.write("a.JPG", std::string(jpeg.begin(), jpeg.end()));
        player.stop();
        composer = std::make_shared<camera_composer>("cc", &engine, &player);
    }
    void TearDown() override { composer.reset(); }

public:
    // The three texture helpers are public and share one signature so that the step tables can
    // hold them as pointers to members. A test body belongs to a class derived from this fixture,
    // and C++ does not let it form such a pointer to a protected member through the base class
    // name.
    uint64_t camera() const { return composer->get_camera_attachment()->get_texture_id(); }
    uint64_t blurred() const { return composer->get_blur().get_output_texture(); }
    uint64_t background() const { return composer->get_background_attachment()->get_texture_id(); }
    // The image the background material shows behind the person.
    std::string background_source() const {
        // Before a background is chosen this gives the material's own placeholder, and "none" only
        // if nothing is held under that sampler.
        const auto image = composer->get_background_material()->get_image("s_bg_texture");
        return image ? image->get_name() : "none";
    }
};

// The trailing parentheses zero the bytes. The array deleter is needed because shared_ptr<unsigned
// char> would otherwise release the array with plain delete.
std::shared_ptr<unsigned char> plane(std::size_t n) {
    return std::shared_ptr<unsigned char>(new unsigned char[n](), std::default_delete<unsigned char[]>());
}

vnt::frame_data frame_of(vnt::full_image_t image) {
    vnt::frame_data frame;
    frame.add_full_img(std::move(image));
    return frame;
}

// The steps form one sequence: each starts from the mode the previous one left, so moving or
// removing a row changes what later rows prove. "blur off in mode 3", for example, only means
// something because the colour step came just before.
TEST_F(camera_composer_test, each_call_leads_to_its_mode_texture_and_camera_alpha) {
    struct step {
        const char* call;
        std::function<void()> run;
        int mode;
        uint64_t (camera_composer_test::*texture)() const;
        // In mode 1 the camera alpha is one minus the factor, so 0.25 gives 0.75. A factor of 1 is
        // the exception: it leads to mode 0 with alpha 1, not to an invisible camera. These values
        // are exact in binary, which allows the comparison with EXPECT_EQ.
        float alpha;
    };
    auto& c = *composer;
    const std::vector<step> steps = {
        {"new", [] {}, 0, &camera_composer_test::camera, 1.f},
        {"transparency 0.5", [&] { c.set_transparency_factor(0.5f); }, 1, &camera_composer_test::camera, 0.5f},
        {"transparency 1 from mode 1", [&] { c.set_transparency_factor(1.f); }, 0, &camera_composer_test::camera, 1.f},
        {"transparency 1 in mode 0 keeps the camera opaque", [&] { c.set_transparency_factor(1.f); }, 0,
         &camera_composer_test::camera, 1.f},
        {"blur on", [&] { c.enable_blur(true); }, 2, &camera_composer_test::blurred, 1.f},
        {"radius 0 while blurring", [&] { c.set_blur_radius(0); }, 0, &camera_composer_test::camera, 1.f},
        {"transparency 0.25", [&] { c.set_transparency_factor(0.25f); }, 1, &camera_composer_test::camera, 0.75f},
        {"blur on from mode 1", [&] { c.enable_blur(true); }, 2, &camera_composer_test::blurred, 1.f},
        {"blur off", [&] { c.enable_blur(false); }, 0, &camera_composer_test::camera, 1.f},
        {"blur off in mode 0", [&] { c.enable_blur(false); }, 0, &camera_composer_test::camera, 1.f},
        {"colour", [&] { c.set_background_color(1, 0, 0, 1); }, 3, &camera_composer_test::background, 1.f},
        {"blur off in mode 3", [&] { c.enable_blur(false); }, 3, &camera_composer_test::background, 1.f},
        {"radius 0 in mode 3", [&] { c.set_blur_radius(0); }, 3, &camera_composer_test::background, 1.f},
        {"transparency 0.5 in mode 3", [&] { c.set_transparency_factor(0.5f); }, 3, &camera_composer_test::background,
         1.f},
        {"picture a.JPG", [&] { c.set_background_image("a.JPG", false, false); }, 3, &camera_composer_test::background,
         1.f},
        {"empty path", [&] { c.set_background_image("", true, true); }, 0, &camera_composer_test::camera, 1.f},
        {"blur on again", [&] { c.enable_blur(true); }, 2, &camera_composer_test::blurred, 1.f},
        {"video a.gif fails at once", [&] { c.set_background_image("a.gif", true, false); }, 0,
         &camera_composer_test::camera, 1.f},
    };
    for (const auto& s : steps) {
        s.run();
        EXPECT_EQ(c.get_mode(), s.mode) << s.call;
        EXPECT_EQ(c.get_texture_id(), (this->*s.texture)()) << s.call;
        EXPECT_EQ(c.get_camera_material()->get_alpha(), s.alpha) << s.call;
        // This holds even for the a.gif step: a load that fails at once must not leave the
        // composer waiting for an outcome.
        EXPECT_FALSE(c.is_video_pending()) << s.call;
    }
    // The last radius set in the table was 0, in mode 3. There it is clamped instead of switching
    // the effect off, as it does in mode 2, and blurring again later left the value alone.
    EXPECT_EQ(c.get_blur().get_radius(), 1u) << "radius 0 outside blurring clamps to 1";
    c.set_blur_radius(7);
    // The accepted range is 1 to 4, so 7 is held to 4 and -3 below is raised to 1.
    EXPECT_EQ(c.get_blur().get_radius(), 4u);
    c.set_blur_radius(-3);
    EXPECT_EQ(c.get_blur().get_radius(), 1u);
    // The failed video keeps its name as the current one, although the composer has gone back to
    // the camera.
    EXPECT_EQ(c.get_background_video()->get_current_video(), "a.gif");
}

// The rows run on one composer. The a.JPG rows put it in mode 3 first, so the following a.TXT and
// empty path rows show a real return to mode 0 and not a mode that was there already.
TEST_F(camera_composer_test, background_files_are_chosen_by_extension_in_any_case) {
    struct row {
        std::string path;
        // An empty text means that the call must not throw, "any" accepts any exception whatever
        // its message, and other text is the message expected from a std::runtime_error.
        const char* error; // empty: none
        int mode;
        const char* shown;
    };
    const std::vector<row> rows = {
        {"a.JPG", "", 3, "cc_vbg_texture"}, {"a.TXT", "Unknown type of background image", 0, "cc_vbg_texture"},
        {"a.JPG", "", 3, "cc_vbg_texture"}, {"", "", 0, "cc_vbg_texture"},
        {"a.gif", "", 0, "cc_vbg_texture"}, {"missing.png", "any", 0, "cc_vbg_texture"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        // The conversion to std::string compares characters; comparing the two pointers would
        // compare addresses. This case must come before the next one, which would take "any" for a
        // message.
        if (std::string(r.error) == "any") {
            vnt::test::capture_stderr quiet;
            EXPECT_ANY_THROW(composer->set_background_image(r.path, false, false));
        } else if (*r.error) {
            vnt::test::expect_engine_error<std::runtime_error>(
                [&] { composer->set_background_image(r.path, false, false); }, r.error);
        } else {
            composer->set_background_image(r.path, false, false);
        }
        // The mode and the image are checked after throwing calls too, because a refused file must
        // leave the composer in a defined state: mode 0, with the still image bound to the
        // material.
        EXPECT_EQ(composer->get_mode(), r.mode);
        EXPECT_EQ(background_source(), r.shown);
    }
    EXPECT_EQ(composer->get_background_image()->get_name(), "cc_vbg_texture");
    // The picture's size reached the background material.
    composer->set_background_image("a.JPG", false, false);
    // The first two numbers of this material value are the picture's width and height, here 4 and
    // 2 as generated in SetUp.
    const auto& size = engine.value("cc_vbg_material", 0);
    EXPECT_EQ(size[0], 4.f);
    EXPECT_EQ(size[1], 2.f);
}

TEST_F(camera_composer_test, descriptors_that_fail_return_to_the_camera_and_rethrow) {
    int fds[2];
    // A pipe is an open descriptor that holds no picture or video. Nothing is written to it and
    // its write end stays open, so code that did a blocking read on it before refusing it would
    // hang the test.
    ASSERT_EQ(::pipe(fds), 0);
    // The colour puts the composer in mode 3, so that the 0 expected after the failure is a
    // change. It is set again before the video call because the first failure has already led back
    // to mode 0.
    composer->set_background_color(0, 1, 0, 1);
    {
        vnt::test::capture_stderr quiet;
        EXPECT_ANY_THROW(composer->set_background_image_by_fd(fds[0]));
    }
    EXPECT_EQ(composer->get_mode(), 0);
    composer->set_background_color(0, 1, 0, 1);
    {
        vnt::test::capture_stderr quiet;
        EXPECT_ANY_THROW(composer->set_background_video_by_fd(fds[0], true, true));
    }
    EXPECT_EQ(composer->get_mode(), 0);
    EXPECT_FALSE(composer->is_video_pending());
    ::close(fds[0]);
    ::close(fds[1]);
}

// A video that opens is known at once: the composer plays it as asked and shows it in mode 3 with
// its size; one that fails leaves the camera alone, and the video is not shown.
TEST_F(camera_composer_test, a_video_background_by_path_applies_once_its_outcome_is_known) {
    vnt::test::video_spec spec;
    spec.width = 32;
    spec.height = 16;
    vnt::test::write_video(folder.path() / "clip.MP4", spec);
    const auto video = std::static_pointer_cast<vnt::assets::video>(composer->get_background_video());
    composer->set_background_color(0, 0, 1, 1);
    {
        vnt::test::log_recording quiet(vnt::severity_level::error);
        // A video that cannot be opened does not throw here, unlike the missing.png of the
        // extension test. The caller sees the failure only through the mode going from 3 to 0.
        composer->set_background_image("missing.mp4", true, true);
    }
    EXPECT_EQ(composer->get_mode(), 0);
    EXPECT_EQ(background_source(), "cc_vbg_texture");

    composer->set_background_image("clip.MP4", true, true);
    EXPECT_EQ(composer->get_mode(), 3);
    EXPECT_FALSE(composer->is_video_pending());
    EXPECT_EQ(composer->get_texture_id(), background());
    EXPECT_EQ(background_source(), "cc_vbg_video");
    const auto& size = engine.value("cc_vbg_material", 0);
    EXPECT_EQ(size[0], 32.f);
    EXPECT_EQ(size[1], 16.f);
    EXPECT_TRUE(video->is_playing());
    EXPECT_TRUE(video->is_looped());

    // The same file again with both flags off: the mode stays 3, but playing and looping must
    // follow the new call and not keep the state of the earlier one.
    composer->set_background_image("clip.MP4", false, false);
    EXPECT_EQ(composer->get_mode(), 3);
    EXPECT_FALSE(video->is_playing());
    EXPECT_FALSE(video->is_looped());
}

TEST_F(camera_composer_test, a_stale_video_failure_leaves_a_background_chosen_meanwhile) {
    composer->set_background_image("a.gif", false, false); // load 1, failed at once
    composer->set_background_color(0, 0, 1, 1);
    // The failure notice names its load by number. Load 1 is this composer's first video, and the
    // colour was chosen after it, so the late notice must not take the composer out of mode 3.
    composer->on_video_failed(1);
    EXPECT_EQ(composer->get_mode(), 3);
}

TEST_F(camera_composer_test, the_colour_background_is_one_texel_of_rounded_bytes) {
    struct row {
        float r, g, b, a;
        std::vector<unsigned char> bytes;
    };
    // The expected bytes agree with scaling by 255, adding a half and dropping the fraction. 0.5
    // gives 128. 2 gives 510, whose low byte is 254. -1 gives -254.5, cut to -254, whose low byte
    // is 2. 1e30 held to 2147483520, the largest float below 2^31, ends in 128, and NaN gives 0.
    const std::vector<row> rows = {
        {1, 0, 0, 1, {255, 0, 0, 255}},
        {0.5f, 0.5f, 0.5f, 0.5f, {128, 128, 128, 128}},
        {2, -1, 1e30f, std::nanf(""), {254, 2, 128, 0}}, // low 8 bits, held in range first
    };
    // The id is read once, before the loop, so the comparison below also proves that a new colour
    // goes into the existing texture and does not create another.
    const uint64_t texture =
        std::static_pointer_cast<vnt::assets::image>(composer->get_background_image())->get_texture_id();
    for (const auto& r : rows) {
        composer->set_background_color(r.r, r.g, r.b, r.a);
        const auto& upload = engine.texture_uploads().back();
        EXPECT_EQ(upload.texture, texture);
        EXPECT_EQ(upload.width, 1u);
        EXPECT_EQ(upload.height, 1u);
        EXPECT_EQ(upload.bytes, r.bytes);
    }
    // The last row uploaded an alpha byte of 0, yet this stays 1: the colour's alpha travels in
    // the texel, apart from the transparency kept in the material value.
    EXPECT_EQ(engine.value("cc_vbg_material", 0)[3], 1.f) << "transparency 1";
    EXPECT_EQ(background_source(), "cc_vbg_texture");
}

TEST_F(camera_composer_test, a_frame_updates_only_the_planes_of_its_layout) {
    const auto textures = composer->get_camera_textures();
    // Turns the uploads recorded since index `from` into texture names, in upload order. Uploads
    // to textures other than the camera's are left out, so the rows compare camera planes alone.
    const auto sent = [&](std::size_t from) {
        std::vector<std::string> names;
        for (std::size_t i = from; i < engine.texture_uploads().size(); ++i)
            for (const auto& t : textures)
                if (t->get_texture_id() == engine.texture_uploads()[i].texture) names.push_back(t->get_name());
        return names;
    };
    // The plane sizes in the table follow from 8 x 4 pixels: 32 bytes of luma, 4 x 2 = 8 for each
    // separate chroma plane, 16 for the interleaved one, and 8 x 4 x 4 = 128 for RGBA.
    const vnt::image_format f(8, 4, vnt::camera_orientation::deg_0, false, 0, std::nullopt);
    const struct {
        const char* what;
        vnt::full_image_t image;
        std::vector<std::string> planes;
    } rows[] = {
        {"I420",
         vnt::full_image_t(vnt::yuv_image_t(plane(32), plane(8), plane(8), f,
                                            {vnt::color_range::full, vnt::color_std::bt601, vnt::yuv_format::i420})),
         {"cc_y_texture", "cc_u_texture", "cc_v_texture"}},
        {"NV12", vnt::full_image_t(vnt::yuv_image_t(plane(32), plane(16), f)), {"cc_y_texture", "cc_uv_texture"}},
        {"RGBA",
         vnt::full_image_t(vnt::bpc8_image_t(plane(128), vnt::interfaces::pixel_format::rgba, f)),
         {"cc_rgba_texture"}},
    };
    for (const auto& r : rows) {
        const std::size_t before = engine.texture_uploads().size();
        auto frame = frame_of(r.image);
        composer->update(frame);
        auto names = sent(before);
        EXPECT_EQ(names, r.planes) << r.what;
    }
    const std::size_t before = engine.texture_uploads().size();
    vnt::frame_data none;
    composer->update(none);
    EXPECT_EQ(engine.texture_uploads().size(), before) << "no image, nothing sent";
}

TEST_F(camera_composer_test, a_material_sampling_the_composer_follows_its_mode) {
    auto user = std::make_shared<vnt::assets::material>("user", &engine, "v", "f", "", "", std::vector<std::string>{});
    // Another image goes in first so that the composer is the material's second one. The bindings
    // expected below therefore carry slot 1, and a re-binding that always used slot 0 would be
    // noticed.
    user->add_image("s_other", composer->get_background_image());
    user->add_image("s_camera", composer);
    // The material's shader is the last one the engine recorded, which is why back() finds it; a
    // shader created later in this test would break that. The bindings only matter here as a
    // growing log, so `seen` marks where a step begins.
    const auto bound = [&] { return engine.shaders().back().bindings; };
    std::size_t seen = bound().size();
    const struct {
        std::function<void()> run;
        uint64_t (camera_composer_test::*texture)() const;
    } steps[] = {
        {[&] { composer->enable_blur(true); }, &camera_composer_test::blurred},
        {[&] { composer->set_background_color(1, 1, 1, 1); }, &camera_composer_test::background},
        {[&] { composer->set_background_image("", false, false); }, &camera_composer_test::camera},
    };
    for (const auto& s : steps) {
        s.run();
        ASSERT_GT(bound().size(), seen);
        EXPECT_EQ(bound().back(), (std::pair<uint32_t, uint64_t>{1, (this->*s.texture)()}));
        seen = bound().size();
    }
    composer->set_background_image("", false, false);
    EXPECT_EQ(bound().size(), seen) << "the same mode binds nothing";
}

// The effect's parameter table has one entry per name: the composer's two camera materials declare
// the camera parameters once between them, and the unmasked one writes the same parameters.
TEST_F(camera_composer_test, the_camera_parameters_are_declared_once) {
    std::vector<std::string> names;
    for (const auto& material : {composer->get_camera_material(), composer->get_unmasked_camera_material()})
        for (const auto& parameter : material->get_parameters()) names.push_back(parameter->get_name());
    // Sorting removes the dependence on declaration order but keeps duplicates, so a parameter
    // declared by both materials would still appear twice and fail the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"vnt_camera_orientation", "vnt_camera_scale_i420",
                                               "vnt_conversion_matrix", "vnt_rgba_camera"}));
}

TEST_F(camera_composer_test, construction_names_binds_and_describes_its_assets) {
    EXPECT_EQ(composer->get_camera_material()->get_samplers(),
              (std::vector<std::string>{"tex_y", "tex_u", "tex_v", "tex_uv", "tex_rgb", "tex_bg_mask"}));
    EXPECT_EQ(composer->get_camera_material()->get_name(), "cc_camera_material");
    EXPECT_EQ(composer->get_background_mask()->get_name(), "cc_bg_mask");
    EXPECT_EQ(composer->get_camera_target()->get_name(), "cc_camera_RT");
    EXPECT_EQ(composer->get_background_target()->get_name(), "cc_vbg_RT");
    EXPECT_EQ(background_source(), "cc_vbg_material_bg_tex") << "the material's own placeholder";
    // The background material and the blur below both read the camera attachment, so both work on
    // the camera picture as the composer has drawn it.
    EXPECT_EQ(composer->get_background_material()->get_image("s_src_texture"), composer->get_camera_attachment());
    EXPECT_EQ(composer->get_blur().get_source_texture(), composer->get_camera_attachment());
    // The cast converts to the interface type first, so that the two pointers can be compared as
    // the same object seen through the same base.
    EXPECT_EQ(composer->as_camera_composer().get(), static_cast<vnt::interfaces::camera_composer*>(composer.get()));
    vnt::test::expect_engine_error<std::runtime_error>([&] { composer->as_neuro_beautification_processed_texture(); },
                                                       "bad procedural texture cast");
}

} // namespace
