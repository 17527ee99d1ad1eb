#pragma once
// The segmentation masks of the first tracked face, each over a crop that the face's landmarks
// place in the frame (the mask's transformation maps the camera image into the crop):
//
//   face_segm (8)        "flow/face_segm.tflite": all landmarks widened by a tenth of their width
//                        left and right, their height above, a tenth below; RGB 0..1; event 477.
//   face_skin_segm (36)  "flow/face_skin_segm.tflite": as face but height / 1.2 above; RGB -1..1 and
//                        a fourth plane of the last output's first value; event 478.
//   lips_segm (9)        "flow/lips_segmentation.tflite": landmarks 48, 50, 52, 54, 57 widened by a
//                        quarter each way, turned by the eye corners; RGB -1..1 and the fourth plane;
//                        lips (463) then teeth (464), 96 x 96; only while the face is tracked.
//   neck_segm (20)       "flow/neck_segmentation.tflite": a square from the eyes to one landmark
//                        height below the chin, at least the jaw widened by half; RGB -1..1 and the
//                        fourth plane; event 479; the network runs on every frame with a face.
//
// Face, face skin and lips skip steady frames with the border tracker (a skipped frame republishes
// the last bytes with its own transformation) and reset it when the frame has no face. A model
// that is missing or off its contract (face: 3 channels in; face skin and neck: 4 in; one output
// channel of the input's size; lips: 96x96x4 in, two 96x96x1 out) gives one warning and no mask;
// clean zeroes the fed-back outputs and lets the model be tried again.
#include <array>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

namespace segm {
struct face_mask_network;
}

template <typename runner_t>
class face_segm;
template <typename runner_t>
class face_skin_segm;
template <typename runner_t>
class lips_segm;
template <typename runner_t>
class neck_segm;

#define VNT_FACE_MASK_FEATURE(name, dummy_name)                                                                        \
    template <>                                                                                                        \
    class name<nn::tflite_runner> : public base<name<nn::tflite_runner>> {                                             \
    public:                                                                                                            \
        name();                                                                                                        \
        ~name() override;                                                                                              \
        void process_impl(frame_data& frame) override;                                                                 \
        void clean_impl() override;                                                                                    \
                                                                                                                       \
    private:                                                                                                           \
        std::unique_ptr<segm::face_mask_network> m_impl;                                                               \
    };                                                                                                                 \
    template <>                                                                                                        \
    class name<nn::dummy_runner> : public base<name<nn::dummy_runner>> {                                               \
    public:                                                                                                            \
        name() : base(dummy_name) {}                                                                                   \
    };

VNT_FACE_MASK_FEATURE(face_segm, "FaceSegmentationDummy")
VNT_FACE_MASK_FEATURE(face_skin_segm, "FaceSkinSegmentationDummy")
VNT_FACE_MASK_FEATURE(lips_segm, "LipsDummy")
VNT_FACE_MASK_FEATURE(neck_segm, "NeckSegmDummy")

#undef VNT_FACE_MASK_FEATURE

// The neck crop's corners for the landmarks of a W x H frame and the face's roll (degrees).
std::array<cv::Point2f, 4> neck_crop_corners(const std::vector<float>& landmarks, unsigned width, unsigned height,
                                             float roll);

} // namespace vnt::features
