/*
 * Runs a scene through whole-frame updates on synthetic recognition data and checks what comes
 * out: component matrices and active flags, the engine camera, shader parameters, vertex uploads
 * and logged warnings. Each test builds entities on a fresh fixture, puts the results it needs
 * into a frame_data, calls update and reads the values back, often over further frames to see what
 * persists and what resets. The morph tables are the exception to that isolation: they are
 * installed for the whole process, so the test of their absence must run before the tests that
 * install them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/meshes/landmark_meshes.hpp"
#include "vnt/scene/internal/layer.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/scene/internal/updaters/update_math.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;
namespace api = vnt::interfaces;

// glm stores matrices column by column and the copy keeps that order, so the translation lands in
// elements 12 to 14.
std::array<float, 16> to_array(const glm::mat4& m) {
    std::array<float, 16> a;
    std::memcpy(a.data(), glm::value_ptr(m), sizeof a);
    return a;
}

// A scene whose faces and morphs find the engine shaders.
struct face_fixture : test::scene_fixture {
    using scene_fixture::scene_fixture;
    test::shader_resources resources;
};

// A present face at depth `z` whose projection has the planes (near, far).
face_data present_face(float z, float near, float far, float fov = 0.8f) {
    face_data f;
    // This flag is what makes the face present; a default-constructed face_data leaves it unset
    // and serves as the absent face in the tests.
    f.face_rect.valid = 1;
    // The camera looks down the negative z axis, so callers pass a negative z to put the face in
    // front of it.
    f.camera_position.model_view_m = to_array(glm::translate(glm::mat4(1.f), glm::vec3(0, 0, z)));
    // The field of view is in radians, while the engine camera reports degrees.
    f.camera_position.projection_m = to_array(glm::perspectiveFov(fov, 640.f, 480.f, near, far));
    return f;
}

// A frame with a 640 x 480 camera image and, when faces are given, a face result.
frame_data make_frame(std::vector<face_data> faces = {}, bool with_result = true) {
    frame_data frame;
    full_image_t image;
    image.rect = pixel_rect(0, 0, 640, 480);
    frame.add_new_data<full_image_t>(std::move(image));
    // An empty face list and a missing result are different inputs: with_result = false leaves the
    // frame without any frx_recognition_result, whereas an empty list still adds one.
    if (with_result) {
        frx_recognition_result result;
        result.rect = pixel_rect(0, 0, 640, 480);
        result.faces = std::move(faces);
        frame.add_new_data<frx_recognition_result>(std::move(result));
    }
    return frame;
}

// An entity tracking face `index`.
std::shared_ptr<entity> tracked(test::scene_fixture& f, const std::string& name, int32_t index,
                                const std::shared_ptr<entity>& parent = nullptr) {
    auto e = f.make(name, parent);
    auto face = engine_asset<assets::face>(f.assets->create_face(name + " face"));
    // The index picks the element of the result's face list that drives this entity, so the order
    // of faces given to make_frame matters.
    face->set_index(index);
    auto tracker = api::face_tracker::create();
    tracker->set_face(face);
    e->add_component(tracker->as_component());
    return e;
}

// The quaternion is the identity rotation, w first. The time matters only to animations, which
// advance by the difference between the times of successive updates.
void update(test::scene_fixture& f, frame_data& frame, int64_t time = 1000) {
    f.scene->update(frame, glm::quat(1, 0, 0, 0), time);
}
// Lets a test pass a temporary frame. Inside the body the named parameter is an lvalue, so the
// call goes to the overload above and does not recurse.
void update(test::scene_fixture& f, frame_data&& frame, int64_t time = 1000) { update(f, frame, time); }

TEST(updaters, only_the_second_face_present) {
    face_fixture f;
    auto first = tracked(f, "first", 0);
    auto second = tracked(f, "second", 1);
    // Set before the update to show that losing the face replaces the local matrix but leaves the
    // stored translation alone.
    first->get_component<components::transformation>()->set_translation({1, 2, 3});
    face_data absent;
    update(f, make_frame({absent, present_face(-600, 10, 100, 0.9f)}));
    // An absent face gives an all-zero matrix, not the identity, and clears the entity's active
    // flag as well.
    EXPECT_EQ(first->get_component<components::transformation>()->get_local_matrix(), glm::mat4(0.f));
    EXPECT_EQ(first->get_component<components::transformation>()->get_translation().y, 2.f);
    EXPECT_FALSE(first->is_active());
    EXPECT_TRUE(second->is_active());
    EXPECT_TRUE(second->get_component<components::face_tracker>()->has_face());
    EXPECT_LT(second->get_component<components::transformation>()->get_world_matrix()[3][2], 0.f);
    // The camera takes its field of view from the face that is present, although that is the
    // second in the list: 0.9 rad is about 51.57 degrees.
    EXPECT_NEAR(f.scene->get_engine_camera()->fov, glm::degrees(0.9f), 1e-4f);
    // The world matrix reached the entity's element of "vnt_MV_".
    const auto& mv = f.engine->value("vnt_MV_", std::size_t(second->get_draw_id()));
    // Element 14 is column 3, row 2 of the column-major matrix (3 * 4 + 2), the same entry as
    // [3][2].
    EXPECT_EQ(mv[14], second->get_component<components::transformation>()->get_world_matrix()[3][2]);
}

TEST(updaters, planes_merge_and_the_near_plane_is_clamped) {
    struct plane_case {
        float z_near_margin;
        float expected_near, expected_far;
    };
    // The faces have planes (10, 100) and (5, 80), which merge to the smallest near and the
    // largest far, (5, 100). With a margin of 20, more than that near plane, the near plane stops
    // at 1 and the far plane is unaffected.
    for (const auto& c : std::vector<plane_case>{{0.f, 5.f, 100.f}, {20.f, 1.f, 100.f}}) {
        face_fixture f;
        tracked(f, "a", 0);
        f.scene->get_engine_camera()->z_near = c.z_near_margin;
        // The second face has no entity tracking it, yet its near plane of 5 still counts in the
        // merge.
        update(f, make_frame({present_face(-600, 10, 100), present_face(-500, 5, 80)}));
        // The planes are recovered from the camera's projection matrix in floating point, so they
        // are compared with tolerances, the wider one for the far plane.
        const auto [near, far] = update_math::planes(f.scene->get_engine_camera()->get_projection());
        EXPECT_NEAR(near, c.expected_near, 1e-3f);
        EXPECT_NEAR(far, c.expected_far, 1e-2f);
        EXPECT_EQ(f.scene->get_engine_camera()->frame_size.width, 640u);
    }
}

TEST(updaters, ears_and_face_mesh_vertices) {
    face_fixture f;
    auto e = tracked(f, "a", 0);
    auto face = std::dynamic_pointer_cast<assets::face>(e->get_component<components::face_tracker>()->get_face());
    auto mesh = engine_asset<assets::mesh>(f.assets->create_static_mesh("face mesh"));
    // Room for two vertices of three 4-byte floats, 24 bytes, which matches the six floats the
    // face carries.
    mesh->set_render_handle(f.engine->add_mesh(3 * 4 * 2));
    face->set_face_mesh(mesh);
    auto with_ears = present_face(-600, 10, 100);
    with_ears.vertices = {1, 2, 3, 4, 5, 6};
    // The first three values are a translation. The first ear gets its x negated and the second
    // gets it as given, hence -0.5 and 0.5 below. The fourth value shows that a longer list is
    // accepted.
    with_ears.ears_latents = {0.5f, 1.f, 2.f, 9.f};
    update(f, make_frame({with_ears}));
    ASSERT_EQ(f.engine->vertex_uploads().size(), 1u);
    EXPECT_EQ(f.engine->vertex_uploads()[0].bytes.size(), 24u);
    auto ears = e->get_component<components::face_tracker>()->get_ears();
    ASSERT_EQ(ears.size(), 2u);
    EXPECT_EQ(ears[0].translate.x, -0.5f);
    EXPECT_EQ(ears[1].translate.x, 0.5f);
    EXPECT_TRUE(ears[0].visible && ears[1].visible);

    auto short_latents = with_ears;
    short_latents.ears_latents = {0.5f, 1.f}; // fewer than three count as none
    update(f, make_frame({short_latents}));
    ears = e->get_component<components::face_tracker>()->get_ears();
    // The ears are rebuilt from the new frame: the translation falls back to zero and does not
    // keep the values of the previous update.
    EXPECT_EQ(ears[0].translate.x, 0.f);
    EXPECT_EQ(ears[1].translate.z, 0.f);
}

TEST(updaters, a_tracked_entity_under_an_inactive_parent_stays_inactive) {
    face_fixture f;
    auto parent = f.make("parent");
    auto e = tracked(f, "child", 0, parent);
    parent->set_active(false);
    // The face is present here, so only the inactive parent can keep the child inactive.
    update(f, make_frame({present_face(-600, 10, 100)}));
    EXPECT_FALSE(e->is_active());
    parent->set_active(true);
    EXPECT_FALSE(e->is_active()); // its own flag was cleared
    // Reactivating the parent is not enough; the child's own flag comes back only when an update
    // finds both the face and an active parent.
    update(f, make_frame({present_face(-600, 10, 100)}));
    EXPECT_TRUE(e->is_active());
    update(f, make_frame({}, false)); // no result at all
    EXPECT_FALSE(e->is_active());
}

TEST(updaters, a_tracker_without_a_face_is_skipped_with_one_warning) {
    face_fixture f;
    vnt::test::log_recording log;
    auto e = f.make("faceless");
    e->add_component(api::face_tracker::create()->as_component());
    auto i = f.make("meshless");
    i->add_component(api::mesh_instance::create()->as_component());
    // Three updates over the same incomplete components must give one warning each, not one per
    // frame, or a badly built scene would flood the log.
    for (int n = 0; n < 3; ++n) EXPECT_NO_THROW(update(f, make_frame({present_face(-600, 10, 100)})));
    EXPECT_EQ(
        log.count("xform_extractor", "A face tracker without a face is skipped: faceless", severity_level::warning), 1);
    EXPECT_EQ(
        log.count("mesh_animation", "A mesh instance without a mesh is skipped: meshless", severity_level::warning), 1);
}

TEST(updaters, action_units_by_listed_names) {
    struct au_case {
        std::vector<std::string> names;
        float element0[4];
    };
    std::vector<float> weights(51);
    // Weight i is (i + 1) / 100, so each value identifies its unit: JawOpen is unit 11 and gives
    // 0.12, EyeBlinkLeft gives 0.39 and so is unit 38.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = float(i + 1) / 100.f;
    // Values are packed in the order of the listed names, not of the units. Names are
    // case-sensitive, so "jawopen" matches nothing and leaves a 0 in its place, and a repeated
    // name gets its value in each of its places.
    for (const auto& c : std::vector<au_case>{{{"JawOpen", "EyeBlinkLeft"}, {0.12f, 0.39f, 0, 0}},
                                              {{}, {0, 0, 0, 0}},
                                              {{"jawopen", "JawOpen", "JawOpen"}, {0, 0.12f, 0.12f, 0}}}) {
        face_fixture f;
        auto& params = f.scene->get_action_units_params();
        params.init();
        params.set_names(c.names);
        frame_data frame;
        action_units_data data;
        data.units.emplace_back(0.f, 0.f, 0.f, weights);
        frame.add_new_data<action_units_data>(std::move(data));
        update(f, frame);
        const auto& list = f.engine->find_list("vnt_AU");
        // Four values fit in an element, so 51 units need 13 elements, with one component to
        // spare.
        ASSERT_EQ(list.slot_count(), 13u);
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(f.engine->value("vnt_AU", 0)[std::size_t(j)], c.element0[j]);
        for (std::size_t e = 1; e < 13; ++e) EXPECT_EQ(f.engine->value("vnt_AU", e)[0], 0.f);
        // The last element is written even though no listed name reaches it, so unused places hold
        // a defined zero.
        EXPECT_EQ(list.at(12).writes, 1);
    }

    // 60 names, then 2: the indices shrink to 51, and 2 to 50 keep the first call's units.
    face_fixture f;
    auto& params = f.scene->get_action_units_params();
    // There is no handler until init has run. Names can be set before that, as the calls below do,
    // while the cases above call init first.
    EXPECT_EQ(params.get_handler(), -1);
    std::vector<std::string> sixty(60, "CheekPuff");
    params.set_names(sixty);
    EXPECT_EQ(params.get_indices().size(), 60u);
    params.set_names({"JawOpen", "Nothing"});
    // The index list never shrinks below the 51 units: 60 entries are cut to 51 and the two new
    // names overwrite only entries 0 and 1.
    EXPECT_EQ(params.get_indices().size(), 51u);
    EXPECT_EQ(params.get_indices()[0], 11);
    // An unknown name is stored as -1, so its place is kept and the names after it do not move.
    EXPECT_EQ(params.get_indices()[1], -1);
    EXPECT_EQ(params.get_indices()[2], 5);
    params.init();
    frame_data frame;
    action_units_data data;
    // 80 weights against 51 units: the surplus must be tolerated without an exception.
    data.units.emplace_back(0.f, 0.f, 0.f, std::vector<float>(80, 1.f)); // longer than the list
    frame.add_new_data<action_units_data>(std::move(data));
    EXPECT_NO_THROW(update(f, frame));
}

TEST(updaters, triggers_go_to_the_first_tracker_only) {
    face_fixture f;
    auto first = tracked(f, "first", 0);
    auto second = tracked(f, "second", 1);
    frame_data frame = make_frame({present_face(-600, 10, 100)});
    frame.add_new_data<mouth_open_event>(true);
    frame.add_new_data<brows_shifted_event>(true);
    eye_state eyes;
    eyes.left_open = false;
    frame.add_new_data<eye_state>(eyes);
    update(f, frame);
    // A reference to the component, so the checks after the second update read its new state.
    const auto& a = *first->get_component<components::face_tracker>();
    EXPECT_TRUE(a.is_mouth_open());
    EXPECT_FALSE(a.is_smiling());
    // The disgust trigger is fed by brows_shifted_event, which is why no event of that name is
    // added to the frame.
    EXPECT_TRUE(a.is_disgust());
    EXPECT_FALSE(a.get_eyes_status().is_left_open);
    EXPECT_FALSE(second->get_component<components::face_tracker>()->is_mouth_open());
    // The triggers last for one frame: an update without the events resets them.
    update(f, make_frame({present_face(-600, 10, 100)}));
    EXPECT_FALSE(a.is_mouth_open());
    EXPECT_TRUE(a.get_eyes_status().is_left_open); // no eye state: both open
}

// Generated tables: entry i follows face vertex i, base (i, 0, 0), displacement n = (n, 0, 0); lips
// vertex i is face vertex i with displacement (0, 1, 0).
morph_tables generated_tables() {
    morph_tables t;
    for (std::size_t i = 0; i < morph_tables::beauty_count; ++i) {
        // Seven groups of three floats: the base position first, then displacements 1 to 6, with
        // displacement n starting at float 3 * n.
        std::array<float, 21> entry{};
        entry[0] = float(i);
        for (int n = 1; n <= 6; ++n) entry[std::size_t(3 * n)] = float(n);
        t.beauty_vertices.push_back(entry);
        t.beauty_indices.push_back(uint16_t(i));
    }
    for (std::size_t i = 0; i < morph_tables::lips_count; ++i) {
        t.lips_indices.push_back(int32_t(i));
        t.lips_displacements.push_back({0.f, 1.f, 0.f});
    }
    t.reference_vertices.assign(3 * morph_tables::reference_vertex_count, 0.f);
    test::add_synthetic_warp_and_lash_tables(t);
    return t;
}

// A tracked face with a morph holder two levels below it. The constructor connects the engine
// mesh, the warp mesh, the morphing asset and the component in that order, so that an update can
// write the morph's vertices straight into the engine mesh.
struct morph_scene {
    explicit morph_scene(api::morphing_type type) {
        tracker = tracked(f, "tracked", 0);
        // Without a transformation between them, the holder's world matrix is its own.
        auto middle = f.make("middle", tracker);
        middle->remove_component<components::transformation>();
        holder = f.make("holder", middle);
        morph = std::make_shared<assets::morphing>("m", type, nullptr, f.engine);
        warp = engine_asset<assets::mesh>(f.assets->create_static_mesh("warp"));
        const std::size_t count =
            type == api::morphing_type::BEAUTY ? morph_tables::beauty_count : morph_tables::lips_count;
        // Each vertex takes 24 bytes: the position before the morph and the position after it,
        // three floats each.
        warp->set_render_handle(f.engine->add_mesh(count * 24));
        morph->set_warp_mesh(warp);
        component = api::face_morphing::create(type);
        component->set_morphing(morph);
        holder->add_component(component->as_component());
    }
    // The face is always present, which keeps the holder active through its tracked ancestor. The
    // default vertex count is enough for the tables; a smaller one exercises the short-list path.
    frame_data frame(std::size_t vertex_count = morph_tables::reference_vertex_count) {
        auto face = present_face(-600, 10, 100);
        face.vertices.assign(3 * vertex_count, 0.f);
        return make_frame({face});
    }
    // Returns the latest upload as floats, six per vertex: 6 * i + 0 to 2 is vertex i before the
    // morph and 6 * i + 3 to 5 after it. At least one upload must have happened, since back() on
    // an empty list is undefined.
    std::vector<float> uploaded() const {
        const auto& bytes = f.engine->vertex_uploads().back().bytes;
        std::vector<float> v(bytes.size() / 4);
        std::memcpy(v.data(), bytes.data(), bytes.size());
        return v;
    }

    // Declared first, so it is built before the members that use its engine and destroyed after
    // them.
    face_fixture f;
    std::shared_ptr<entity> tracker, holder;
    std::shared_ptr<assets::morphing> morph;
    std::shared_ptr<assets::mesh> warp;
    std::shared_ptr<api::face_morphing> component;
};

TEST(updaters, morphs_are_skipped_until_the_tables_are_loaded) {
    // The tables are process-wide: this test runs before any other installs them in this program.
    if (get_morph_tables()) GTEST_SKIP() << "tables already installed";
    morph_scene s(api::morphing_type::LIPS);
    vnt::test::log_recording log;
    update(s.f, s.frame());
    // The second frame shows that the warning is given once and not once per frame.
    update(s.f, s.frame());
    EXPECT_TRUE(s.f.engine->vertex_uploads().empty());
    EXPECT_EQ(log.count("morphs_updater", "The beauty and lips morph tables are not loaded: morphs are skipped",
                        severity_level::warning),
              1);
    vnt::test::capture_stderr err;
    auto broken = generated_tables();
    broken.lips_indices[3] = 3308;
    EXPECT_THROW(set_morph_tables(broken), std::logic_error);
    // Starts again from good tables so that the second failure has a single cause: one beauty
    // vertex fewer than there are beauty indices.
    broken = generated_tables();
    broken.beauty_vertices.pop_back();
    EXPECT_THROW(set_morph_tables(broken), std::logic_error);
}

TEST(updaters, beauty_ramp_by_distance) {
    // Installed by each test that needs the tables, so that it also works when run on its own.
    set_morph_tables(generated_tables());
    struct ramp_case {
        float z;
        float face_weight;
        std::array<float, 4> w; // the four distance-ramped weights
    };
    // Distance blends between the pairs (w0, w1) and (w2, w3): the first pair alone at 613, the
    // second alone at 713, half of each at 663. The face weight blends within a pair: 0.5 selects
    // the first of the two, 1 the second, and 0.75 half of each. At 663 and 0.75 every weight is
    // therefore 0.25, and entry 5 moves to 5 + 0.25 * (1 + 2 + 3 + 4) = 7.5.
    const std::vector<ramp_case> cases{
        {-613, 0.5f, {1, 0, 0, 0}},
        {-713, 0.5f, {0, 0, 1, 0}},
        {-663, 0.5f, {0.5f, 0, 0.5f, 0}},
        {-613, 1.f, {0, 1, 0, 0}},
        {-663, 0.75f, {0.25f, 0.25f, 0.25f, 0.25f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.z);
        morph_scene s(api::morphing_type::BEAUTY);
        // The holder's world matrix is its own, so this z is the distance the ramp sees, whatever
        // the depth of the tracked face.
        s.holder->get_component<components::transformation>()->set_translation({0, 0, c.z});
        auto beauty = s.component->as_beauty_morphing();
        beauty->set_face_weight(c.face_weight);
        // The expected sum covers only the first four displacements, so the eyes weight is held at
        // zero.
        beauty->set_eyes_weight(0.f);
        update(s.f, s.frame());
        ASSERT_EQ(s.f.engine->vertex_uploads().size(), 1u);
        // 843 beauty vertices of 24 bytes each.
        EXPECT_EQ(s.f.engine->vertex_uploads().back().bytes.size(), 20232u);
        const auto v = s.uploaded();
        // Entry 5: before = (5, 0, 0); after x = 5 + sum of w[n - 1] * n.
        const float expected = 5.f + c.w[0] * 1 + c.w[1] * 2 + c.w[2] * 3 + c.w[3] * 4;
        EXPECT_NEAR(v[6 * 5 + 0], 5.f, 1e-5f);
        EXPECT_NEAR(v[6 * 5 + 3], expected, 1e-5f);
    }
}

TEST(updaters, lips_morph_skipped_morphs_and_short_vertex_lists) {
    set_morph_tables(generated_tables());
    morph_scene s(api::morphing_type::LIPS);
    s.component->set_weight(0.5f);
    update(s.f, s.frame());
    ASSERT_EQ(s.f.engine->vertex_uploads().size(), 1u);
    // 731 lips vertices of 24 bytes each.
    EXPECT_EQ(s.f.engine->vertex_uploads().back().bytes.size(), 17544u);
    // The y of vertex 7 after the morph: base 0 plus weight 0.5 times the displacement of 1.
    EXPECT_EQ(s.uploaded()[6 * 7 + 4], 0.5f);

    vnt::test::log_recording log;
    update(s.f, s.frame(100)); // far fewer vertices than the tables need
    // A list that is too short cancels the whole morph; no partial upload is sent.
    EXPECT_EQ(s.f.engine->vertex_uploads().size(), 1u);
    EXPECT_EQ(
        log.count("morphs_updater", "A face vertex list is too short for the lips morph", severity_level::warning), 1);

    // A morph nobody draws this frame, on an inactive entity or hidden, is not rewritten.
    s.holder->set_active(false);
    update(s.f, s.frame());
    // Switched back on before hiding the component, so that each of the two updates tests one
    // reason for skipping.
    s.holder->set_active(true);
    s.component->set_visible(false);
    update(s.f, s.frame());
    EXPECT_EQ(s.f.engine->vertex_uploads().size(), 1u);
    s.component->set_visible(true);
    update(s.f, s.frame());
    // Skipping leaves no lasting mark: once the morph is visible again, and the vertex list is
    // long enough, the next update writes it.
    EXPECT_EQ(s.f.engine->vertex_uploads().size(), 2u);

    // A beauty morph on a plain face morphing is skipped, not thrown.
    morph_scene plain(api::morphing_type::LIPS);
    auto beauty_morph = std::make_shared<assets::morphing>("b", api::morphing_type::BEAUTY, nullptr, plain.f.engine);
    plain.component->set_morphing(beauty_morph);
    EXPECT_NO_THROW(update(plain.f, plain.frame()));
    EXPECT_TRUE(plain.f.engine->vertex_uploads().empty());
}

// A hand entity of the given type with a hand asset.
std::shared_ptr<entity> hand_entity(test::scene_fixture& f, api::hand_tracker_type type) {
    auto e = f.make("hand");
    auto tracker = api::hand_tracker::create();
    // The type decides which data in the frame drives the entity: TEX_NAILS goes with
    // textured_nails_transforms, WATCH with watch_result.
    tracker->set_type(type);
    tracker->set_hand(engine_asset<assets::hand>(f.assets->create_hand("hand asset")));
    e->add_component(tracker->as_component());
    return e;
}

TEST(updaters, nails_show_one_child_per_nail) {
    face_fixture f;
    auto h = hand_entity(f, api::hand_tracker_type::TEX_NAILS);
    std::vector<std::shared_ptr<entity>> children;
    for (int i = 0; i < 5; ++i) {
        auto child = f.make("nail" + std::to_string(i), h);
        auto instance = api::mesh_instance::create();
        instance->set_mesh(
            std::make_shared<assets::nail_mesh>("nail mesh " + std::to_string(i), f.assets->get_render_engine()));
        child->add_component(instance->as_component());
        children.push_back(child);
    }
    // Only direct children stand for nails. This one ends up inactive even though its parent, the
    // first nail, is shown.
    auto grandchild = f.make("grandchild", children[0]);
    // Without a face result, the camera can only take its projection from the nails data below.
    frame_data frame = make_frame({}, false);
    frame.add_new_data<hand_skelet_result>(hand_skelet_result{});
    textured_nails_transforms nails;
    nails.rect = pixel_rect(0, 0, 640, 480);
    nails.projection = to_array(glm::ortho(-1.f, 1.f, -1.f, 1.f, 1.f, 100.f));
    // The number of transforms decides how many children are shown: three for five children, so
    // children 3 and 4 are switched off.
    nails.nail_transforms.assign(3, to_array(glm::mat4(1.f)));
    nails.tex_st_a = {1, 2, 3};
    nails.tex_st_b = {4, 5, 6};
    frame.add_new_data<textured_nails_transforms>(std::move(nails));
    update(f, frame);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(children[std::size_t(i)]->is_active(), i < 3) << i;
    EXPECT_FALSE(grandchild->is_active());
    auto mesh2 = std::dynamic_pointer_cast<assets::nail_mesh>(
        children[2]->get_component<components::mesh_instance>()->get_engine_mesh());
    // Child i takes entry i of both lists, so the third nail gets x = 3 from tex_st_a and y = 6
    // from tex_st_b.
    EXPECT_EQ(mesh2->get_tex_st_parameter()->get_vector4().x, 3.f);
    EXPECT_EQ(mesh2->get_tex_st_parameter()->get_vector4().y, 6.f);
    EXPECT_EQ(f.scene->get_engine_camera()->projection, api::projection_type::orthographic);
    // An orthographic projection has no viewing angle, so the field of view is stored as 0.
    EXPECT_EQ(f.scene->get_engine_camera()->fov, 0.f);
}

TEST(updaters, watch_on_an_odd_render_size) {
    face_fixture f({1921, 1081});
    auto h = hand_entity(f, api::hand_tracker_type::WATCH);
    frame_data frame;
    full_image_t image;
    image.rect = pixel_rect(0, 0, 1921, 1081);
    frame.add_new_data<full_image_t>(std::move(image));
    watch_result watch;
    watch.rect = pixel_rect(0, 0, 1921, 1081);
    // The identity, so the entity's matrix shows only the mapping from image pixels to the centred
    // rect.
    watch.model_view = to_array(glm::mat4(1.f));
    frame.add_new_data<watch_result>(std::move(watch));
    update(f, frame);
    // The rect (-960, -540, 1921, 1081): the image centre goes to x = 0.5.
    const glm::vec4 centre =
        h->get_component<components::transformation>()->get_local_matrix() * glm::vec4(960.5f, 540.5f, 0, 1);
    // (-961 would put x at -0.5; the flip turns y about the rect's whole-pixel centre 0.)
    EXPECT_NEAR(centre.x, 0.5f, 1e-3f);
    // 540.5 - 540 is 0.5, and the vertical flip makes it -0.5.
    EXPECT_NEAR(centre.y, -0.5f, 1e-3f);
    const auto params = f.scene->get_camera()->get_parameters();
    EXPECT_EQ(params.projection, api::projection_type::orthographic);
    EXPECT_EQ(params.z_near, 1.f);
    EXPECT_EQ(params.z_far, 1000.f);
    EXPECT_EQ(params.frame_width, 1921);
}

TEST(updaters, body_pose_with_a_flat_z_scale) {
    face_fixture f;
    auto b = f.make("body");
    auto tracker = api::body_tracker::create();
    b->add_component(tracker->as_component());
    auto other = f.make("other body");
    auto second = api::body_tracker::create();
    // Only one pose is supplied, so index 1 has nothing to follow.
    second->set_index(1);
    other->add_component(second->as_component());
    frame_data frame = make_frame({}, false);
    body_pose_data_t poses;
    pose_estimation_data_t pose;
    pose.rect = pixel_rect(0, 0, 640, 480);
    // 39 joints of three floats, all zero, so the pose has no extent in depth.
    pose.joints.assign(39 * 3, 0.f);
    poses.poses.push_back(pose);
    frame.add_new_data<body_pose_data_t>(std::move(poses));
    update(f, frame);
    // The z scale is held at 0.01; a scale of 0 would make the matrix singular.
    EXPECT_EQ(b->get_component<components::transformation>()->get_local_matrix()[2][2], 0.01f);
    // A body without a pose keeps the identity, unlike an absent face, whose matrix becomes all
    // zeros.
    EXPECT_EQ(other->get_component<components::transformation>()->get_local_matrix(), glm::mat4(1.f));
    EXPECT_TRUE(b->is_active());
}

// Every component kind, layers and a render list over synthetic frames; the values read back.
TEST(updaters, a_whole_tree_over_two_frames) {
    face_fixture f;
    auto layer = api::layer::create("main");
    f.scene->add_layer(layer);
    auto list = api::render_list::create("list");
    list->add_task(layer, engine_asset<assets::render_target>(f.assets->create_render_target("screen")), std::nullopt);
    f.scene->set_render_list(list);
    f.scene->get_action_units_params().init();
    f.scene->get_action_units_params().set_names({"JawOpen"});

    auto head = tracked(f, "head", 0);
    auto hat = f.make("hat", head);
    hat->get_component<components::transformation>()->set_translation({0, 10, 0});
    auto instance = api::mesh_instance::create();
    auto mesh = engine_asset<assets::mesh>(f.assets->create_static_mesh("hat mesh"));
    skm::animation anim;
    // Ten frames have nine intervals of 100 between them, hence a duration of 900.
    anim.duration_ = 900;
    anim.frame_duration_ = 100;
    anim.frames_size_ = 10;
    mesh->set_animations({{"spin", anim}}, {std::make_shared<assets::texture>("spin track", f.engine)});
    mesh->set_skeleton(4, {});
    instance->set_mesh(mesh);
    instance->animation_change("spin", api::animation_mode::loop);
    instance->animation_play();
    hat->add_component(instance->as_component());
    hat->add_into_layer(layer);
    auto morph = api::face_morphing::create(api::morphing_type::MESH);
    morph->set_morphing(std::make_shared<assets::morphing>("slim", api::morphing_type::MESH, nullptr, f.engine));
    hat->add_component(morph->as_component());
    // The hat was put into the layer before it got its morph, so adding the component must also
    // update the layer.
    EXPECT_TRUE(layer->is_morphing_enabled());
    auto hand = hand_entity(f, api::hand_tracker_type::HAND_SKELET);
    auto body = f.make("body");
    body->add_component(api::body_tracker::create()->as_component());

    frame_data frame = make_frame({present_face(-600, 10, 100)});
    action_units_data au;
    au.units.emplace_back(0.f, 0.f, 0.f, std::vector<float>(51, 0.25f));
    frame.add_new_data<action_units_data>(std::move(au));
    // Only this first frame carries action units; the 0.25 read at the end shows that the
    // parameter keeps its value through later frames without them.
    update(f, frame, 1000);
    update(f, make_frame({present_face(-600, 10, 100)}), 1000 + 450);
    update(f, make_frame({present_face(-600, 10, 100)}), 1000 + 900); // shows the position before its own step

    EXPECT_TRUE(head->is_active());
    EXPECT_TRUE(hat->is_active());
    // The frames hold neither hand nor body data, so both trackers switch their entities off.
    EXPECT_FALSE(hand->is_active());
    EXPECT_FALSE(body->is_active());
    const glm::mat4 world = hat->get_component<components::transformation>()->get_world_matrix();
    const auto& mv = f.engine->value("vnt_MV_", std::size_t(hat->get_draw_id()));
    // Exact equality is meant: the world matrix is copied to the shader parameter, not computed
    // again. Both sides are read as 16 floats in column order.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mv[std::size_t(i)], (&world[0][0])[i]);
    EXPECT_LT(world[3][2], 0.f);
    const auto& anim_value = f.engine->value("vnt_ANIM_", std::size_t(hat->get_draw_id()));
    // The third update shows the position reached at time 1450, which is 450 / 100 = 4.5 frames,
    // and only then steps on by its own 450. The next two components are the frame count and the 4
    // given to set_skeleton.
    EXPECT_NEAR(anim_value[0], 4.5f, 1e-5f); // 450 ns into a 100 ns frame interval
    EXPECT_EQ(anim_value[1], 10.f);
    EXPECT_EQ(anim_value[2], 4.f);
    EXPECT_EQ(f.engine->value("vnt_AU", 0)[0], 0.25f);
    EXPECT_EQ(f.engine->value("vnt_GLOBAL_", 0)[0], 640.f);
    EXPECT_NE(f.engine->value("vnt_GLOBAL_", 2)[0], 0.f);
    EXPECT_EQ(f.scene->get_engine_camera()->aspect, 640.f / 480.f);
}

} // namespace
