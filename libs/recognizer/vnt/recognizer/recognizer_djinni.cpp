// The two static operations of the exported recognizer interface: the factory and the mapping of
// public feature ids to the internal ids (the run-time type ids of the feature classes).
#include <array>
#include <memory>

#include "vnt/recognizer/internal/features/feature_classes.hpp"
#include "vnt/recognizer/recognizer.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/type_id.hpp"

namespace vnt::interfaces {

namespace {

using namespace vnt::features;
using nn::dummy_runner;
using nn::tflite_runner;

// Wraps the class's static get_id in a plain function, so that unrelated classes yield pointers of
// one type that can sit in the same table.
template <typename T>
unsigned int id_of() {
    return identified_class<unsigned int, T>::get_id();
}

} // namespace

recognizer::~recognizer() = default;

std::shared_ptr<recognizer> recognizer::create(recognizer_mode mode) { return std::make_shared<vnt::recognizer>(mode); }

int64_t recognizer::get_feature_id(feature_id id) {
    using id_fn = unsigned int (*)();
    // The position in the table is the numeric value of the public id: 0 gives frx_meta, 37 gives
    // face_attributes. Inserting, removing or moving an entry shifts the mapping, so the order
    // must follow the feature_id enumeration. The entries are functions rather than ids, which
    // lets the table be constexpr while the ids are asked for at run time.
    static constexpr std::array<id_fn, 38> table{
        &id_of<frx_meta>,
        &id_of<pulse>,
        &id_of<actionunits>,
        &id_of<background<tflite_runner>>,
        &id_of<hair_segmentation<tflite_runner>>,
        &id_of<eye_segmentation<tflite_runner>>,
        &id_of<brows_segm>,
        &id_of<skin_segm<tflite_runner>>,
        &id_of<face_segm<tflite_runner>>,
        &id_of<lips_segm<tflite_runner>>,
        &id_of<lips_shine>,
        &id_of<occlusion<dummy_runner>>,
        &id_of<glasses>,
        &id_of<acne_feature_injector>,
        &id_of<hand_skelet<tflite_runner>>,
        &id_of<eyebags_inpaint>,
        &id_of<face_acne_inpaint>,
        &id_of<ruler>,
        &id_of<hair_strand>,
        &id_of<ring<tflite_runner>>,
        &id_of<neck_segm<tflite_runner>>,
        &id_of<pose_estimation<tflite_runner>>,
        &id_of<body_segmentation<tflite_runner>>,
        &id_of<nails<tflite_runner>>,
        &id_of<beauty_preproc>,
        &id_of<acne_eyebags>,
        &id_of<hand_gestures<tflite_runner>>,
        &id_of<textured_nails<tflite_runner>>,
        &id_of<eyes_correction_activator>,
        &id_of<lips_correction_activator>,
        &id_of<face_mesh_correction_activator>,
        &id_of<light_correction>,
        &id_of<watch<tflite_runner>>,
        &id_of<face_match<tflite_runner>>,
        &id_of<ears_correction_activator>,
        &id_of<actionunits_antijitter_activator>,
        &id_of<face_skin_segm<tflite_runner>>,
        &id_of<face_attributes<tflite_runner>>,
    };
    // The unsigned cast turns a negative value into a large one, -1 into 4294967295, so the one
    // upper bound below covers both ends of the range.
    const auto index = static_cast<uint32_t>(id);
    if (index > 37) VNT_THROW("Unsupported Feature ID");
    // Widening through an unsigned type fills with zeros, so the result is not negative even for
    // an id with its top bit set.
    return static_cast<int64_t>(static_cast<uint64_t>(table[index]()));
}

} // namespace vnt::interfaces
