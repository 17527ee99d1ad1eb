// The face, hand and morphing classes as effect scripts use them, on a real scene: the beauty
// morph's weights, the face morphing's create and casts, the MESH morph weight that reaches the
// morph's material, faces, hands and trackers, and the bone physics' constraints and colliders.
// Every outcome is read back from the engine objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene_api_testing.hpp"
#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/interfaces/trackers.hpp"
#include "vnt/scene/internal/assets/hand.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/components/physics_simulator.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/testing/boned_mesh.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace vnt::test {
namespace {

namespace api = vnt::interfaces;

using face_api = scene_api_gl_test;

// Puts the four components into a vector, which EXPECT_EQ can compare and print as a whole.
std::vector<float> xyzw(const api::vec4& v) { return {v.x, v.y, v.z, v.w}; }

// The three weights meet the component's weight at different moments. With the weight at 0.5 all
// of them read 0.5 * 0.8 = 0.4. Once it is 1, the nose reads 1 * 0.8 = 0.8 and the other two stay
// at 0.4. The order of the calls is therefore part of the test: setWeight(0.5) has to come before
// the setters.
TEST_F(face_api, beauty_morph_weights_follow_the_component_weight) {
    auto component = api::face_morphing::create(api::morphing_type::BEAUTY);
    auto beauty = component->as_beauty_morphing();
    give("morph", component);
    run("var beauty = t.morph.asBeautyMorphing(); t.morph.setWeight(0.5);"
        "beauty.setFaceWeight(0.8); beauty.setNoseWeight(0.8); beauty.setEyesWeight(0.8);");
    EXPECT_FLOAT_EQ(component->get_weight(), 0.5f);
    EXPECT_FLOAT_EQ(beauty->get_face_weight(), 0.4f);
    EXPECT_FLOAT_EQ(beauty->get_nose_weight(), 0.4f);
    EXPECT_FLOAT_EQ(beauty->get_eyes_weight(), 0.4f);
    run("t.morph.setWeight(1);");
    EXPECT_FLOAT_EQ(beauty->get_face_weight(), 0.4f) << "the face weight took the weight when it was set";
    EXPECT_FLOAT_EQ(beauty->get_nose_weight(), 0.8f) << "the nose weight takes it when it is read";
    EXPECT_FLOAT_EQ(beauty->get_eyes_weight(), 0.4f);
}

TEST_F(face_api, face_morphing_create_and_its_casts) {
    log_recording log;
    // These are globals on purpose: take reads them by name, and the rows further down call
    // methods on them.
    run("var beautyMade = vnt.FaceMorphing.create(0), meshMade = vnt.FaceMorphing.create(1),"
        "    lipsMade = vnt.FaceMorphing.create(2);");
    auto beauty = take<api::face_morphing>("beautyMade");
    auto mesh = take<api::face_morphing>("meshMade");
    ASSERT_TRUE(beauty && mesh && take<api::face_morphing>("lipsMade"));
    // The dynamic casts look at the concrete class behind the interface, which tells that 0 made a
    // beauty morph and 1 did not.
    EXPECT_NE(std::dynamic_pointer_cast<components::beauty_morphing>(beauty), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<components::beauty_morphing>(mesh), nullptr);
    // A new component starts visible and with full weight.
    EXPECT_TRUE(mesh->is_visible());
    EXPECT_EQ(mesh->get_weight(), 1.f);
    EXPECT_TRUE(failed_calls(log).empty());

    struct row {
        const char* call;
        const char* failure; // the end of the one failure record; empty: none
    };
    const row rows[] = {
        {"vnt.FaceMorphing.create(5)", "invalid morph time."},
        {"beautyMade.asBeautyMorphing() instanceof Object", ""},
        {"meshMade.asBeautyMorphing()", "Bad component cast"},
        {"lipsMade.asBeautyMorphing()", "Bad component cast"},
    };
    for (const auto& r : rows) {
        // A recording of its own for each call, so that the failure of one row is not counted in
        // the next.
        log_recording one;
        const std::string result = run("String(" + std::string(r.call) + ")");
        const auto failures = failed_calls(one);
        // An empty failure text marks a row whose call has to succeed. Its script is an instanceof
        // test, hence the result "true".
        if (*r.failure == 0) {
            EXPECT_EQ(result, "true") << r.call;
            EXPECT_TRUE(failures.empty()) << r.call;
            continue;
        }
        EXPECT_EQ(result, "undefined") << r.call;
        // ASSERT rather than EXPECT, because the lines below read failures[0].
        ASSERT_EQ(failures.size(), 1u) << r.call;
        EXPECT_EQ(failures[0].rfind("Exception: ", 0), 0u) << failures[0];
        EXPECT_NE(failures[0].find(r.failure), std::string::npos) << failures[0];
    }
    EXPECT_EQ(run("String(vnt.FaceMorphing.create(1).isVisible())"), "true") << "the next call works";
}

TEST_F(face_api, a_mesh_morph_weight_reaches_the_morph_material) {
    install_synthetic_head(); // every morph builds its static-position pass from the face mesh
    // The concrete class is needed to get at the material; the script is given the interface
    // pointers.
    auto nose = std::static_pointer_cast<assets::morphing>(assets->create_morph("nose", api::morphing_type::MESH));
    auto lips = std::static_pointer_cast<assets::morphing>(assets->create_morph("lips", api::morphing_type::LIPS));
    auto component = api::face_morphing::create(api::morphing_type::MESH);
    give("component", component);
    give("nose", std::static_pointer_cast<api::morphing>(nose));
    give("lips", std::static_pointer_cast<api::morphing>(lips));
    // The parameter belongs to the nose morph's material and is kept for both checks, so the
    // second one sees any later write to it.
    auto weight = nose->get_material()->find_parameter("nose_weight");
    ASSERT_NE(weight, nullptr);

    // The morph is set before the weight, so the weight has a material to go to. It lands in x,
    // and the other components read 0, 0, 1.
    run("t.component.setMorphing(t.nose); t.component.setWeight(0.3);");
    EXPECT_EQ(component->get_morphing(), nose);
    EXPECT_EQ(xyzw(weight->get_vector4()), (std::vector<float>{0.3f, 0, 0, 1}));
    // With lips in place, 0.6 stays in the component. The nose's material keeps 0.3, so a morph
    // that has been replaced is not written any more either.
    run("t.component.setMorphing(t.lips); t.component.setWeight(0.6); t.component.setVisible(false);");
    EXPECT_EQ(xyzw(weight->get_vector4()), (std::vector<float>{0.3f, 0, 0, 1}))
        << "only a MESH morph has a weight parameter";
    EXPECT_FLOAT_EQ(component->get_weight(), 0.6f);
    EXPECT_FALSE(component->is_visible());
    // The type numbers are those that FaceMorphing.create takes: 1 for MESH, 2 for LIPS.
    EXPECT_EQ(run("t.nose.getName() + ' ' + t.nose.getMorphingType() + ' ' + t.lips.getMorphingType()"), "nose 1 2");
}

TEST_F(face_api, faces_hands_and_trackers) {
    auto face = assets->create_face("face0");
    auto slot = assets->create_empty_face("slot");
    auto hand = std::static_pointer_cast<assets::hand>(assets->create_hand("hand0"));
    give("face", face);
    give("slot", slot);
    give("hand", std::static_pointer_cast<api::hand>(hand));

    log_recording log;
    // A real face accepts null as its mesh. The empty face refuses the same call below, since it
    // can't take a mesh at all.
    run("t.face.setIndex(2); t.slot.setIndex(1); t.face.setFaceMesh(null);");
    EXPECT_EQ(face->get_index(), 2);
    EXPECT_EQ(slot->get_index(), 1);
    EXPECT_TRUE(failed_calls(log).empty());
    EXPECT_EQ(run("String(t.slot.setFaceMesh(null))"), "undefined");
    ASSERT_EQ(failed_calls(log).size(), 1u);
    EXPECT_NE(failed_calls(log)[0].find("empty_face can't contain mesh"), std::string::npos);
    hand->set_gesture(api::gesture_type::ROCK);
    // The empty place after the 2 is the slot's missing mesh, which join writes as nothing. The
    // last number, 4, is the ROCK gesture.
    EXPECT_EQ(run("[t.face.getName(), t.face.getIndex(), t.slot.getFaceMesh(), t.hand.getName(), t.hand.getGesture()]"
                  ".join()"),
              "face0,2,,hand0,4");

    run("var faceTracker = vnt.FaceTracker.create(); faceTracker.setFace(t.face);"
        "var handTracker = vnt.HandTracker.create(); handTracker.setHand(t.hand); handTracker.setType(2);");
    auto face_tracker = take<api::face_tracker>("faceTracker");
    auto hand_tracker = take<api::hand_tracker>("handTracker");
    ASSERT_TRUE(face_tracker && hand_tracker);
    EXPECT_EQ(face_tracker->get_face(), face);
    EXPECT_EQ(hand_tracker->get_hand(), hand);
    EXPECT_EQ(hand_tracker->get_type(), api::hand_tracker_type::TEX_NAILS);
    // No frame has been processed, so the tracker has a face object but no detection: hasFace is
    // false, there are no ears, and yet both eyes count as open.
    EXPECT_EQ(
        run("var e = faceTracker.getEyesStatus(); [faceTracker.hasFace(), faceTracker.isMouthOpen(),"
            " e.isLeftOpen, e.isRightOpen, faceTracker.getEars().length, faceTracker.getFace().getName()].join()"),
        "false,false,true,true,0,face0");
    // The statics ignore their `this`: an instance's, none at all.
    EXPECT_EQ(run("var detached = vnt.HandTracker.create;"
                  "[typeof faceTracker.create().hasFace, typeof detached().setType].join()"),
              "function,function");
    // Still the single failure of the slot's setFaceMesh, so none of the tracker calls has failed.
    EXPECT_EQ(failed_calls(log).size(), 1u);
}

// A mesh instance of a mesh with two bones ("root", "tip"), so that it has a physics simulator.
struct boned_instance {
    explicit boned_instance(asset_manager& assets) { instance.set_mesh(make_boned_mesh(assets)); }
    // Dereferences without a check and relies on the mesh set in the constructor.
    vnt::physics_simulator& simulator() { return *instance.get_engine_physics_simulator(); }
    // Builds the JSON anew on each call, so a result held by a test does not follow later changes.
    nlohmann::json settings() { return simulator().to_json(); }

