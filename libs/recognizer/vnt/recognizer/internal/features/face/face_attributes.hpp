#pragma once
// Face attributes (public feature 37): once per appearance of the first face, an attributes
// document (face_attributes_document.hpp) from eight networks, the face landmarks and five colours
// sampled under the segmentation masks; its text is published in every frame as a
// `face_attributes_result` (hosts: `vnt::frame_data::get_face_attributes`).
//
// Networks (XNNPACK, one thread), each on a crop of the camera frame around the landmarks turned
// upright by the face's roll, with the landmarks mapped into the crop as a second input:
//   gender "flow/gender.tflite" (GenderTFL), face shape "flow/face_shape.tflite" (FaceShapeTFL, the
//   face mask as its one-channel image), eyewear "flow/eyewear.tflite" (EyewearTFL, 27 points),
//   nose "flow/landmarks_nose.tflite" (NoseLandmarksTFL, image only, pixels 0..255) always; beard
//   "flow/beard.tflite" (BeardTFL) and men's hair style "flow/hairstyle_men.tflite"
//   (HairStyleMenTFL) for a male face, earrings "flow/earrings.tflite" (EarringsTFL) and women's
//   hair style "flow/hairstyle_women.tflite" (HairStyleWomenTFL) for a female one. The outputs of
//   the pair that does not run keep their last values.
//
// Model contract, checked at load: image inputs of three channels (the face shape's of one), a
// landmark input of exactly the vector handed to it (136 values, 54 for eyewear), score outputs of
// exactly the table's length (gender 2, beard 5, earrings 2, men's styles 16, women's 13, eyewear 3,
// face shape 3), nose landmarks of at least 24 values. A missing or unfit model gives one warning per
// process and file ("Model not available: ..."); without all eight the feature publishes nothing.
// `clean` tries the missing ones again.
//
// Per frame: no face result, no face, a first face without landmarks or with a false tracking flag
// empties the cache and publishes nothing. With a cached document its text is published and nothing
// else is done. Otherwise the frame computes, when the six masks it reads are all there (iris,
// hair, face skin, brows, lips, face); while one is missing nothing is computed or published and
// one warning names them ("Face attributes waiting for masks: hair, face skin"), again only after
// a frame has computed.
//
// The cache belongs to the first face slot, not to a person: someone who takes over the first slot
// without a frame without landmarks in between keeps the previous person's attributes.
// Threads: one frame at a time (the recognizer's rule); no lock. A computing frame splits its own
// work over two of OpenCV's threads (the network runs on one; the next inputs, the colours and the
// default document on the other), joined before the fill; the results do not depend on it.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/face_attributes_document.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

template <typename runner_t>
class face_attributes;

template <>
class face_attributes<nn::tflite_runner> : public base<face_attributes<nn::tflite_runner>> {
public:
    face_attributes();
    ~face_attributes() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

    // The earring draw's seed (tests fix it); the default draws from std::random_device.
    void set_seed_source(seed_source seed);
    // The networks' output buffers as the last computing frame left them (all zero before).
    attribute_scores scores() const;

    struct impl;

private:
    std::unique_ptr<impl> m_impl;
};

template <>
class face_attributes<nn::dummy_runner> : public base<face_attributes<nn::dummy_runner>> {
public:
    face_attributes() : base("FaceAttributesDummy") {}
};

} // namespace vnt::features
