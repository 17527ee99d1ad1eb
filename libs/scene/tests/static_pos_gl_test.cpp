// The static-position pass on llvmpipe: the asset manager's pass, built for a morph over the
// synthetic disc of the head-model counts and drawn at the start of the first frame, leaves in its
// RGBA16F texture each face point's rest position by texture coordinate; the rest positions the mesh
// morphs' streams work out on the CPU instead are the ones that texture gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "render_testing.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/tables.hpp"
#include "vnt/head_model/topology.hpp"
#include "vnt/renderer_common/internal/static_pos.hpp"
#include "vnt/scene/internal/assets/meshes/generator_tables.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/face_deformation_stream.hpp"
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

// Installs the head-model tables stored as `files` (in the order of the head model's table list).
void install_head(const std::vector<std::vector<uint8_t>>& files) {
    load_face_mesh_topology(files[0], files[1], files[2]);
    set_morph_tables(morph_tables_from_files({files.begin() + head_model_data::topology_table_count, files.end()}));
}

// The frame reads the texture at a texture coordinate of 16-bit values made from each sample's number
// (two pixels a sample, 128 samples a row) and writes each position's x, y (first pixel) and z (second)
// as v = 0.5 + p / 256 in two bytes: floor(255 v) / 255 and the fraction left.
constexpr int samples_per_row = 128, sample_rows = 128;
constexpr const char* read_fragment = "uniform sampler2D s_static_pos;\n"
                                      "in vec2 v_uv;\n"
                                      "layout(location = 0) out vec4 frag_color;\n"
                                      "highp uint mixed(highp uint x) {\n"
                                      "    x ^= x >> 16; x *= 2146121005u; x ^= x >> 15; x *= 2221713035u;\n"
                                      "    return x ^ (x >> 16);\n"
                                      "}\n"
                                      "vec2 split(float p) { float v = 0.5 + p / 256.0;\n"
                                      "    return vec2(floor(v * 255.0) / 255.0, fract(v * 255.0)); }\n"
                                      "void main() {\n"
                                      "    highp uint column = uint(v_uv.x * 256.0), row = uint(v_uv.y * 128.0);\n"
                                      "    highp uint h = mixed(row * 128u + column / 2u);\n"
                                      "    vec2 uv = vec2(float(h & 65535u), float(h >> 16)) / 65535.0;\n"
                                      "    vec3 p = textureLod(s_static_pos, uv, 0.0).xyz;\n"
                                      "    frag_color = (column & 1u) == 0u ? vec4(split(p.x), split(p.y))\n"
                                      "                                : vec4(split(p.z), 0.0, 1.0);\n"
                                      "}\n";

uint32_t mixed(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    return x ^ (x >> 16);
}