    components::mesh_instance instance;
};

// A stiffness below 1 makes a soft constraint that keeps its value; from 1 on the link is rigid
// and is listed as 1, so 2 also reads 1.0. A second call for the same pair adds an entry instead
// of replacing the first, which gives 0.25 and 1.0. An unknown bone name adds nothing and is no
// failure.
TEST_F(face_api, physics_constraints_by_stiffness) {
    struct row {
        const char* call;
        std::vector<double> constraints; // soft stiffnesses first, then 1 per rigid link
    };
    const row rows[] = {
        {"setConstraint('root', 'tip', 0.5)", {0.5}},
        {"setConstraint('root', 'tip', 1)", {1.0}},
        {"setConstraint('tip', 'root', 2)", {1.0}},
        {"setConstraint('root', 'tip', 0.25); p.setConstraint('root', 'tip', 3)", {0.25, 1.0}},
        {"setConstraint('root', 'nobody', 0.5)", {}},
    };
    for (const auto& r : rows) {
        // A new instance for each row, because constraints add up.
        boned_instance boned(*assets);
        give("physics", boned.instance.get_physics_simulator());
        log_recording log;
        // The prefix "p." reaches just the first call of a row; a second one has to write it out
        // itself.
        run(std::string("var p = t.physics; p.") + r.call + ";");
        const auto settings = boned.settings();
        std::vector<double> found;
        // Without constraints the key may be absent, and reading a missing key of a const JSON
        // object is undefined behaviour.
        if (settings.contains("constraints"))
            for (const auto& c : settings["constraints"]) found.push_back(c["length"].get<double>());
        EXPECT_EQ(found, r.constraints) << r.call;
        EXPECT_TRUE(failed_calls(log).empty()) << r.call;
    }
}

TEST_F(face_api, physics_settings_and_collider_indices) {
    boned_instance boned(*assets);
    give("physics", boned.instance.get_physics_simulator());
    log_recording log;
    run("var p = t.physics; p.setInvMass('tip', 0.25); p.setInvMass('nobody', 3); p.setDamping(0.5);"
        "p.setGravity(new vnt.Vec3(0, -9, 1)); p.setBonesInMvSpace(true);"
        "p.setSphereCollider(3, new vnt.Vec3(1, 2, 3), 4); p.setSphereCollider(255, new vnt.Vec3(0, 0, 0), 1); "
        "p.reset();");
    // A reference to the live state, in contrast to the JSON that settings() builds. Bone 0 is
    // "root" and bone 1 is "tip", so inv_masses()[1] is the value set by name; the unknown bone is
    // passed over.
    auto& bones = boned.simulator().bone_physics;
    EXPECT_EQ(bones.inv_masses()[1], 0.25f);
    EXPECT_EQ(bones.damping(), 0.5f);
    EXPECT_EQ(bones.gravity(), glm::vec3(0, -9, 1));
    EXPECT_TRUE(boned.simulator().bones_in_mv_space);
    // Copied out, since settings() returns a temporary that is gone after this statement.
    auto spheres = boned.settings()["spheres"];
    ASSERT_EQ(spheres.size(), 256u);
    EXPECT_EQ(spheres[3]["radius"].get<double>(), 4.0);
    EXPECT_EQ(spheres[3]["center"]["z"].get<double>(), 3.0);
    EXPECT_TRUE(failed_calls(log).empty());

    // The first index on either side of the allowed 0 to 255. The message must show -1 as it was
    // given, not as a large unsigned number, and a refused call must not lengthen the list. p is
    // still the global from the script above.
    for (const char* index : {"256", "-1"}) {
        log_recording one;
        EXPECT_EQ(run(std::string("String(p.setSphereCollider(") + index + ", new vnt.Vec3(0, 0, 0), 1))"),
                  "undefined");
        const auto failures = failed_calls(one);
        ASSERT_EQ(failures.size(), 1u) << index;
        EXPECT_NE(failures[0].find(std::string("Sphere collider index out of range: ") + index), std::string::npos);
        EXPECT_EQ(boned.settings()["spheres"].size(), 256u);
    }
}

TEST_F(face_api, physics_settings_from_a_script_act_on_the_next_frame) {
    boned_instance boned(*assets);
    give("physics", boned.instance.get_physics_simulator());
    auto& simulator = boned.simulator();
    // Steps the simulation to the time k / 30 seconds, with neither head movement nor rotation.
    // Index 1 is the tip bone, and its position is the fourth number of each of the three rows.
    // The test calls it with rising k, so time moves forward.
    const auto frame = [&](int k) {
        const auto& m = simulator.step(glm::mat4(1.f), glm::quat(1, 0, 0, 0), float(k) / 30.f);
        return glm::vec3(m[1][0][3], m[1][1][3], m[1][2][3]); // the tip bone's position
    };
    EXPECT_EQ(frame(0), glm::vec3(0, 1, 0));
    run("var p = t.physics; p.setGravity(new vnt.Vec3(30, 0, 0));");
    const glm::vec3 moved = frame(1);
    EXPECT_GT(moved.x, 0.f) << "the next frame already falls sideways";
    // Lets the sideways pull act for 18 more frames, so that the reset has real motion to clear.
    for (int k = 2; k < 20; ++k) frame(k);
    // Gravity is set to zero as well; otherwise the pull of 30 would move the tip again in the
    // very next step and hide the effect of the reset.
    run("p.reset(); p.setGravity(new vnt.Vec3(0, 0, 0));");
    const glm::vec3 again = frame(20);
    EXPECT_NEAR(again.x, 0.f, 1e-5f) << "the next frame starts from rest";
    EXPECT_NEAR(again.y, 1.f, 1e-5f);
}

} // namespace
} // namespace vnt::test
