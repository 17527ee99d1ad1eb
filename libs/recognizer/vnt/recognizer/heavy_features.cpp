/*
 * Builds the set of type ids that marks features as heavy, once, and lends it to callers by
 * reference. Membership goes by exact class type, so a feature templated on a runner is listed
 * with a concrete runner.
 */
#include "vnt/recognizer/heavy_features.hpp"

#include "vnt/recognizer/internal/features/feature_classes.hpp"
#include "vnt/utils/type_id.hpp"

namespace vnt::features {

const std::set<unsigned int>& heavy_feature_ids() {
    using nn::dummy_runner;
    using nn::tflite_runner;
    // A function-local static is initialised on the first call, even when threads race for it, and
    // the returned reference stays valid until program exit.
    static const std::set<unsigned int> ids{
        class_unique_id<acne_detector>(),
        class_unique_id<face_reconstruction<tflite_runner>>(),
        class_unique_id<acne_feature_injector>(),
        class_unique_id<skin_segm<tflite_runner>>(),
        class_unique_id<hair_segmentation<tflite_runner>>(),
        class_unique_id<lips_segm<tflite_runner>>(),
        class_unique_id<lips_shine>(),
        class_unique_id<background<tflite_runner>>(),
        class_unique_id<eye_segmentation<tflite_runner>>(),
        class_unique_id<eyebags<dummy_runner>>(),
        class_unique_id<eyebags_inpaint>(),
        class_unique_id<face_acne<tflite_runner>>(),
        class_unique_id<face_acne_inpaint>(),
        class_unique_id<acne_eyebags>(),
        class_unique_id<hair_strand>(),
        class_unique_id<body_segmentation<tflite_runner>>(),
        class_unique_id<nails<tflite_runner>>(),
    };
    return ids;
}

} // namespace vnt::features
