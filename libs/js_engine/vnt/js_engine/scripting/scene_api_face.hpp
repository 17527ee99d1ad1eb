#pragma once
// The face, hand and morphing classes of the scene API: "Face", "Hand", "Morphing",
// "BeautyMorphing", "FaceMorphing", "FaceTracker", "HandTracker" and "PhysicsSimulator". Each
// function registers one class on the namespace object, its members in the order scripts see them;
// every member calls the engine interface operation of its name. Run by register_js_scene_api.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include "vnt/js_engine/js_binder/js_binder.hpp"

namespace vnt::scripting {

void register_js_face(js::bind::module& module);
void register_js_hand(js::bind::module& module);
void register_js_morphing(js::bind::module& module);
void register_js_beauty_morphing(js::bind::module& module);
void register_js_face_morphing(js::bind::module& module);
void register_js_face_tracker(js::bind::module& module);
void register_js_hand_tracker(js::bind::module& module);
void register_js_physics_simulator(js::bind::module& module);

} // namespace vnt::scripting