// The rest positions a mesh morph's stream takes from the CPU (static_positions_at over the pass's
// mesh) are those the texture gives at the same texture coordinates, within the texture's 16-bit
// float rounding (half a step: 1/32 of a unit up to 64 units, 1/16 up to 128): on the synthetic
// disc with its rest positions bent (so that a read between texels tells where their centres lie)
// and on the head model's face mesh, whose texture coordinates fill the picture, its outline on the
// picture's edges. A read a fraction of a texel off, a texel's value from another triangle, the
// pass's skirt or clear left out, or the edges wrapped around instead of clamped would each differ by
// more at some of the samples.
TEST_F(static_pos, the_rest_positions_worked_out_on_the_cpu_are_those_the_texture_gives) {
    struct head {
        const char* name;
        std::vector<std::vector<uint8_t>> files;
    };
    std::vector<head> heads;
    {
        auto bent = test::make_synthetic_head();
        auto& rest = bent.tables.reference_vertices;
        for (std::size_t i = 0; i < rest.size(); i += 3)
            rest[i + 2] += 0.05f * (rest[i] * rest[i] + 2.f * rest[i + 1] * rest[i + 1]);
        heads.push_back({"bent disc", test::head_files(bent)});
    }
    if (test::engine_head_resources()) {
        head real{"head model", {}};
        for (const auto& t : head_model_data::tables)
            real.files.push_back(read_face_mesh_table(std::string(t.resource)));
        heads.push_back(std::move(real));
    } else {
        ADD_FAILURE() << "the head model's tables are not in the source tree's resources";
    }
    for (const auto& h : heads) {
        SCOPED_TRACE(h.name);
        install_head(h.files);
        render_scene s({2 * samples_per_row, sample_rows}, {2 * samples_per_row, sample_rows}, false);
        auto layer = s.make_layer("l");
        s.list->add_task(layer, s.make_target("screen"), std::nullopt);
        auto morph = engine_asset<assets::morphing>(s.assets->create_morph("jaw", api::morphing_type::MESH));
        auto read = std::make_shared<assets::material>("read", s.engine, show_vertex, read_fragment, "", "",
                                                       std::vector<std::string>{});
        read->set_state(render_scene::drawing_state());
        read->add_image("s_static_pos", s.assets->get_static_pos_texture());
        s.materials.push_back(read);
        s.make_drawn("read", s.make_quad("screen quad", {"all"}), {{"all", read}}, layer);
        s.scene->build_render_resources(nullptr);
        std::vector<uint8_t> frame(std::size_t(2 * samples_per_row) * sample_rows * 4);
        s.engine->draw_to_buffer(*s.scene, frame.data());

        // The same reads on the CPU, over the pass's mesh made from the installed tables.
        const auto installed = assets::get_installed_face_mesh();
        const auto record = installed.record();
        const auto [vertices, indices] = process_static_pos({record.positions, record.tex_coords, record.triangles});
        std::vector<float> positions, uvs;
        for (const auto& v : vertices) {
            positions.insert(positions.end(), v.position.begin(), v.position.end());
            uvs.insert(uvs.end(), v.uv.begin(), v.uv.end());
        }
        const std::vector<uint32_t> triangles(indices.begin(), indices.end());
        std::vector<uint16_t> reads;
        for (uint32_t k = 0; k < uint32_t(samples_per_row * sample_rows); ++k) {
            const uint32_t code = mixed(k);
            reads.push_back(uint16_t(code & 0xFFFFu));
            reads.push_back(uint16_t(code >> 16));
        }
        const std::vector<float> expected = static_positions_at(positions, uvs, triangles, reads);
        ASSERT_EQ(expected.size(), 3 * reads.size() / 2);

        const auto value = [&](int x, int y, int c) {
            // The buffer's first row is the top.
            const uint8_t* p =
                frame.data() + (std::size_t(sample_rows - 1 - y) * 2 * samples_per_row + std::size_t(x)) * 4;
            const float v = (float(p[c]) + float(p[c + 1]) / 255.f) / 255.f;
            return (v - 0.5f) * 256.f;
        };
        // Each value within the two bytes' own step of the CPU's but where llvmpipe's own float
        // arithmetic before its cut to a 16-bit float lands on the other side of a step.
        int near = 0, beyond = 0;
        float worst = 0.f;
        for (int y = 0; y < sample_rows; ++y)
            for (int column = 0; column < samples_per_row; ++column) {
                const std::size_t k = std::size_t(y) * samples_per_row + std::size_t(column);
                const std::array<float, 3> read{value(2 * column, y, 0), value(2 * column, y, 2),
                                                value(2 * column + 1, y, 0)};
                for (std::size_t c = 0; c < 3; ++c) {
                    const float e = expected[3 * k + c];
                    const float step = std::ldexp(1.f, std::ilogb(std::max(std::abs(e), 0x1p-14f)) - 10);
                    const float off = std::abs(read[c] - e);
                    near += off > 0.005f;
                    beyond += off > 2.f * step + 0.005f;
                    worst = std::max(worst, off);
                }
            }
        std::printf("%s: %d of %d values more than 0.005 off, the farthest %.4f\n", h.name, near,
                    3 * samples_per_row * sample_rows, worst);
        EXPECT_LE(near, samples_per_row * sample_rows * 3 / 50);
        EXPECT_EQ(beyond, 0) << "the farthest " << worst;
    }
    // The other tests of the process find the plain disc.
    install_head(test::head_files(test::make_synthetic_head()));
}

} // namespace
} // namespace vnt
