// The static-position pass on llvmpipe: the asset manager's pass, built for a morph over the
// synthetic disc of the head-model counts and drawn at the start of the first frame, leaves in its
// RGBA16F texture each face point's rest position by texture coordinate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "render_testing.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using test::render_scene;

class static_pos : public test::render_gl_test {};

// The frame shows the texture over the whole frame, each position as 0.5 + p / 64.
constexpr const char* show_vertex = "layout(location = 0) in vec2 attrib_pos;\n"
                                    "out vec2 v_uv;\n"
                                    "void main() { v_uv = attrib_pos * 0.5 + 0.5; "
                                    "gl_Position = vec4(attrib_pos, 0.0, 1.0); }\n";
constexpr const char* show_fragment = "uniform sampler2D s_static_pos;\n"
                                      "in vec2 v_uv;\n"
                                      "layout(location = 0) out vec4 frag_color;\n"
                                      "void main() {\n"
                                      "    vec4 p = texture(s_static_pos, v_uv);\n"
                                      "    frag_color = vec4(0.5 + p.rgb / 64.0, p.a);\n"
                                      "}\n";

TEST_F(static_pos, the_texture_holds_the_rest_position_of_every_face_point_by_texture_coordinate) {
    test::install_synthetic_head();
    render_scene s({64, 64}, {64, 64}, false);
    auto layer = s.make_layer("l");
    s.list->add_task(layer, s.make_target("screen"), std::nullopt);
    auto morph = engine_asset<assets::morphing>(s.assets->create_morph("jaw", api::morphing_type::MESH));
    const auto texture = s.assets->get_static_pos_texture();
    EXPECT_EQ(morph->get_material()->get_image("vnt_STATICPOS"), texture);

    auto show = std::make_shared<assets::material>("show", s.engine, show_vertex, show_fragment, "", "",
                                                   std::vector<std::string>{});
    show->set_state(render_scene::drawing_state());
    show->add_image("s_static_pos", texture);
    s.materials.push_back(show);
    s.make_drawn("show", s.make_quad("screen quad", {"all"}), {{"all", show}}, layer);
    s.scene->build_render_resources(nullptr);

    // Disc vertex (i, j) rests at (i - 17, j - 17, i / 2) with texture coordinate (i, j) / 34, so the
    // face point at (u, v) rests at (34 u - 17, 34 v - 17, 17 u). The buffer's first row is the top.
    // The second frame samples the texture without drawing it again.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint8_t> frame(64 * 64 * 4);
        s.engine->draw_to_buffer(*s.scene, frame.data());
        int worst = 0;
        for (int row = 0; row < 64; ++row)
            for (int column = 0; column < 64; ++column) {
                const float u = (float(column) + 0.5f) / 64.f, v = 1.f - (float(row) + 0.5f) / 64.f;
                const std::array<float, 3> rest{34.f * u - 17.f, 34.f * v - 17.f, 17.f * u};
                const uint8_t* p = frame.data() + (std::size_t(row) * 64 + std::size_t(column)) * 4;
                for (std::size_t c = 0; c < 3; ++c) {
                    const int expected = int(std::lround((0.5f + rest[c] / 64.f) * 255.f));
                    worst = std::max(worst, std::abs(int(p[c]) - expected));
                }
                EXPECT_EQ(p[3], 255);
            }
        EXPECT_LE(worst, 2) << "frame " << pass;
    }
}

} // namespace
} // namespace vnt
