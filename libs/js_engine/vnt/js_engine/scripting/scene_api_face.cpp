/*
 * Builds script classes by chaining calls on what add_class returns, pairing an engine member
 * function, given as a template argument, with the name scripts use. The pairing is fixed at
 * compile time: renaming an engine operation breaks the build here, while changing a quoted name
 * still compiles and breaks the effects that call the old one. The functions share no state beyond
 * the module passed in. In scripts the classes meet through the trackers, which have members to
 * set and get a face or hand, and through FaceMorphing, which does the same for a morphing.
 */
#include "vnt/js_engine/scripting/scene_api_face.hpp"

#include "vnt/scene/interfaces/face.hpp"
#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/interfaces/hand.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/interfaces/morphing.hpp"
#include "vnt/scene/interfaces/trackers.hpp"

namespace vnt::scripting {

namespace api = vnt::interfaces;

// No "create" is bound here, so a script has to get its Face from another part of the API, such as
// FaceTracker's "getFace". The name is read-only to scripts, unlike the index and the face mesh.
void register_js_face(js::bind::module& module) {
    module.add_class<api::face>("Face")
        .method<&api::face::get_name>("getName")
        .method<&api::face::set_index>("setIndex")
        .method<&api::face::get_index>("getIndex")
        .method<&api::face::set_face_mesh>("setFaceMesh")
        .method<&api::face::get_face_mesh>("getFaceMesh");
}

// The gesture has a getter and no setter: a script can react to it but cannot force one.
void register_js_hand(js::bind::module& module) {
    module.add_class<api::hand>("Hand")
        .method<&api::hand::get_name>("getName")
        .method<&api::hand::set_mesh>("setMesh")
        .method<&api::hand::get_mesh>("getMesh")
        .method<&api::hand::get_gesture>("getGesture");
}

void register_js_morphing(js::bind::module& module) {
    module.add_class<api::morphing>("Morphing")
        .method<&api::morphing::get_morphing_type>("getMorphingType")
        .method<&api::morphing::get_name>("getName")
        .method<&api::morphing::set_warp_mesh>("setWarpMesh")
        .method<&api::morphing::get_warp_mesh>("getWarpMesh");
}

// No way back to FaceMorphing is bound, so a script that also needs visibility or the overall
// weight must keep the FaceMorphing on which it called "asBeautyMorphing".
void register_js_beauty_morphing(js::bind::module& module) {
    module.add_class<api::beauty_morphing>("BeautyMorphing")
        .method<&api::beauty_morphing::set_face_weight>("setFaceWeight")
        .method<&api::beauty_morphing::get_face_weight>("getFaceWeight")
        .method<&api::beauty_morphing::set_nose_weight>("setNoseWeight")
        .method<&api::beauty_morphing::get_nose_weight>("getNoseWeight")
        .method<&api::beauty_morphing::set_eyes_weight>("setEyesWeight")
        .method<&api::beauty_morphing::get_eyes_weight>("getEyesWeight");
}

void register_js_face_morphing(js::bind::module& module) {
    module.add_class<api::face_morphing>("FaceMorphing")
        .method<&api::face_morphing::create>("create")
        .method<&api::face_morphing::set_morphing>("setMorphing")
        .method<&api::face_morphing::get_morphing>("getMorphing")
        .method<&api::face_morphing::is_visible>("isVisible")
        .method<&api::face_morphing::set_visible>("setVisible")
        .method<&api::face_morphing::set_weight>("setWeight")
        .method<&api::face_morphing::get_weight>("getWeight")
        .method<&api::face_morphing::as_component>("asComponent")
        .method<&api::face_morphing::as_beauty_morphing>("asBeautyMorphing");
}

// "asComponent" has its counterpart in Component's "asFaceTracker", so a script can go both ways
// between the two classes.
void register_js_face_tracker(js::bind::module& module) {
    module.add_class<api::face_tracker>("FaceTracker")
        .method<&api::face_tracker::create>("create")
        .method<&api::face_tracker::set_face>("setFace")
        .method<&api::face_tracker::get_face>("getFace")
        .method<&api::face_tracker::has_face>("hasFace")
        .method<&api::face_tracker::is_mouth_open>("isMouthOpen")
        .method<&api::face_tracker::is_smiling>("isSmiling")
        .method<&api::face_tracker::is_eyebrows_up>("isEyebrowsUp")
        .method<&api::face_tracker::is_disgust>("isDisgust")
        .method<&api::face_tracker::as_component>("asComponent")
        .method<&api::face_tracker::get_eyes_status>("getEyesStatus")
        .method<&api::face_tracker::get_ears>("getEars");
}

// Component has no counterpart to this "asComponent": a script that will need the hand tracker's
// own members later should hold on to the HandTracker itself. The type can be set but not read
// back.
void register_js_hand_tracker(js::bind::module& module) {
    module.add_class<api::hand_tracker>("HandTracker")
        .method<&api::hand_tracker::create>("create")
        .method<&api::hand_tracker::set_hand>("setHand")
        .method<&api::hand_tracker::get_hand>("getHand")
        .method<&api::hand_tracker::as_component>("asComponent")
        .method<&api::hand_tracker::set_type>("setType");
}

// Setters and "reset" only: a script cannot read a value back, so one that adjusts a setting step
// by step has to remember the last value it passed.
void register_js_physics_simulator(js::bind::module& module) {
    module.add_class<api::physics_simulator>("PhysicsSimulator")
        .method<&api::physics_simulator::set_inv_mass>("setInvMass")
        .method<&api::physics_simulator::set_constraint>("setConstraint")
        .method<&api::physics_simulator::set_damping>("setDamping")
        .method<&api::physics_simulator::set_sphere_collider>("setSphereCollider")
        .method<&api::physics_simulator::set_gravity>("setGravity")
        .method<&api::physics_simulator::set_bones_in_mv_space>("setBonesInMvSpace")
        .method<&api::physics_simulator::reset>("reset");
}

} // namespace vnt::scripting
