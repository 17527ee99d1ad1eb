/*
 * Checks the scene components on their own and attached to small entity trees: transformations,
 * trackers, face morphing and mesh instances. Simple tests set values and read them back, while
 * the asset tests build morphs, faces and meshes through an asset manager tied to a recording
 * engine. Their results are read from material parameters and samplers, which the components fill
 * in when a weight or material is set or when an entity joins a tree. The animation tests drive a
 * mesh instance with explicit nanosecond times, so no real clock is involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <glm/ext/matrix_transform.hpp>

#include "scene_testing.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace {

using namespace vnt;
namespace api = vnt::interfaces;

// The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-5 for an expected
// 0.4, but 6e-3 for an expected -600, where float spacing is much coarser.
void expect_near(float actual, float expected) {
    const float tolerance = std::fabs(expected) > 1.f ? 1e-5f * std::fabs(expected) : 1e-5f;
    EXPECT_NEAR(actual, expected, tolerance);
}

TEST(transformation_component, local_matrix_from_translation_rotation_and_scale) {
    components::transformation t;
    t.set_translation({1, 2, 3});
    t.set_scale({2, 2, 2});
    const auto& m = t.get_local_matrix();
    for (int i = 0; i < 3; ++i) expect_near(m[i][i], 2.f);
    // glm matrices are indexed by column, so m[3] holds the translation. It stays 1, 2, 3 and is
    // not doubled, which means the scale is applied before the translation.
    expect_near(m[3][0], 1.f);
    expect_near(m[3][1], 2.f);
    expect_near(m[3][2], 3.f);
    // The setters change the local matrix alone; the world matrix of a component outside a tree
    // stays the identity.
    EXPECT_EQ(t.get_world_matrix(), glm::mat4(1.f));

    components::transformation turn;
    turn.set_rotation({0, 0, float(M_PI / 2)});
    // Angles are radians, and a quarter turn about z takes the x axis to the y axis. The w of 0
    // makes this a direction, so a translation could not affect it.
    const glm::vec4 x_axis = turn.get_local_matrix() * glm::vec4(1, 0, 0, 0);
    expect_near(x_axis.x, 0.f);
    expect_near(x_axis.y, 1.f);
}

// Turns about one axis come back as the same radians; set_rotation with them rebuilds the matrix.
TEST(transformation_component, set_matrix_derives_radians_that_rebuild_the_matrix) {
    struct pose {
        glm::vec3 translation, rotation, scale;
    };
    // Each pose turns about a single axis and stays within a quarter turn, so the angles can be
    // compared directly. Turns about several axes can have more than one set of angles for the
    // same matrix.
    const std::vector<pose> poses{
        {{1, 2, 3}, {0.3f, 0.f, 0.f}, {1, 1, 1}},
        {{-4, 0.5f, 10}, {0.f, 0.7f, 0.f}, {2, 3, 0.5f}},
        {{0, 0, -600}, {0.f, 0.f, -1.2f}, {0.2f, 0.2f, 0.2f}},
    };
    for (const auto& p : poses) {
        components::transformation source;
        source.set_translation({p.translation.x, p.translation.y, p.translation.z});
        source.set_rotation({p.rotation.x, p.rotation.y, p.rotation.z});
        source.set_scale({p.scale.x, p.scale.y, p.scale.z});
        components::transformation target;
        // The target sees nothing but the matrix, so its translation, rotation and scale have to
        // be derived from it.
        target.set_matrix(source.get_local_matrix());
        const auto r = target.get_rotation();
        // Round trip: the derived radians rebuild the same matrix.
        components::transformation rebuilt;
        rebuilt.set_translation(target.get_translation());
        rebuilt.set_rotation(r);
        rebuilt.set_scale(target.get_scale());
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(rebuilt.get_local_matrix()[c][row], source.get_local_matrix()[c][row], 1e-4f);
        expect_near(r.x, p.rotation.x);
        expect_near(r.y, p.rotation.y);
        expect_near(r.z, p.rotation.z);
        expect_near(target.get_translation().z, p.translation.z);
        expect_near(target.get_scale().y, p.scale.y);
    }
}

TEST(transformation_component, a_matrix_that_cannot_be_decomposed_keeps_the_vectors) {
    components::transformation t;
    t.set_translation({1, 2, 3});
    glm::mat4 m(1.f);
    // A zero here leaves no homogeneous divisor, so no translation, rotation and scale can be
    // extracted. The matrix is still stored as given, while the vectors keep their earlier values:
    // y stays 2 although the matrix holds 0 there.
    m[3][3] = 0.f;
    t.set_matrix(m);
    EXPECT_EQ(t.get_local_matrix(), m);
    expect_near(t.get_translation().y, 2.f);
    expect_near(t.get_scale().x, 1.f);
}

TEST(trackers, new_components_and_their_setters) {
    components::face_tracker face;
    EXPECT_FALSE(face.has_face());
    EXPECT_FALSE(face.is_mouth_open() || face.is_smiling() || face.is_eyebrows_up() || face.is_disgust());
    // Eyes start as open while the other expressions start as false, so a tracker without a face
    // does not look like a blink.
    EXPECT_TRUE(face.get_eyes_status().is_left_open && face.get_eyes_status().is_right_open);
    EXPECT_TRUE(face.get_ears().empty());
    EXPECT_EQ(face.get_face(), nullptr);

    auto hand = api::hand_tracker::create();
    EXPECT_EQ(hand->get_type(), api::hand_tracker_type::HAND_SKELET);
    EXPECT_EQ(hand->get_hand(), nullptr);
    hand->set_type(api::hand_tracker_type::WATCH);
    EXPECT_EQ(hand->get_type(), api::hand_tracker_type::WATCH);
}

// A part's weight is multiplied by the component's weight when it is set: 0.5 * 0.8 gives 0.4 for
// both face and nose. Raising the component's weight to 1 afterwards brings the nose to 0.8, while
// the face weight still reads 0.4.
TEST(face_morphing_component, weights) {
    auto beauty = api::face_morphing::create(api::morphing_type::BEAUTY);
    EXPECT_TRUE(beauty->is_visible());
    EXPECT_EQ(beauty->get_weight(), 1.f);
    auto weights = beauty->as_beauty_morphing();
    EXPECT_EQ(weights->get_face_weight(), 0.f);
    beauty->set_weight(0.5f);
    weights->set_face_weight(0.8f);
    weights->set_nose_weight(0.8f);
    expect_near(weights->get_face_weight(), 0.4f);
    expect_near(weights->get_nose_weight(), 0.4f);
    beauty->set_weight(1.f);
    expect_near(weights->get_face_weight(), 0.4f);
    expect_near(weights->get_nose_weight(), 0.8f);

    // Without a morph only the weight is stored.
    auto plain = api::face_morphing::create(api::morphing_type::MESH);
    plain->set_weight(0.25f);
    EXPECT_EQ(plain->get_weight(), 0.25f);
}

// Shared setup for tests that need real assets. Member order matters: the assets reference binds
// into context, so it follows it, and members are destroyed in reverse, so the engine whose
// address the manager was given outlives the context.
struct asset_fixture {
    // Morphs need the head-model tables (they build the static-position pass).
    asset_fixture() {
        // The constructor body runs before a test can create an asset, so the tables are in place
        // for the first morph.
        test::install_synthetic_head();
        assets.set_render_engine(&engine);
    }
    test::shader_resources resources;
    test::recording_render_engine engine;
    test::asset_context context;
    asset_manager& assets = context.assets;
};

TEST(face_morphing_component, mesh_morph_weight_reaches_its_material) {
    asset_fixture f;
    auto morph = engine_asset<assets::morphing>(f.assets.create_morph("slim", api::morphing_type::MESH));
    // The parameter's name is the morph's name followed by "_weight", so the morph "slim" is
    // looked up as "slim_weight". It starts at 1, the full effect.
    auto weight = std::static_pointer_cast<parameter>(morph->get_material()->find_parameter("slim_weight"));
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(weight->get_vector4().x, 1.f);
    auto component = api::face_morphing::create(api::morphing_type::MESH);
    component->set_morphing(morph);
    // The weight goes into x alone; y and z are 0 and w is 1, as the checks below read back.
    component->set_weight(0.5f);
    const auto v = weight->get_vector4();
    EXPECT_EQ(v.x, 0.5f);
    EXPECT_EQ(v.y, 0.f);
    EXPECT_EQ(v.z, 0.f);
    EXPECT_EQ(v.w, 1.f);
    // Through the material's list, which is named after the mesh-morph shader.
    EXPECT_EQ(f.engine.value("vnt_shaders/vnt/lib/mesh_morph", 0)[0], 0.5f);

    // A LIPS morph leaves the material alone.
    auto lips = engine_asset<assets::morphing>(f.assets.create_morph("lips", api::morphing_type::LIPS));
    auto lips_component = api::face_morphing::create(api::morphing_type::LIPS);
    lips_component->set_morphing(lips);
    lips_component->set_weight(0.3f);
    // Null shows that no weight parameter was created for this kind of morph, even after the
    // component's weight was set.
    EXPECT_EQ(lips->get_material()->find_parameter("lips_weight"), nullptr);
}

// The binding follows changes to the tree. It is still missing while the holder stands alone, and
// it appears once the tracked entity becomes its grandparent, so attaching a subtree must also
// reach components deeper down.
TEST(face_morphing_component, mesh_morph_binds_the_face_texture_of_the_nearest_tracking_ancestor) {
    asset_fixture f;
    auto face = engine_asset<assets::face>(f.assets.create_face("face0"));
    auto morph = engine_asset<assets::morphing>(f.assets.create_morph("warp", api::morphing_type::MESH));
    auto tracked = std::make_shared<entity>("tracked");
    auto tracker = api::face_tracker::create();
    tracker->set_face(face);
    tracked->add_component(tracker->as_component());
    auto middle = std::make_shared<entity>("middle");
    auto holder = std::make_shared<entity>("holder");
    auto component = api::face_morphing::create(api::morphing_type::MESH);
    component->set_morphing(morph);
    holder->add_component(component->as_component());
    EXPECT_EQ(morph->get_material()->get_image("vnt_UVMORPH"), nullptr); // no parent yet
    // The middle entity has no tracker, so the search has to pass through it to the tracked one
    // above.
    middle->add_child(holder);
    tracked->add_child(middle);
    EXPECT_EQ(morph->get_material()->get_image("vnt_UVMORPH"),
              std::dynamic_pointer_cast<assets::face>(face)->get_auto_morph(0).attachment);

    // On the tracked entity itself nothing is bound.
    auto morph2 = engine_asset<assets::morphing>(f.assets.create_morph("warp2", api::morphing_type::MESH));
    auto self = api::face_morphing::create(api::morphing_type::MESH);
    self->set_morphing(morph2);
    // The search starts at the parent, not at the component's own entity. This entity has a
    // tracker but no parent, so the sampler stays null.
    tracked->add_component(self->as_component());
    EXPECT_EQ(morph2->get_material()->get_image("vnt_UVMORPH"), nullptr);
}

// Animation record: 900 ns long, 100 ns a frame, 10 frames.
std::shared_ptr<assets::mesh> animated_mesh(asset_manager& assets, render_engine& engine) {
    auto mesh = engine_asset<assets::mesh>(assets.create_static_mesh("animated"));
    mesh->set_sub_geometries({"a", "b"});
    skm::animation anim;
    anim.duration_ = 900;
    anim.frame_duration_ = 100;
    anim.frames_size_ = 10;
    mesh->set_animations({{"walk", anim}}, {std::make_shared<assets::texture>("walk track", &engine)});
    return mesh;
}

TEST(mesh_instance_component, animation_frames_by_mode) {
    asset_fixture f;
    auto mesh = animated_mesh(f.assets, f.engine);
    struct frame_case {
        api::animation_mode mode;
        int64_t position;
        float frame;
        api::animation_mode mode_after;
    };
    // The playing length is 901 ns, one more than the record. Looping takes the remainder, so 950
    // gives 49 and frame 0.49, and 901 gives frame 0. Playing once holds frame 9 at 901 and
    // switches to off at 902. Reversed play counts down from the end: (900 - 200) / 100 = 7. Fixed
    // mode divides without wrapping or clamping, so 5000 gives frame 50 of a 10-frame record.
    const std::vector<frame_case> cases{
        {api::animation_mode::loop, 950, 0.49f, api::animation_mode::loop},
        {api::animation_mode::loop, 850, 8.5f, api::animation_mode::loop},
        {api::animation_mode::loop, 901, 0.f, api::animation_mode::loop},
        {api::animation_mode::once, 850, 8.5f, api::animation_mode::once},
        {api::animation_mode::once, 901, 9.f, api::animation_mode::once},
        {api::animation_mode::once, 902, 9.f, api::animation_mode::off},
        {api::animation_mode::once_reversed, 200, 7.f, api::animation_mode::once_reversed},
        {api::animation_mode::once_reversed, 902, 0.f, api::animation_mode::off},
        {api::animation_mode::fixed, 250, 2.5f, api::animation_mode::fixed},
        {api::animation_mode::fixed, 5000, 50.f, api::animation_mode::fixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        components::mesh_instance instance;
        instance.set_mesh(mesh);
        instance.animation_change("walk", c.mode);
        instance.animation_play();
        // The offset is set after play and before the update. The first update after play only
        // takes its time as the starting point, so the 1000 adds nothing and the frame comes from
        // this offset alone.
        instance.set_animation_time_offset_ns(c.position);
        instance.update_animation(1000);
        expect_near(instance.get_animation_state().frame, c.frame);
        EXPECT_EQ(instance.get_animation_mode(), c.mode_after);
    }
}

TEST(mesh_instance_component, playback_timing) {
    asset_fixture f;
    auto mesh = animated_mesh(f.assets, f.engine);
    components::mesh_instance instance;
    EXPECT_TRUE(instance.is_animation_finished()); // position 0, duration 0, off
    instance.animation_seek(1950);                 // no animation yet: kept
    EXPECT_EQ(instance.get_animation_time_offset_ns(), 0);
    instance.set_mesh(mesh);
    EXPECT_EQ(instance.get_materials().size(), 2u);
    instance.animation_change("walk", api::animation_mode::loop);
    // One nanosecond more than the 900 of the record, so position 900 still belongs to the
    // animation and shows its last frame, 9.
    EXPECT_EQ(instance.get_animation_duration_ns(), 901);
    EXPECT_FALSE(instance.is_animation_playing());
    // Seeking wraps into the playing length: 1950 - 2 * 901 = 148. Setting the offset directly, as
    // below, stores 1950 unchanged.
    instance.animation_seek(1950);
    EXPECT_EQ(instance.get_animation_time_offset_ns(), 148);
    instance.set_animation_time_offset_ns(1950);
    EXPECT_EQ(instance.get_animation_time_offset_ns(), 1950);
    instance.set_animation_time_offset_ns(0);

    instance.animation_play();
    // -1 marks that no update time has been taken since play.
    EXPECT_EQ(instance.get_animation_pos_ns(), -1);
    instance.update_animation(0); // time 0 does nothing
    EXPECT_EQ(instance.get_animation_pos_ns(), -1);
    // The first non-zero time becomes the reference, so the offset does not move. The next update
    // adds the difference, 33000000, and the position holds that update's time, 38000000.
    instance.update_animation(5000000);
    EXPECT_EQ(instance.get_animation_time_offset_ns(), 0);
    instance.update_animation(5000000 + 33000000);
    // The stored offset is not wrapped, though it is far beyond 901; looping is applied when the
    // frame is worked out.
    EXPECT_EQ(instance.get_animation_time_offset_ns(), 33000000);
    EXPECT_EQ(instance.get_animation_pos_ns(), 38000000);

    // A rejected change has to leave the running animation as it was, so the mode and the offset
    // are checked again after each throw.
    for (int bad : {-1, 5, 7}) {
        SCOPED_TRACE(bad);
        vnt::test::expect_engine_error<std::logic_error>(
            [&] { instance.animation_change("walk", api::animation_mode(bad)); }, "Unsupported animation mode");
        EXPECT_EQ(instance.get_animation_mode(), api::animation_mode::loop);
        EXPECT_EQ(instance.get_animation_time_offset_ns(), 33000000);
    }

    // The state is returned by reference, so this write bypasses the check in animation_change.
    // update_animation has to reject the value by itself.
    instance.get_animation_state().mode = api::animation_mode(7);
    vnt::test::expect_engine_error<std::logic_error>([&] { instance.update_animation(40000000); },
                                                     "Unsupported animation mode");
}

TEST(mesh_instance_component, materials_and_bone_textures) {
    asset_fixture f;
    components::mesh_instance instance;
    auto material = std::make_shared<assets::material>("m", f.assets.get_render_engine());
    instance.set_sub_geometry_material("a", material); // no mesh: ignored
    EXPECT_TRUE(instance.get_materials().empty());
    auto mesh = animated_mesh(f.assets, f.engine);
    instance.set_mesh(mesh);
    instance.set_sub_geometry_material("a", material);
    EXPECT_EQ(instance.get_sub_geometry_material("a"), material);
    // Giving a material to a sub-geometry also binds the mesh's first animation track to it, so
    // the mesh must be set before the material.
    EXPECT_EQ(material->get_image("vnt_BONES"), mesh->get_animation_track(0));
    EXPECT_EQ(instance.get_physics_simulator(), nullptr); // no hierarchy
    instance.set_mesh(mesh);                              // the same mesh keeps the materials
    EXPECT_EQ(instance.get_sub_geometry_material("a"), material);
    vnt::test::expect_engine_error<std::logic_error>([&] { mesh->get_animation_track(1); },
                                                     "track < m_animation_textures.size(): invalid animation track.");
}

// Two tracked entities are nested, with the holder under the inner one, so the faces compared
// below show that the search stops at the first tracker it meets on the way up.
TEST(mesh_instance_component, morph_samplers_are_bound_only_when_declared_from_the_nearest_tracker) {
    asset_fixture f;
    auto near_face = engine_asset<assets::face>(f.assets.create_face("near"));
    auto far_face = engine_asset<assets::face>(f.assets.create_face("far"));
    auto far_tracked = std::make_shared<entity>("far");
    auto far_tracker = api::face_tracker::create();
    far_tracker->set_face(far_face);
    far_tracked->add_component(far_tracker->as_component());
    auto near_tracked = std::make_shared<entity>("near");
    auto near_tracker = api::face_tracker::create();
    near_tracker->set_face(near_face);
    near_tracked->add_component(near_tracker->as_component());
    far_tracked->add_child(near_tracked);

    auto mesh = engine_asset<assets::mesh>(f.assets.create_static_mesh("plain"));
    mesh->set_sub_geometries({"only_morph", "all", "none"});
    auto only_morph = std::make_shared<assets::material>("only_morph", f.assets.get_render_engine());
    // Adding a null image declares the sampler without giving it a texture. The instance fills in
    // declared names and adds none of its own.
    only_morph->add_image("vnt_MORPH", nullptr);
    auto all = std::make_shared<assets::material>("all", f.assets.get_render_engine());
    for (const char* s : {"vnt_UVMORPH", "vnt_MORPH", "vnt_UVMORPH_FISHEYE"}) all->add_image(s, nullptr);
    auto none = std::make_shared<assets::material>("none", f.assets.get_render_engine());
    auto instance = api::mesh_instance::create();
    instance->set_mesh(mesh);
    instance->set_sub_geometry_material("only_morph", only_morph);
    instance->set_sub_geometry_material("all", all);
    instance->set_sub_geometry_material("none", none);
    auto holder = std::make_shared<entity>("holder");
    holder->add_component(instance->as_component());
    // This link gives the holder its tracked ancestors, so the morph textures are checked after
    // it.
    near_tracked->add_child(holder);

    auto near = std::dynamic_pointer_cast<assets::face>(near_face);
    // Samplers map to the face's auto morphs by index: 0 for vnt_UVMORPH, 1 for vnt_MORPH and 2
    // for vnt_UVMORPH_FISHEYE. The list still has one name, so nothing undeclared was added.
    EXPECT_EQ(only_morph->get_samplers(), std::vector<std::string>{"vnt_MORPH"});
    EXPECT_EQ(only_morph->get_image("vnt_MORPH"), near->get_auto_morph(1).attachment);
    EXPECT_EQ(all->get_image("vnt_UVMORPH"), near->get_auto_morph(0).attachment);
    EXPECT_EQ(all->get_image("vnt_UVMORPH_FISHEYE"), near->get_auto_morph(2).attachment);
    EXPECT_TRUE(none->get_samplers().empty());

    // An empty face binds nothing.
    auto empty = engine_asset<assets::empty_face>(f.assets.create_empty_face("empty"));
    auto empty_tracked = std::make_shared<entity>("empty");
    auto empty_tracker = api::face_tracker::create();
    empty_tracker->set_face(empty);
    empty_tracked->add_component(empty_tracker->as_component());
    auto other = std::make_shared<assets::material>("other", f.assets.get_render_engine());
    // The sampler is declared and a tracker is above it, so a null image after attaching comes
    // from the kind of face and not from a missing name.
    other->add_image("vnt_MORPH", nullptr);
    auto instance2 = api::mesh_instance::create();
    instance2->set_mesh(mesh);
    instance2->set_sub_geometry_material("all", other);
    auto holder2 = std::make_shared<entity>("holder2");
    holder2->add_component(instance2->as_component());
    empty_tracked->add_child(holder2);
    EXPECT_EQ(other->get_image("vnt_MORPH"), nullptr);
    vnt::test::expect_engine_error<std::logic_error>([&] { empty->set_face_mesh(mesh); },
                                                     "empty_face can't contain mesh");
}

} // namespace
