// The video texture in the scene's render engine on llvmpipe, sampled by a material over the whole
// target: frames taken before the build are not shown, the first update after it shows the frame
// taken last, and a looped clip stepped one frame period per update shows every frame once, in
// order, each pass's last frame before the rewind. The player's thread is stopped; the test decodes
// and steps the tracks' clock itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render_testing.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/scene/internal/assets/images/video.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/video_player/testing/media_writer.hpp"
#include "vnt/video_player/testing/stepped_clock.hpp"
#include "vnt/video_player/video_player.hpp"

namespace vnt {
namespace {

using test::render_scene;

constexpr const char* show_vertex = "layout(location = 0) in vec2 attrib_pos;\n"
                                    "out vec2 v_uv;\n"
                                    "void main() { v_uv = attrib_pos * 0.5 + 0.5; "
                                    "gl_Position = vec4(attrib_pos, 0.0, 1.0); }\n";
constexpr const char* show_fragment = "uniform sampler2D s_video;\n"
                                      "in vec2 v_uv;\n"
                                      "layout(location = 0) out vec4 frag_color;\n"
                                      "void main() { frag_color = vec4(texture(s_video, v_uv).rgb, 1.0); }\n";

struct recording_listener : interfaces::video_loading_result_listener {
    void on_video_loaded(bool success) override { results.push_back(success); }
    std::vector<bool> results;
};

class video_gl : public test::render_gl_test {
protected:
    void SetUp() override {
        render_gl_test::SetUp();
        resources().add_base_url("file://" + folder.path().string() + "/");
        player.stop();
    }

    test::stepped_clock clock;
    test::temp_dir folder;
    video_player player;
};

constexpr int frames = 10;
constexpr uint32_t side = 8;

TEST_F(video_gl, frames_show_after_the_build_once_each_in_order) {
    test::video_spec spec;
    spec.frames = frames;
    spec.fps = 30;
    test::write_video(folder.path() / "clip.mp4", spec);

    render_scene s({side, side}, {side, side}, false);
    auto layer = s.make_layer("l");
    s.list->add_task(layer, s.make_target("screen"), std::nullopt);
    auto clip = std::make_shared<assets::video>("clip", s.engine);
    clip->set_video_player(&player);
    auto show = std::make_shared<assets::material>("show", s.engine, show_vertex, show_fragment, "", "",
                                                   std::vector<std::string>{});
    show->set_state(render_scene::drawing_state());
    show->add_image("s_video", clip);
    s.materials.push_back(show);
    s.make_drawn("show", s.make_quad("screen quad", {"all"}), {{"all", show}}, layer);

    auto listener = std::make_shared<recording_listener>();
    clip->load("clip.mp4", listener);
    clip->set_looped(true);
    clip->play();
    frame_data frame;
    const auto step = [&](int64_t us) {
        for (int i = 0; i < 4; ++i) player.decode_step(0, false);
        clock.advance(us);
        clip->update(frame);
    };
    // The frame index the target shows, read at its centre.
    const auto shown = [&] {
        std::vector<uint8_t> pixels(side * side * 4);
        s.engine->draw_to_buffer(*s.scene, pixels.data());
        const uint8_t* p = pixels.data() + ((side / 2) * side + side / 2) * 4;
        return test::frame_index_of(p[0], p[1], p[2], frames);
    };

    step(0);
    EXPECT_EQ(listener->results, std::vector<bool>{true});
    EXPECT_EQ(clip->get_width(), 64);
    EXPECT_FALSE(clip->has_frame()) << "taken, not shown before the build";

    s.scene->build_render_resources(nullptr);
    clip->update(frame);
    EXPECT_TRUE(clip->has_frame());
    std::vector<int> seen = {shown()};
    // 33,334 us per update: one 30 fps period, rounded up so that every frame is due on its update.
    for (int k = 1; k < 2 * frames + 1; ++k) {
        step(33'334);
        seen.push_back(shown());
    }
    std::vector<int> expected;
    for (int k = 0; k < 2 * frames + 1; ++k) expected.push_back(k % frames);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace vnt
