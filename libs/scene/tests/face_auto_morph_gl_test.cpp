// The auto-morph passes of a face on llvmpipe: the face mesh (the synthetic disc of the head-model
// counts) drawn at its texture coordinates into both passes, each texel holding the face point's
// deformation away from its rest position: in model units in the RGBA16F regular pass, as
// 0.5 + deformation / 128 in the RGBA8 fisheye pass, which mesh morphs read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "render_testing.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using test::render_scene;

class face_auto_morph : public test::render_gl_test {};

// The disc as a face mesh: rest positions, texture coordinates and region colours in the static
// stream, the tracked positions in the dynamic one.
mesh_data face_geometry(const test::synthetic_head& head) {
    vertex_data vertices;
    const std::size_t count = head.positions.size() / 3;
    vertices.static_layout.add(attribute_type::float32, 3u, "attrib_pos_static");
    vertices.static_layout.add(attribute_type::uint16_norm, 2u, "attrib_uv", true);
    vertices.static_layout.add(attribute_type::uint8, 4u, "attrib_red_mask", true);
    vertices.dynamic_layout.add(attribute_type::float32, 3u, "attrib_pos");
    vertices.static_bytes.resize(count * 20);
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t* v = vertices.static_bytes.data() + 20 * i;
        std::memcpy(v, &head.positions[3 * i], 12);
        std::memcpy(v + 12, &head.tex_coords[2 * i], 4);
        std::memcpy(v + 16, &head.region_colors[4 * i], 4);
    }
    vertices.vertex_count = uint32_t(count);
    index_data indices(std::vector<uint16_t>(head.triangles.begin(), head.triangles.end()));
    indices.add_sub_geometry(0, uint32_t(head.triangles.size()));
    return {std::move(vertices), std::move(indices), {"retouch"}, "disc"};
}

// The deformation the test gives the face point at rest position p.
std::array<float, 3> deformation(float x, float y) { return {x / 4.f, -y / 8.f, 2.f}; }

// The frame shows the fisheye texture in its left half and the regular one, encoded the same way,
// in its right half, each over the whole texture.
constexpr const char* show_vertex = "layout(location = 0) in vec2 attrib_pos;\n"
                                    "out vec2 v_uv;\n"
                                    "void main() { v_uv = attrib_pos * 0.5 + 0.5; "
                                    "gl_Position = vec4(attrib_pos, 0.0, 1.0); }\n";
constexpr const char* show_fragment =
    "uniform sampler2D s_fisheye;\n"
    "uniform sampler2D s_regular;\n"
    "in vec2 v_uv;\n"
    "layout(location = 0) out vec4 frag_color;\n"
    "void main() {\n"
    "    if (v_uv.x < 0.5) frag_color = texture(s_fisheye, vec2(2.0 * v_uv.x, v_uv.y));\n"
    "    else frag_color = vec4(0.5 + texture(s_regular, vec2(2.0 * v_uv.x - 1.0, v_uv.y)).rgb / 128.0, 1.0);\n"
    "}\n";

TEST_F(face_auto_morph, both_passes_hold_the_deformation_of_every_face_point_by_texture_coordinate) {
    const auto head = test::make_synthetic_head();
    render_scene s({128, 64}, {128, 64}, false);
    auto layer = s.make_layer("l");
    s.list->add_task(layer, s.make_target("screen"), std::nullopt);

    auto face = engine_asset<assets::face>(s.assets->create_face("face"));
    auto mesh = engine_asset<assets::mesh>(s.assets->create_static_mesh("disc"));
    mesh->upload_geometry(face_geometry(head));
    face->set_face_mesh(mesh);
    auto tracked = std::static_pointer_cast<entity>(s.scene->create_entity("tracked"));
    s.scene->get_root_entity()->add_child(tracked);
    auto tracker = api::face_tracker::create();
    tracker->set_face(face);
    tracked->add_component(tracker->as_component());

    auto show = std::make_shared<assets::material>("show", s.engine, show_vertex, show_fragment, "", "",
                                                   std::vector<std::string>{});
    show->set_state(render_scene::drawing_state());
    show->add_image("s_fisheye", face->get_auto_morph(2).attachment);
    show->add_image("s_regular", face->get_auto_morph(1).attachment);
    s.materials.push_back(show);
    s.make_drawn("show", s.make_quad("screen quad", {"all"}), {{"all", show}}, layer);
    s.scene->build_render_resources(nullptr);

    std::vector<float> tracked_positions(head.positions);
    for (std::size_t i = 0; i < tracked_positions.size(); i += 3) {
        const auto d = deformation(head.positions[i], head.positions[i + 1]);
        for (std::size_t c = 0; c < 3; ++c) tracked_positions[i + c] += d[c];
    }
    mesh->update_vertices(data_t::create_non_owning(reinterpret_cast<unsigned char*>(tracked_positions.data()),
                                                    tracked_positions.size() * sizeof(float)));
    std::vector<uint8_t> frame(128 * 64 * 4);
    s.engine->draw_to_buffer(*s.scene, frame.data());

    // Disc vertex (i, j) rests at (i - 17, j - 17, i / 2) with texture coordinate (i, j) / 34, so the
    // face point at (u, v) rests at x = 34 u - 17, y = 34 v - 17. The buffer's first row is the top.
    int worst = 0;
    for (int row = 0; row < 64; ++row) {
        for (int column = 0; column < 128; ++column) {
            const float u = (float(column % 64) + 0.5f) / 64.f, v = 1.f - (float(row) + 0.5f) / 64.f;
            const auto d = deformation(34.f * u - 17.f, 34.f * v - 17.f);
            const uint8_t* p = frame.data() + (std::size_t(row) * 128 + std::size_t(column)) * 4;
            for (int c = 0; c < 3; ++c) {
                const int expected = int(std::lround((0.5f + d[std::size_t(c)] / 128.f) * 255.f));
                worst = std::max(worst, std::abs(int(p[c]) - expected));
            }
            EXPECT_EQ(p[3], 255);
        }
    }
    EXPECT_LE(worst, 2);
    // Left column of the fisheye half: x deformation -17 / 4 units, just under mid-grey.
    EXPECT_NEAR(frame[(32 * 128) * 4], (0.5 - 4.25 / 128) * 255, 2.5);
}

} // namespace
} // namespace vnt
