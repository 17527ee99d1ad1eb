// A mesh morph on llvmpipe, from the face's auto-morph pass to the morphed frame: the warp mesh
// moves the face points it covers by its weight times their sculpted displacement away from where
// the tracked face has them (rest position from the static-position texture, which the morph's own
// static-position pass draws from the disc, plus the deformation the fisheye pass stored), and the
// frame under it follows. Several mesh morphs of one face are drawn by one draw, with the frame of
// one draw each.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "render_testing.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using test::render_scene;

class mesh_morph : public test::render_gl_test {};

template <typename T>
void append(std::vector<uint8_t>& bytes, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// The synthetic disc's rest position of the face point at (u, v).
std::array<float, 3> rest(float u, float v) { return {34.f * u - 17.f, 34.f * v - 17.f, 17.f * u}; }

// The ramp, red rising with x and green with y, and the synthetic disc face tracked 2 units right of
// its rest position, with sculpts of the disc face in the skinned-mesh layout, each
// a square of face points (u0, v0, u1, v1) moved by (dx, dy) units, one morph entity each, in one
// morphing layer over the ramp.
struct sculpted_scene {
    struct sculpt {
        std::array<float, 4> square;
        float dx, dy, weight;
    };
    // With `faces` above 1, each face has its own copy of the sculpts, face f drawn 0.5 of the frame
    // further right than face f - 1 (face 0 at the left edge) and at half the size.
    // With `tracked` false no face has positions yet.
    explicit sculpted_scene(const std::vector<sculpt>& sculpts, int faces = 1, bool tracked = true)
        : s({64, 64}, {64, 64}, false) {
        test::install_synthetic_head();
        head = test::make_synthetic_head();
        auto back = s.make_layer("back");
        front = s.make_layer("front");
        auto target = s.make_target("screen");
        auto ramp = std::make_shared<assets::material>(
            "ramp", s.engine,
            "layout(location = 0) in vec2 attrib_pos;\nvoid main() { gl_Position = vec4(attrib_pos, 0.5, 1.0); }\n",
            "layout(location = 0) out vec4 frag_color;\n"
            "void main() { frag_color = vec4(gl_FragCoord.x / 64.0, gl_FragCoord.y / 64.0, 0.0, 1.0); }\n",
            "", "", std::vector<std::string>{});
        ramp->set_state(render_scene::drawing_state());
        s.materials.push_back(ramp);
        s.make_drawn("ramp", s.make_quad("ramp quad", {"all"}), {{"all", ramp}}, back);
        for (int f = 0; f < faces; ++f) {
            const std::string suffix = f == 0 ? "" : std::to_string(f);
            auto face = engine_asset<assets::face>(s.assets->create_face("face" + suffix));
            auto face_mesh = engine_asset<assets::mesh>(s.assets->create_static_mesh("disc" + suffix));
            vertex_data v;
            const std::size_t count = head.positions.size() / 3;
            for (std::size_t i = 0; i < count; ++i) {
                for (int c = 0; c < 3; ++c) append(v.static_bytes, head.positions[3 * i + std::size_t(c)]);
                append(v.static_bytes, head.tex_coords[2 * i]);
                append(v.static_bytes, head.tex_coords[2 * i + 1]);
                for (int c = 0; c < 4; ++c) append(v.static_bytes, head.region_colors[4 * i + std::size_t(c)]);
            }
            v.static_layout.add(attribute_type::float32, 3u, "attrib_pos_static");
            v.static_layout.add(attribute_type::uint16_norm, 2u, "attrib_uv", true);
            v.static_layout.add(attribute_type::uint8, 4u, "attrib_red_mask", true);
            v.dynamic_layout.add(attribute_type::float32, 3u, "attrib_pos");
            v.vertex_count = uint32_t(count);
            index_data indices(head.triangles);
            indices.add_sub_geometry(0, uint32_t(head.triangles.size()));
            face_mesh->upload_geometry({std::move(v), std::move(indices), {"retouch"}, "disc" + suffix});
            face->set_face_mesh(face_mesh);
            auto tracked = std::static_pointer_cast<entity>(s.scene->create_entity("tracked" + suffix));
            s.scene->get_root_entity()->add_child(tracked);
            auto tracker = api::face_tracker::create();
            tracker->set_face(face);
            tracked->add_component(tracker->as_component());
            for (std::size_t k = 0; k < sculpts.size(); ++k) {
                const auto& [square, dx, dy, weight] = sculpts[k];
                const std::string name = "sculpt" + suffix + (f == 0 ? "" : "_") + std::to_string(k);
                auto morph = engine_asset<assets::morphing>(s.assets->create_morph(name, api::morphing_type::MESH));
                auto warp = engine_asset<assets::mesh>(s.assets->create_static_mesh(name + "_mesh"));
                vertex_data w;
                const float corners[4][2] = {
                    {square[0], square[1]}, {square[2], square[1]}, {square[2], square[3]}, {square[0], square[3]}};
                for (const auto& uv : corners) {
                    const auto p = rest(uv[0], uv[1]);
                    for (float c : {p[0] + dx, p[1] + dy, p[2]}) append(w.static_bytes, c);
                    append(w.static_bytes, uint32_t(0)); // normal: no offset from the face point
                    append(w.static_bytes, uint32_t(0)); // tangent
                    append(w.static_bytes, uint16_t(std::lround(uv[0] * 65535.f)));
                    append(w.static_bytes, uint16_t(std::lround(uv[1] * 65535.f)));
                    append(w.static_bytes, uint32_t(0)); // bones
                    append(w.static_bytes, uint32_t(0)); // weights
                }
                w.static_layout = skinned_mesh_layout();
                w.vertex_count = 4;
                // The square's two triangles first use its corners in another order than theirs (2,
                // 0, 1, 3): a group's mesh holds its members' vertices in the order their triangles
                // use them.
                index_data square_indices(std::vector<uint16_t>{2, 0, 1, 2, 3, 0});
                square_indices.add_sub_geometry(0, 6);
                warp->upload_geometry({std::move(w), std::move(square_indices), {"sculpt"}, name});
                morph->set_warp_mesh(warp);
                auto entity = std::static_pointer_cast<vnt::entity>(s.scene->create_entity(name));
                tracked->add_child(entity);
                auto component = api::face_morphing::create(api::morphing_type::MESH);
                component->set_morphing(morph);
                component->set_weight(weight);
                entity->add_component(component->as_component());
                entity->add_into_layer(front);
                morphs.push_back(entity);
                face_of.push_back(f);
            }
            face_meshes.push_back(face_mesh);
            fisheye.push_back(face->get_auto_morph(2).render_target);
            trackers.push_back(tracked);
        }
        s.list->add_task(back, target, std::nullopt);
        s.list->add_task(front, target, std::nullopt);
        s.scene->build_render_resources(nullptr);
        for (int f = 0; f < faces && tracked; ++f)
            track(f, [](float, float) { return std::array<float, 3>{2.f, 0.f, 0.f}; });
        scale = faces == 1 ? 1.f / 17.f : 1.f / 34.f;
    }
    // Face f tracked with each point moved from its rest position (x, y) by `move(x, y)`.
    template <typename Move>
    void track(int f, Move move) {
        std::vector<float> positions(head.positions);
        for (std::size_t i = 0; i < positions.size(); i += 3) {
            const auto d = move(positions[i], positions[i + 1]);
            for (std::size_t c = 0; c < 3; ++c) positions[i + c] += d[c];
        }
        face_meshes[std::size_t(f)]->update_vertices(
            data_t::create_non_owning(reinterpret_cast<unsigned char*>(positions.data()), positions.size() * 4));
    }
    // The frame, and how many draws the morphs' warp field took.
    std::pair<std::vector<uint8_t>, int> draw() {
        const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        s.engine->set_parameter(s.scene->get_params_list_handler("vnt_GLOBAL_"), 2, identity.data());
        for (int32_t id = 0; id < s.scene->get_entity_element_count(); ++id) {
            const auto at =
                std::find_if(morphs.begin(), morphs.end(), [&](const auto& m) { return m->get_draw_id() == id; });
            const float x = morphs.size() == face_of.size() && at != morphs.end() && trackers.size() > 1
                                ? 0.5f * float(face_of[std::size_t(at - morphs.begin())]) - 0.25f
                                : 0.f;
            const std::array<float, 16> mv{scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, x, 0, 0, 1};
            s.engine->set_parameter(s.scene->get_params_list_handler("vnt_MV_"), uint32_t(id), mv.data());
        }
        std::vector<uint8_t> frame(64 * 64 * 4);
        s.engine->draw_to_buffer(*s.scene, frame.data());
        const auto& manager = s.engine->get_assets_builder().get_resources_manager();
        const uint32_t field = manager.get_pass(manager.get_morph(front->get_morph_handler()).draw_pass).fxr_pass_index;
        int draws = 0;
        bool in_field = false;
        for (const auto& c : s.engine->get_commands()) {
            if (c.kind_ == ::fxr::command_kind::begin_pass) in_field = c.target_ == field;
            if (in_field && c.kind_ == ::fxr::command_kind::draw) ++draws;
        }
        return {frame, draws};
    }
    // Whether the last frame drew face f's deformation picture.
    bool drew_picture(int f) const {
        const auto& manager = s.engine->get_assets_builder().get_resources_manager();
        const uint32_t pass = manager.get_pass(fisheye[std::size_t(f)]->get_render_handle()).fxr_pass_index;
        const auto& commands = s.engine->get_commands();
        return std::any_of(commands.begin(), commands.end(), [&](const auto& c) {
            return c.kind_ == ::fxr::command_kind::begin_pass && c.target_ == pass;
        });
    }

    render_scene s;
    std::shared_ptr<vnt::layer> front;
    std::vector<std::shared_ptr<vnt::entity>> morphs;
    // Declared after the scene: they go before its engine does.
    test::synthetic_head head;
    float scale = 1.f / 17.f;
    std::vector<std::shared_ptr<assets::mesh>> face_meshes;
    std::vector<std::shared_ptr<assets::render_target>> fisheye;
    std::vector<std::shared_ptr<vnt::entity>> trackers;
    std::vector<int> face_of; // by morph entity
};

// The sculpt: the face points of the middle square moved 4 units right, at half weight. The morph's
// rest positions come from the static-position pass it builds over the installed tables (the disc),
// drawn at the start of the first frame.
TEST_F(mesh_morph, the_frame_follows_the_weighted_sculpt_from_where_the_tracked_face_has_its_points) {
    sculpted_scene scene({{{0.25f, 0.25f, 0.75f, 0.75f}, 4.f, 0.f, 0.5f}});
    const std::vector<uint8_t> frame = scene.draw().first;
    const float scale = 1.f / 17.f;

    // Tracked, the middle square spans x = -6.5 .. 10.5 units; half the sculpt moves it 2 units more
    // (3.76 pixels), and the pixels there show the ramp from that far to their left. Outside it the
    // ramp is untouched.
    const auto red = [&](int x, int row) { return int(frame[(std::size_t(row) * 64 + std::size_t(x)) * 4]); };
    const float shift = 2.f * scale * 32.f;
    for (int x : {36, 40, 44}) EXPECT_NEAR(red(x, 32), (float(x) + 0.5f - shift) / 64.f * 255.f, 2.5f) << x;
    for (int x : {2, 6}) EXPECT_NEAR(red(x, 32), (float(x) + 0.5f) / 64.f * 255.f, 1.5f) << x;
    EXPECT_NEAR(red(40, 2), 40.5f / 64.f * 255.f, 1.5f);
}

// Three sculpts, two of them over the same face points (the nearer moved surface is kept there), the
// middle one's entity switched off: one draw gives the frame of the two draws, and with two of three
// switched off the one left is drawn on its own (its own draw shades fewer vertices).
TEST_F(mesh_morph, the_mesh_morphs_of_one_face_are_drawn_by_one_draw_with_the_frame_of_one_draw_each) {
    struct grouping {
        ~grouping() { morph_draw_commands_encoder::group_mesh_morphs(true); }
    } restore;
    sculpted_scene scene({{{0.25f, 0.25f, 0.75f, 0.75f}, 4.f, 0.f, 0.5f},
                          {{0.3f, 0.3f, 0.6f, 0.6f}, 0.f, 3.f, 1.f},
                          {{0.4f, 0.4f, 0.7f, 0.8f}, -2.f, 2.f, 0.8f}});
    scene.morphs[1]->set_active(false);
    morph_draw_commands_encoder::group_mesh_morphs(false);
    const auto [apart, apart_draws] = scene.draw();
    EXPECT_EQ(apart_draws, 2);
    morph_draw_commands_encoder::group_mesh_morphs(true);
    const auto [together, together_draws] = scene.draw();
    EXPECT_EQ(together_draws, 1);
    EXPECT_TRUE(together == apart) << "one draw gives another frame";
    const auto [ramp, ramp_draws] = [&] {
        for (const auto& m : scene.morphs) m->set_active(false);
        return scene.draw();
    }();
    EXPECT_EQ(ramp_draws, 0);
    EXPECT_FALSE(together == ramp) << "the sculpts move nothing";

    scene.morphs[2]->set_active(true);
    const auto [alone, alone_draws] = scene.draw();
    EXPECT_EQ(alone_draws, 1);
    morph_draw_commands_encoder::group_mesh_morphs(false);
    EXPECT_TRUE(scene.draw().first == alone);
}

// How many colour channels differ between two frames.
int differing_channels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int n = 0;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) n += k % 4 != 3 && a[k] != b[k];
    return n;
}

