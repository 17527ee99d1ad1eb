// The render command encoders on the recording device: the command list of whole frames for small
// scenes (passes, draws, morph chains, blits, face passes, procedural textures) and the guards that
// keep objects the build did not prepare out of the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "render_testing.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using strings = std::vector<std::string>;
using test::render_scene;

class render_encoders : public test::render_gl_test {};

std::string B(uint32_t pass) { return "B" + std::to_string(pass); }
std::string D(uint64_t pipeline, uint32_t drawable, int32_t id, uint32_t instances = 0, bool low = false) {
    return "D" + std::to_string(pipeline) + ":" + std::to_string(drawable) + "#" + std::to_string(uint32_t(id)) + "x" +
           std::to_string(instances) + (low ? "/lo" : "");
}

// One task: a begin pass, then per active entity with a visible instance one draw per sub-geometry
// that has a material, drawable k for sub-geometry k; a filter keeps only the names it lists.
TEST_F(render_encoders, one_task_draws_every_visible_sub_geometry_with_a_material) {
    render_scene s({64, 64}, {64, 64}, true);
    auto layer = s.make_layer("main");
    auto target = s.make_target("screen");
    auto mesh = s.make_quad("mesh", {"head", "body", "legs"});
    auto red = s.make_material("red");
    auto blue = s.make_material("blue");
    red->set_instance_count(3);
    auto a = s.make_drawn("a", mesh, {{"head", red}, {"legs", blue}}, layer);
    auto inactive = s.make_drawn("inactive", mesh, {{"head", red}}, layer);
    inactive->set_active(false);
    auto hidden = s.make_drawn("hidden", mesh, {{"head", red}}, layer);
    hidden->get_component<components::mesh_instance>()->set_visible(false);
    auto b = s.make_drawn("b", mesh, {{"body", blue}}, layer);
    s.list->add_task(layer, target, std::nullopt);
    s.list->add_task(layer, target, strings{"body"});
    s.scene->build_render_resources(nullptr);

    const uint64_t r = red->get_render_handle(), u = blue->get_render_handle();
    EXPECT_EQ(s.frame(),
              (strings{B(s.pass_of(target)), D(r, s.drawable_of(mesh, 0), a->get_draw_id(), 3),
                       D(u, s.drawable_of(mesh, 2), a->get_draw_id()), D(u, s.drawable_of(mesh, 1), b->get_draw_id()),
                       D(u, s.drawable_of(mesh, 1), b->get_draw_id())}));
}

TEST_F(render_encoders, consecutive_tasks_on_one_target_share_one_pass) {
    struct row {
        std::vector<int> targets;
        int begins;
    };
    for (const row& r : {row{{0}, 1}, row{{0, 0}, 1}, row{{0, 1, 0}, 3}, row{{1, 1, 0, 0}, 2}}) {
        render_scene s({32, 32}, {32, 32}, true);
        auto layer = s.make_layer("l");
        std::shared_ptr<assets::render_target> targets[] = {s.make_target("A"), s.make_target("B")};
        for (int t : r.targets) s.list->add_task(layer, targets[t], std::nullopt);
        s.scene->build_render_resources(nullptr);
        const auto frame = s.frame();
        ASSERT_EQ(int(frame.size()), r.begins);
        for (std::size_t i = 0, k = 0; i < r.targets.size(); ++i) {
            if (i == 0 || r.targets[i] != r.targets[i - 1]) {
                EXPECT_EQ(frame[k], B(s.pass_of(targets[r.targets[i]])));
                ++k;
            }
        }
    }
}

TEST_F(render_encoders, a_blit_copies_the_task_target_into_the_blit_target) {
    render_scene s({32, 32}, {32, 32}, true);
    auto layer = s.make_layer("l");
    auto target = s.make_target("A");
    auto copy = s.make_target("copy");
    s.list->add_task(layer, target, std::nullopt);
    s.list->set_task_blit(copy, 0);
    s.scene->build_render_resources(nullptr);
    EXPECT_EQ(s.frame(), (strings{B(s.pass_of(target)), "X" + std::to_string(s.pass_of(copy))}));
    const auto& blit = s.gpu().calls().back().commands.back();
    EXPECT_EQ(blit.mask_, ~uint64_t(0));
}

