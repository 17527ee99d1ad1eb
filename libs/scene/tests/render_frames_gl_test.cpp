// Whole frames of the scene's render engine on llvmpipe: entities placed with vnt_MVP presented into
// the host's framebuffer (cropped to its aspect ratio) and read back top row first, and a scene of
// two tasks with a dozen entities and a morphing layer whose warp field shifts the frame.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "render_testing.hpp"
#include "vnt/test/host_framebuffer.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/utils/gl/gl.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using test::host_framebuffer;
using test::render_scene;
using rgba = std::array<int, 4>;

class render_frames : public test::render_gl_test {};

void set_matrix(render_scene& s, const char* list, uint32_t index, const std::array<float, 16>& m) {
    s.engine->set_parameter(s.scene->get_params_list_handler(list), index, m.data());
}

constexpr std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Places every entity with an identity model-view and projection.
void place_all(render_scene& s) {
    set_matrix(s, "vnt_GLOBAL_", 2, identity);
    for (int32_t id = 0; id < s.scene->get_entity_element_count(); ++id)
        set_matrix(s, "vnt_MV_", uint32_t(id), identity);
}

rgba pixel(const std::vector<uint8_t>& top_down, int width, int x, int row) {
    const uint8_t* p = top_down.data() + (std::size_t(row) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A red quad over the bottom-left quarter of clip space: the 32 x 16 frame shows it at x < 16 in its
// lower rows; the 16 x 16 host surface shows the frame's middle 16 columns; the read-back buffer has
// its first row at the top.
TEST_F(render_frames, a_quad_placed_with_mvp_reaches_the_host_cropped_and_the_buffer_top_down) {
    render_scene s({32, 16}, {16, 16}, false);
    auto layer = s.make_layer("l");
    auto red = s.make_material("red", {1, 0, 0, 1});
    s.make_drawn("quad", s.make_quad("quad", {"all"}, -1, -1, 0, 0), {{"all", red}}, layer);
    s.list->add_task(layer, s.make_target("screen"), std::nullopt);
    s.scene->build_render_resources(nullptr);
    place_all(s);

    host_framebuffer host(16, 16);
    host.clear(0, 0, 1, 1);
    host.bind();
    s.scene->draw();
    EXPECT_EQ(host.at(2, 2), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(host.at(2, 12), (rgba{0, 0, 0, 255}));
    EXPECT_EQ(host.at(12, 2), (rgba{0, 0, 0, 255}));
    GLint vertex_array = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    EXPECT_EQ(vertex_array, 0);

    std::vector<uint8_t> buffer(32 * 16 * 4);
    EXPECT_EQ(s.engine->draw_to_buffer(*s.scene, buffer.data()), api::pixel_format::rgba);
    EXPECT_EQ(pixel(buffer, 32, 2, 13), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(buffer, 32, 2, 2), (rgba{0, 0, 0, 255}));
    EXPECT_EQ(pixel(buffer, 32, 20, 13), (rgba{0, 0, 0, 255}));

    data_t read;
    EXPECT_EQ(s.engine->read_pixels(read), api::pixel_format::rgba);
    ASSERT_EQ(read.size, buffer.size());
    EXPECT_EQ(std::vector<uint8_t>(read.data.get(), read.data.get() + read.size), buffer);

    host_framebuffer other(16, 16);
    other.clear(0, 0, 1, 1);
    other.bind();
    s.engine->blit_to_current_framebuffer(16, 16);
    EXPECT_EQ(other.at(2, 2), (rgba{255, 0, 0, 255}));
}

// Two tasks on one target: a dozen coloured quads, then a morphing layer whose beauty morph writes
// a constant warp field. A zero field leaves the frame as drawn; an offset of a quarter of the width shifts
// it left by 16 of its 64 columns (the border column repeats past the edge).
TEST_F(render_frames, a_morphing_layer_shifts_the_frame_by_its_warp_field) {
    const auto draw = [](float offset) {
        render_scene s({64, 32}, {64, 32}, false);
        auto back = s.make_layer("back");
        auto front = s.make_layer("front");
        auto target = s.make_target("screen");
        std::shared_ptr<assets::material> colors[] = {
            s.make_material("c0", {1, 0, 0, 1}), s.make_material("c1", {0, 1, 0, 1}),
            s.make_material("c2", {0, 0, 1, 1}), s.make_material("c3", {1, 1, 0, 1})};
        for (int i = 0; i < 12; ++i) {
            const float x0 = -1.f + float(i % 6) / 3.f, y0 = i < 6 ? -1.f : 0.f;
            auto quad = s.make_quad("quad " + std::to_string(i), {"all"}, x0, y0, x0 + 1.f / 3.f, y0 + 1.f);
            s.make_drawn("entity " + std::to_string(i), quad, {{"all", colors[i % 4]}}, back);
        }
        // A beauty warp quad over the whole frame whose unmorphed corners lie `offset` frame widths to
        // the right of the morphed ones.
        auto morph = std::make_shared<assets::morphing>("shift", api::morphing_type::BEAUTY, nullptr, s.engine);
        auto warp = engine_asset<assets::mesh>(s.assets->create_static_mesh("warp mesh"));
        vertex_layout layout;
        layout.add(attribute_type::float32, 3u, "attrib_original");
        layout.add(attribute_type::float32, 3u, "attrib_morph");
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        std::vector<std::array<float, 6>> vertices;
        for (const auto& c : corners) vertices.push_back({c[0] + 2.f * offset, c[1], 0.f, c[0], c[1], 0.f});
        index_data indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
        indices.add_sub_geometry(0, 6);
        warp->upload_geometry({vertex_data(std::move(layout), vertices), std::move(indices), {"beauty"}, "warp mesh"});
        morph->set_warp_mesh(warp);
        auto morphing = s.make_drawn("morphing", nullptr, {}, front);
        auto component = api::face_morphing::create(api::morphing_type::BEAUTY);
        component->set_morphing(morph);
        morphing->add_component(component->as_component());
        s.list->add_task(back, target, std::nullopt);
        s.list->add_task(front, target, std::nullopt);
        s.scene->build_render_resources(nullptr);
        place_all(s);
        std::vector<uint8_t> buffer(64 * 32 * 4);
        s.engine->draw_to_buffer(*s.scene, buffer.data());
        return buffer;
    };
    const auto still = draw(0.f);
    const auto shifted = draw(0.25f);
    int worst = 0, coloured = 0;
    for (int row = 0; row < 32; ++row) {
        for (int x = 0; x < 64; ++x) {
            const rgba drawn = pixel(still, 64, x, row);
            if (drawn != rgba{0, 0, 0, 255}) ++coloured;
            const rgba moved = pixel(shifted, 64, x, row);
            const rgba source = pixel(still, 64, std::min(x + 16, 63), row);
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(moved[c] - source[c]));
        }
    }
    EXPECT_EQ(coloured, 64 * 32) << "the dozen quads cover the frame";
    EXPECT_LE(worst, 2);
    EXPECT_EQ(pixel(still, 64, 2, 30), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(shifted, 64, 2, 30), (rgba{0, 255, 0, 255})); // column 18: the second quad
}

} // namespace
} // namespace vnt