// A face's deformation that differs from point to point (so that a vertex reading another vertex's
// deformation moves its part of the field elsewhere): `phase` changes it from frame to frame.
std::array<float, 3> varied(float x, float y, float phase) {
    return {2.f + 1.5f * std::sin(0.3f * x + phase), 1.2f * std::cos(0.25f * y - phase), 0.4f * x * std::cos(phase)};
}

// The group draws read their face's deformation from the stream filled on the CPU and no longer
// draw the deformation picture; the frame is the one the mesh morphs' own draws give from the
// picture, frame after frame: the face moving (a stale stream keeps the last frame's field), two
// faces (one face's stream in the other's group), a face lost for a frame and found elsewhere.
TEST_F(mesh_morph, the_deformation_stream_gives_the_frame_of_the_deformation_picture) {
    struct streams {
        ~streams() { morph_draw_commands_encoder::stream_face_deformation(true); }
    } restore;
    const std::vector<sculpted_scene::sculpt> sculpts{{{0.2f, 0.2f, 0.8f, 0.8f}, 4.f, 0.f, 0.5f},
                                                      {{0.3f, 0.3f, 0.6f, 0.7f}, 0.f, 3.f, 1.f},
                                                      {{0.4f, 0.15f, 0.7f, 0.8f}, -2.f, 2.f, 0.8f}};
    struct step {
        const char* what;
        int faces;
        float phase[2];    // each face's deformation
        bool lost = false; // face 0 not tracked this frame
    };
    const step steps[] = {
        {"one face", 1, {0.f, 0.f}},
        {"the face moved", 1, {1.3f, 0.f}},
        {"moved again", 1, {2.9f, 0.f}},
        {"two faces", 2, {0.f, 2.f}},
        {"both moved", 2, {0.7f, 4.f}},
        {"face 0 lost", 2, {0.7f, 1.f}, true},
        {"face 0 found elsewhere", 2, {3.5f, 1.f}},
    };
    // The same scene built with the streams and without them (its group draws read the picture).
    std::optional<sculpted_scene> streaming, picturing;
    std::vector<uint8_t> last;
    for (const step& st : steps) {
        SCOPED_TRACE(st.what);
        if (!streaming || int(streaming->trackers.size()) != st.faces) {
            morph_draw_commands_encoder::stream_face_deformation(true);
            streaming.emplace(sculpts, st.faces);
            morph_draw_commands_encoder::stream_face_deformation(false);
            picturing.emplace(sculpts, st.faces);
            last.clear();
        }
        std::vector<uint8_t> frames[2];
        for (int route = 0; route < 2; ++route) {
            sculpted_scene& scene = route == 0 ? *streaming : *picturing;
            for (int f = 0; f < st.faces; ++f)
                scene.track(f, [&](float x, float y) { return varied(x, y, st.phase[f]); });
            scene.trackers[0]->set_active(!st.lost);
            const auto [frame, draws] = scene.draw();
            EXPECT_EQ(draws, st.lost ? 1 : st.faces) << route;
            for (int f = 0; f < st.faces; ++f)
                EXPECT_EQ(scene.drew_picture(f), route == 1 && !(f == 0 && st.lost)) << route << " " << f;
            frames[route] = frame;
        }
        // Where the stream's rounding of a texel differs from the picture's, the field moves by up to
        // a fraction of a pixel, which turns a few pixels at the steep edges of the sculpts.
        EXPECT_LE(differing_channels(frames[0], frames[1]), int(frames[0].size()) / 100);
        // The step changes the frame: a stream left from the step before would show.
        if (!last.empty()) {
            EXPECT_GT(differing_channels(last, frames[1]), int(frames[0].size()) / 100);
        }
        last = frames[1];
    }
    // A member of face 0 moved to the end of the layer after the build: the groups' meshes and streams
    // hold their members (their sculpts, their face points at rest) at their places of the build, so
    // the morphs of both faces (face 1's places moved up by one) are now drawn on their own, from the
    // pictures, as in the picture's route, with the same frame.
    {
        SCOPED_TRACE("a member moved");
        std::vector<uint8_t> frames[2];
        for (int route = 0; route < 2; ++route) {
            sculpted_scene& scene = route == 0 ? *streaming : *picturing;
            scene.morphs[0]->remove_from_layer(scene.front);
            scene.morphs[0]->add_into_layer(scene.front);
            frames[route] = scene.draw().first;
            EXPECT_TRUE(scene.drew_picture(0)) << route;
            EXPECT_TRUE(scene.drew_picture(1)) << route;
        }
        EXPECT_TRUE(frames[0] == frames[1]);
    }
    // A face mesh that has no positions yet fills no stream: its morphs are drawn with their own
    // materials, from the picture, until it has.
    morph_draw_commands_encoder::stream_face_deformation(true);
    sculpted_scene untracked(sculpts, 1, false);
    EXPECT_EQ(untracked.draw().second, 3);
    EXPECT_TRUE(untracked.drew_picture(0));
    untracked.track(0, [](float x, float y) { return varied(x, y, 0.f); });
    EXPECT_EQ(untracked.draw().second, 1);
    EXPECT_FALSE(untracked.drew_picture(0));
}

} // namespace
} // namespace vnt
