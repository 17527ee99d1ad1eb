#pragma once
// Declarations of every feature class the recognizer's registry knows, and of the two network
// runners the network features are built over. Declaring is enough to give a class its id (the run-
// time type id needs no definition), so the framework, the facade's task order, the public id table
// and the heavy features name the classes of every package without including any of them.
namespace vnt::nn {
class tflite_runner;
class dummy_runner;
} // namespace vnt::nn

namespace vnt::features {

// Correction activators and expression triggers.
class eyes_correction_activator;
class lips_correction_activator;
class face_mesh_correction_activator;
class ears_correction_activator;
class actionunits_antijitter_activator;
class open_mouth;
class smile;
class raised_brows;
class shifted_brows;
class eyes_closed;

// Face tracking and face attributes.
class frx_meta;
template <typename runner_t>
class face_detector_nn;
template <typename runner_t>
class frx_prior_nn;
template <typename runner_t>
class landmark_detector_nn;
template <typename runner_t>
class occlusion;
class light_correction;
class glasses;
class pulse;
class ruler;

// Beauty, segmentation and body.
template <typename runner_t>
class background;
template <typename runner_t>
class hair_segmentation;
template <typename runner_t>
class face_skin_segm;
template <typename runner_t>
class skin_segm;
template <typename runner_t>
class body_segmentation;
class actionunits;
class hair_strand;
class eyes;
class acne_detector;
template <typename runner_t>
class face_reconstruction;
template <typename runner_t>
class eye_segmentation;
template <typename runner_t>
class lips_segm;
template <typename runner_t>
class face_segm;
class brows_segm;
template <typename runner_t>
class eyebags;
class eyebags_inpaint;
template <typename runner_t>
class face_acne;
class face_acne_inpaint;
class acne_eyebags;
template <typename runner_t>
class body_box;
template <typename runner_t>
class pose_estimation;
class lips_shine;
template <typename runner_t>
class neck_segm;
class beauty_preproc;

// Hands, nails and accessories.
template <typename runner_t>
class hand_detector;
template <typename runner_t>
class hand_skelet;
template <typename runner_t>
class hand_gestures;
template <typename runner_t>
class nails;
template <typename runner_t>
class ring;
template <typename runner_t>
class textured_nails;
template <typename runner_t>
class watch;
template <typename runner_t>
class face_match;
template <typename runner_t>
class face_attributes;

} // namespace vnt::features

namespace vnt {

template <typename feature_t, typename dependency_t>
class feature_dep_injector;

// The engine's one injector: face reconstruction that runs after the acne detector.
using acne_feature_injector =
    feature_dep_injector<features::face_reconstruction<nn::tflite_runner>, features::acne_detector>;

} // namespace vnt
