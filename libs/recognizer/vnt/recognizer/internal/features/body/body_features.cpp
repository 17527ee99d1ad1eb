/*
 * Appends the nine tflite feature classes of the body package to a caller's list of registry
 * entries, each under a text name and, where declared, with the ids of the classes it depends on.
 * The built-in registry collects this list together with those of the other packages and then puts
 * everything into its own task order, so the order written here does not decide when a task
 * starts.
 */
#include "vnt/recognizer/internal/features/body/body_features.hpp"

#include "vnt/recognizer/internal/features/body/body_box.hpp"
#include "vnt/recognizer/internal/features/body/pose_estimation.hpp"
#include "vnt/recognizer/internal/features/feature_classes.hpp"
#include "vnt/recognizer/internal/features/hands/hand_detector.hpp"
#include "vnt/recognizer/internal/features/hands/hand_gestures.hpp"
#include "vnt/recognizer/internal/features/hands/hand_skelet.hpp"
#include "vnt/recognizer/internal/features/hands/ring.hpp"
#include "vnt/recognizer/internal/features/hands/watch.hpp"
#include "vnt/recognizer/internal/features/nails/nails.hpp"
#include "vnt/recognizer/internal/features/nails/textured_nails.hpp"

namespace vnt::features {

// An entry added here also needs its id in the task order of the built-in registry, which throws
// on an entry without a place there.
void register_body_features(std::vector<feature_entry>& entries) {
    using nn::tflite_runner;
    using registry::built;
    using registry::id_of;
    using registry::with_options;
    // Gestures, rings and textured nails name this same id as a dependency.
    const auto hands = id_of<hand_skelet<tflite_runner>>();
    // Inserting at the end keeps entries that other packages have already added.
    entries.insert(entries.end(), {
                                      built<body_box<tflite_runner>>("body_box<tflite_runner>"),
                                      built<pose_estimation<tflite_runner>>("pose_estimation<tflite_runner>"),
                                      built<hand_detector<tflite_runner>>("hand_detector<tflite_runner>"),
                                      with_options<hand_skelet<tflite_runner>>("hand_skelet<tflite_runner>"),
                                      built<hand_gestures<tflite_runner>>("hand_gestures<tflite_runner>", {hands}),
                                      built<nails<tflite_runner>>("nails<tflite_runner>"),
                                      built<ring<tflite_runner>>("ring<tflite_runner>", {hands}),
                                      built<textured_nails<tflite_runner>>("textured_nails<tflite_runner>",
                                                                           {hands, id_of<nails<tflite_runner>>()}),
                                      built<watch<tflite_runner>>("watch<tflite_runner>"),
                                  });
}

} // namespace vnt::features
