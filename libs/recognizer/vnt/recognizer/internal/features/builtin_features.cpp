/*
 * Assembles the built-in feature registry in a fixed start order. The four packages first fill a
 * temporary list in whatever order they like; the list is then emptied entry by entry along the
 * task order table and moved into the caller's registry. Table and packages must name exactly the
 * same classes, and a mismatch in either direction throws a logic error.
 */
#include "vnt/recognizer/internal/features/builtin_features.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "vnt/recognizer/internal/features/body/body_features.hpp"
#include "vnt/recognizer/internal/features/face/face_features.hpp"
#include "vnt/recognizer/internal/features/feature_classes.hpp"
#include "vnt/recognizer/internal/features/other/mask_features.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::features {

namespace {

using nn::dummy_runner;
using nn::tflite_runner;
using registry::id_of;

using id_fn = uint64_t (*)();

// Every built-in class once, in the order its tasks start in.
constexpr std::array<id_fn, 53> task_order{
    &id_of<eyes_correction_activator>,
    &id_of<lips_correction_activator>,
    &id_of<face_mesh_correction_activator>,
    &id_of<ears_correction_activator>,
    &id_of<actionunits_antijitter_activator>,
    &id_of<frx_meta>,
    &id_of<face_detector_nn<tflite_runner>>,
    &id_of<frx_prior_nn<tflite_runner>>,
    &id_of<landmark_detector_nn<tflite_runner>>,
    &id_of<background<tflite_runner>>,
    &id_of<hair_segmentation<tflite_runner>>,
    &id_of<face_skin_segm<tflite_runner>>,
    &id_of<skin_segm<tflite_runner>>,
    &id_of<body_segmentation<tflite_runner>>,
    &id_of<actionunits>,
    &id_of<open_mouth>,
    &id_of<smile>,
    &id_of<raised_brows>,
    &id_of<shifted_brows>,
    &id_of<eyes_closed>,
    &id_of<hair_strand>,
    &id_of<eyes>,
    &id_of<ruler>,
    &id_of<pulse>,
    &id_of<acne_detector>,
    &id_of<face_reconstruction<tflite_runner>>,
    &id_of<acne_feature_injector>,
    &id_of<occlusion<dummy_runner>>,
    &id_of<eye_segmentation<tflite_runner>>,
    &id_of<lips_segm<tflite_runner>>,
    &id_of<face_segm<tflite_runner>>,
    &id_of<brows_segm>,
    &id_of<glasses>,
    &id_of<eyebags<dummy_runner>>,
    &id_of<eyebags_inpaint>,
    &id_of<face_acne<tflite_runner>>,
    &id_of<face_acne_inpaint>,
    &id_of<acne_eyebags>,
    &id_of<body_box<tflite_runner>>,
    &id_of<pose_estimation<tflite_runner>>,
    &id_of<hand_detector<tflite_runner>>,
    &id_of<hand_skelet<tflite_runner>>,
    &id_of<hand_gestures<tflite_runner>>,
    &id_of<nails<tflite_runner>>,
    &id_of<lips_shine>,
    &id_of<neck_segm<tflite_runner>>,
    &id_of<beauty_preproc>,
    &id_of<ring<tflite_runner>>,
    &id_of<textured_nails<tflite_runner>>,
    &id_of<light_correction>,
    &id_of<watch<tflite_runner>>,
    &id_of<face_match<tflite_runner>>,
    &id_of<face_attributes<tflite_runner>>,
};

} // namespace

// Entries already in the registry stay in front. A throw for a missing class can leave the earlier
// part of the table appended, so a caller that catches it should discard the vector.
void register_builtin_features(std::vector<feature_entry>& registry) {
    std::vector<feature_entry> entries;
    register_core_features(entries);
    register_face_features(entries);
    register_masks_features(entries);
    register_body_features(entries);
    // This loop follows the table and does not sort by dependencies, so the table itself must list
    // a class after those it depends on, as hand_skelet stands before hand_gestures and ring.
    for (const auto id : task_order) {
        // The table holds functions, not numbers, so the ids are obtained here at run time.
        const auto found =
            std::find_if(entries.begin(), entries.end(), [id](const feature_entry& e) { return e.id == id(); });
        // An id listed twice in the table also ends here, because its entry was taken out the
        // first time.
        if (found == entries.end())
            VNT_THROW_LOGIC("recognizer: no feature package registers the class with id " + std::to_string(id()));
        // Moved before the erase, which destroys the element and invalidates the iterator.
        registry.push_back(std::move(*found));
        entries.erase(found);
    }
    // What remains was registered without a row in the table, or registered twice under one id.
    if (!entries.empty())
        VNT_THROW_LOGIC("recognizer: feature " + entries.front().name + " has no place in the task order");
}

// Starts from an empty vector, so a throw leaves nothing half filled behind.
std::vector<feature_entry> builtin_registry() {
    std::vector<feature_entry> registry;
    register_builtin_features(registry);
    return registry;
}

} // namespace vnt::features