// The regular pass (kind 1) then the fisheye pass (kind 2) of a tracked face with a face mesh, each
// drawing the face mesh with the pass's material, only in frames where a draw samples that pass's
// texture: a material of a visible mesh instance on an active entity (wherever the tracker is, and
// whether or not the tracker's entity is active), or a visible mesh morph whose weight is not 0.
// With nothing reading them no face pass is drawn; a face without a mesh and a tracker without a
// face give none.
TEST_F(render_encoders, face_auto_morph_passes_are_drawn_only_while_a_draw_samples_them) {
    test::install_synthetic_head(); // the mesh morph builds the static-position pass
    render_scene s({32, 32}, {32, 32}, true);
    auto layer = s.make_layer("l");
    auto target = s.make_target("screen");
    s.list->add_task(layer, target, std::nullopt);
    auto tracked = [&](const std::string& name, bool with_mesh, bool with_face) {
        auto e = std::static_pointer_cast<entity>(s.scene->create_entity(name));
        s.scene->get_root_entity()->add_child(e);
        auto tracker = api::face_tracker::create();
        auto face = engine_asset<assets::face>(s.assets->create_face(name + " face"));
        if (with_mesh) face->set_face_mesh(s.make_quad(name + " mesh", {"face"}));
        if (with_face) tracker->set_face(face);
        e->add_component(tracker->as_component());
        return std::make_pair(e, face);
    };
    auto [first, face1] = tracked("first", true, true);
    auto [no_mesh, face_without_mesh] = tracked("no mesh", false, true);
    auto [no_face, unused_face] = tracked("no face", true, false);
    auto [second, face2] = tracked("second", true, true);
    second->set_active(false);
    // The readers: a drawn quad, and a mesh morph on an entity of a layer no task draws.
    auto reader_material = s.make_material("reader");
    auto reader = s.make_drawn("reader", s.make_quad("reader quad", {"all"}), {{"all", reader_material}}, layer);
    auto morph = engine_asset<assets::morphing>(s.assets->create_morph("slim", api::morphing_type::MESH));
    morph->set_warp_mesh(s.make_quad("warp", {"w"}));
    auto morphing = api::face_morphing::create(api::morphing_type::MESH);
    morphing->set_morphing(morph);
    auto morph_entity = s.make_drawn("morphing", nullptr, {}, s.make_layer("morphs"));
    morph_entity->add_component(morphing->as_component());
    s.scene->build_render_resources(nullptr);
    const auto& manager = s.engine->get_assets_builder().get_resources_manager();
    const auto auto_morph = [](const std::shared_ptr<assets::empty_face>& f, unsigned kind) -> const auto& {
        return std::dynamic_pointer_cast<assets::face>(f)->get_auto_morph(kind);
    };
    const auto pass = [&](const std::shared_ptr<assets::empty_face>& f, unsigned kind) {
        return B(s.pass_of(auto_morph(f, kind).render_target));
    };
    // The face mesh drawn with the pass's material, draw id 0.
    const auto draw = [&](const std::shared_ptr<assets::empty_face>& f, unsigned kind) {
        const auto mesh = std::dynamic_pointer_cast<assets::mesh>(f->get_face_mesh());
        return D(auto_morph(f, kind).material->get_render_handle(),
                 manager.get_mesh(mesh->get_render_handle()).drawables.at(0), 0);
    };
    const strings face_passes = {pass(face1, 1), pass(face1, 2), pass(face2, 1), pass(face2, 2)};
    const auto face_part = [&](const strings& frame) {
        strings kept;
        for (std::size_t i = 0; i < frame.size(); ++i)
            if (std::find(face_passes.begin(), face_passes.end(), frame[i]) != face_passes.end())
                kept.insert(kept.end(), frame.begin() + long(i), frame.begin() + long(std::min(i + 2, frame.size())));
        return kept;
    };
    const auto bind = [&](const std::shared_ptr<assets::material>& m, const std::string& sampler,
                          const std::shared_ptr<assets::empty_face>& f,
                          unsigned kind) { m->add_image(sampler, auto_morph(f, kind).attachment); };
    const auto unbind_all = [&] {
        for (const char* sampler : {"vnt_UVMORPH", "vnt_MORPH", "vnt_UVMORPH_FISHEYE"})
            reader_material->remove_image(sampler);
        morph->get_material()->add_image("vnt_UVMORPH", nullptr);
        reader->set_active(true);
        reader->get_component<components::mesh_instance>()->set_visible(true);
        morphing->set_visible(true);
        morphing->set_weight(1.f);
    };
    struct row {
        const char* what;
        std::function<void()> set;
        strings expected;
    };
    const std::vector<row> rows = {
        {"nothing samples them", [] {}, {}},
        {"a drawn material samples the fisheye texture",
         [&] { bind(reader_material, "vnt_UVMORPH", face1, 0); },
         {pass(face1, 2), draw(face1, 2)}},
        {"the regular texture of one face and the fisheye one of a face whose tracker is inactive",
         [&] {
             bind(reader_material, "vnt_MORPH", face1, 1);
             bind(reader_material, "vnt_UVMORPH_FISHEYE", face2, 2);
         },
         {pass(face1, 1), draw(face1, 1), pass(face2, 2), draw(face2, 2)}},
        {"the reader's entity is inactive",
         [&] {
             bind(reader_material, "vnt_MORPH", face1, 1);
             reader->set_active(false);
         },
         {}},
        {"the reader's instance is hidden",
         [&] {
             bind(reader_material, "vnt_MORPH", face1, 1);
             reader->get_component<components::mesh_instance>()->set_visible(false);
         },
         {}},
        {"a mesh morph at weight 1",
         [&] { bind(morph->get_material(), "vnt_UVMORPH", face1, 0); },
         {pass(face1, 2), draw(face1, 2)}},
        {"a mesh morph at weight 0",
         [&] {
             bind(morph->get_material(), "vnt_UVMORPH", face1, 0);
             morphing->set_weight(0.f);
         },
         {}},
        {"a hidden mesh morph",
         [&] {
             bind(morph->get_material(), "vnt_UVMORPH", face1, 0);
             morphing->set_visible(false);
         },
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        unbind_all();
        r.set();
        EXPECT_EQ(face_part(s.frame()), r.expected);
    }
    const auto& entry0 = auto_morph(face1, 0);
    const auto& entry2 = auto_morph(face1, 2);
    EXPECT_EQ(entry0.render_target, entry2.render_target);
}

// A morphing task: after the task's own draws, the warp field of its visible morphs (one instance,
// low mask half, the entity's draw id), the two blurs (draw ids 0 and 1), and the apply pass drawn by
// the apply shader and copied back into the target; with nothing to morph, none of it.
TEST_F(render_encoders, a_morphing_task_draws_its_warp_field_blurs_it_and_applies_it) {
    test::install_synthetic_head(); // the morph builds the static-position pass
    render_scene s({64, 32}, {64, 32}, true);
    auto layer = s.make_layer("morphing");
    auto target = s.make_target("screen");
    auto mesh = s.make_quad("mesh", {"all"});
    auto warp = s.make_quad("warp", {"w0", "w1"});
    auto drawn = s.make_material("drawn");
    auto e = s.make_drawn("e", mesh, {{"all", drawn}}, layer);
    auto morph = engine_asset<assets::morphing>(s.assets->create_morph("slim", api::morphing_type::MESH));
    morph->set_warp_mesh(warp);
    auto component = api::face_morphing::create(api::morphing_type::MESH);
    component->set_morphing(morph);
    e->add_component(component->as_component());
    auto hidden = s.make_drawn("hidden morph", nullptr, {}, layer);
    auto hidden_component = api::face_morphing::create(api::morphing_type::MESH);
    hidden_component->set_morphing(morph);
    hidden_component->set_visible(false);
    hidden->add_component(hidden_component->as_component());
    ASSERT_TRUE(layer->is_morphing_enabled());
    s.list->add_task(layer, target, std::nullopt);

    uint64_t bit = 7, mask = 0;
    auto& encoder = *s.engine->get_assets_builder().get_backend_context().get_render_commands_encoder();
    // The build runs the same preparation; here it is observed on its own first.
    s.scene->build_render_resources(nullptr);
    const auto& manager = s.engine->get_assets_builder().get_resources_manager();
    const morph_view& view = manager.get_morph(layer->get_morph_handler());
    const auto pass = [&](uint64_t handler) { return B(manager.get_pass(handler).fxr_pass_index); };
    const uint32_t full = manager.get_mesh(view.mesh).drawables.at(0);
    auto frame = s.frame();
    ASSERT_EQ(frame.size(), 15u) << testing::PrintToString(frame);
    // The static-position pass the morph asked for comes first, in the first frame only.
    uint64_t static_pass = 0;
    while (manager.get_pass(static_pass).name != "face static pos rt") ++static_pass;
    const auto& fxr_shaders = s.engine->get_assets_builder().get_resources().shaders_;
    uint64_t static_shader = 0;
    while (fxr_shaders.at(static_shader).name_ != "vnt_shaders/vnt/lib/static_pos") ++static_shader;
    const auto static_mesh = engine_asset<assets::mesh>(s.assets->find_mesh("!vnt_satic_pos_mesh"));
    EXPECT_EQ(frame[0], pass(static_pass));
    EXPECT_EQ(frame[1], D(static_shader, s.drawable_of(static_mesh, 0), 0));
    frame.erase(frame.begin(), frame.begin() + 2);
    EXPECT_EQ(s.frame(), frame);
    const uint64_t w = morph->get_material()->get_render_handle();
    // The task's own draws come first, then its warp field and blurs: the frame's draws are with the
    // rasterizer while the field's vertices are set up.
    EXPECT_EQ(frame[0], B(s.pass_of(target)));
    EXPECT_EQ(frame[1], D(drawn->get_render_handle(), s.drawable_of(mesh, 0), e->get_draw_id()));
    EXPECT_EQ(strings(frame.begin() + 2, frame.begin() + 9),
              (strings{pass(view.draw_pass), D(w, s.drawable_of(warp, 0), e->get_draw_id(), 1, true),
                       D(w, s.drawable_of(warp, 1), e->get_draw_id(), 1, true), pass(view.horizontal_blur_pass),
                       D(view.horizontal_blur_shader, full, 0, 0, true), pass(view.vertical_blur_pass),
                       D(view.vertical_blur_shader, full, 1, 0, true)}));
    // The apply shader draws the whole apply pass (no copy of the target into it first, which it
    // would draw over), then the apply pass's pixels are copied back into the single-sampled target
    // (a blit, no shader pass), which is resumed keeping them.
    EXPECT_EQ(frame[9], pass(view.apply_pass));
    EXPECT_EQ(frame[10], D(view.apply_shader, full, 0));
    EXPECT_EQ(frame[11], "X" + std::to_string(s.pass_of(target)));
    EXPECT_EQ(frame[12], B(s.pass_of(target)));
    EXPECT_EQ(frame.size(), 13u);
    const auto& shaders = s.engine->get_assets_builder().get_resources().shaders_;
    const auto& apply_samplers = shaders.at(view.apply_shader).sampler_textures_;
    ASSERT_EQ(apply_samplers.size(), 2u);
    EXPECT_EQ(apply_samplers[1].name_, "tex_frame");

    // With every morph of the layer hidden the field would be zero: no warp field, no blur and no
    // application are drawn, only the task's own draws; showing the morph brings them back.
    component->set_visible(false);
    EXPECT_EQ(s.frame(), (strings{B(s.pass_of(target)), frame[1]}));
    component->set_visible(true);
    EXPECT_EQ(s.frame(), frame);

    // The aggregate's preparation sets every mask bit and advances the bit counter by one.
    render_scene plain({32, 32}, {32, 32}, true);
    plain.list->add_task(plain.make_layer("l"), plain.make_target("t"), std::nullopt);
    plain.engine->get_assets_builder().get_backend_context().get_render_commands_encoder()->preprocess(*plain.scene,
                                                                                                       bit, mask);
    EXPECT_EQ(mask, ~uint64_t(0));
    EXPECT_EQ(bit, 8u);
    (void)encoder;
}

class recording_procedural : public assets::procedural_texture {
public:
    class marker : public render_commands_encoder {
    public:
        explicit marker(uint32_t id) : render_commands_encoder(nullptr), m_id(id) {}
        void preprocess(const scene&, uint64_t&, uint64_t&) override { ++preprocessed; }
        void encode_commands(const scene&, std::vector<::fxr::render_command>& commands) override {
            auto& c = commands.emplace_back();
            c.kind_ = ::fxr::command_kind::blit;
            c.target_ = 1000 + m_id;
            c.draw_id_ = ~0u;
            c.mask_ = ~uint64_t(0);
        }
        int preprocessed = 0;

    private:
        uint32_t m_id;
    };

    recording_procedural(std::string name, render_engine* engine, uint32_t id, bool with_encoder)
        : procedural_texture(std::move(name), engine, interfaces::procedural_algorithm_type::CAMERA_COMPOSER),
          m_marker(id), m_with_encoder(with_encoder) {}
    render_commands_encoder* get_commands_encoder(fxr_resources_manager*) override {
        return m_with_encoder ? &m_marker : nullptr;
    }
    marker m_marker;

private:
    bool m_with_encoder;
};

// Procedural textures run by ascending signed sort key (the default key is the smallest); a texture
// without an encoder is skipped, one made after the table was filled is never visited.
TEST_F(render_encoders, procedural_textures_encode_in_sort_key_order) {
    render_scene s({32, 32}, {32, 32}, true);
    s.list->add_task(s.make_layer("l"), s.make_target("t"), std::nullopt);
    struct row {
        const char* name;
        int64_t key;
        bool encoder;
    };
    std::vector<std::shared_ptr<recording_procedural>> textures;
    uint32_t id = 0;
    for (const row& r : {row{"five", 5, true}, row{"minus three", -3, true},
                         row{"default", std::numeric_limits<int64_t>::min(), true}, row{"silent", 0, false}}) {
        auto t = std::make_shared<recording_procedural>(r.name, s.engine, id++, r.encoder);
        if (r.key != std::numeric_limits<int64_t>::min()) t->set_sort_order(r.key);
        s.assets->add_image(t);
        textures.push_back(t);
    }
    s.scene->build_render_resources(nullptr);
    auto late = std::make_shared<recording_procedural>("late", s.engine, 9, true);
    s.assets->add_image(late);
    EXPECT_EQ(s.frame(),
              (strings{"X1002", "X1001", "X1000", "B" + std::to_string(s.pass_of(s.list->get_tasks()[0].target))}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(textures[i]->m_marker.preprocessed, 1);
    EXPECT_EQ(late->m_marker.preprocessed, 0);
}

// What the build did not prepare stays out of the frame: a mesh instance without a mesh, a morph
// whose warp mesh has no geometry, an entity made after the build, a layer switched to morphing
// after the build (one warning) and a morphing task whose target has no colour attachment.
TEST_F(render_encoders, objects_the_build_did_not_prepare_draw_nothing) {
    test::log_recording log(severity_level::warning);
    render_scene s({32, 32}, {32, 32}, true);
    auto layer = s.make_layer("main");
    auto late_morphing = s.make_layer("late morphing");
    auto bare = s.make_layer("bare target");
    auto target = s.make_target("screen");
    auto no_color = s.make_target("no color", false);
    auto mesh = s.make_quad("mesh", {"all"});
    auto m = s.make_material("m");
    auto e = s.make_drawn("e", mesh, {{"all", m}}, layer);
    s.make_drawn("meshless", nullptr, {{"all", m}}, layer);
    auto morph = std::make_shared<assets::morphing>("unbuilt", api::morphing_type::MESH, nullptr, s.engine);
    morph->set_warp_mesh(s.assets->create_static_mesh("warp without geometry"));
    auto morphing_entity = s.make_drawn("morphing", mesh, {{"all", m}}, bare);
    auto component = api::face_morphing::create(api::morphing_type::MESH);
    component->set_morphing(morph);
    morphing_entity->add_component(component->as_component());
    s.list->add_task(layer, target, std::nullopt);
    s.list->add_task(late_morphing, target, std::nullopt);
    s.list->add_task(bare, no_color, std::nullopt);
    s.scene->build_render_resources(nullptr);
    s.make_drawn("late", mesh, {{"all", m}}, layer);
    late_morphing->enable_morphing(true);

    // The morphing task has no warp mesh it could draw, so no warp field, blur or application.
    const strings expected{B(s.pass_of(target)), D(m->get_render_handle(), s.drawable_of(mesh, 0), e->get_draw_id()),
                           B(s.pass_of(no_color)),
                           D(m->get_render_handle(), s.drawable_of(mesh, 0), morphing_entity->get_draw_id())};
    EXPECT_EQ(s.frame(), expected);
    EXPECT_EQ(s.frame(), expected);
    const auto warnings = log.entries("render_engine");
    EXPECT_EQ(log.count("render_engine", "it is drawn without morphing", severity_level::warning), 3)
        << testing::PrintToString(warnings.size());
}

} // namespace
} // namespace vnt
