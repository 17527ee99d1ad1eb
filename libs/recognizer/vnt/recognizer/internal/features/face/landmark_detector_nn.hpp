#pragma once
// The landmark detector: moves a tracked face's 68 landmarks from the previous frame to the current
// one and says when the face is lost. `process_face` runs, on crops aligned on the face's current
// landmarks (roll undone):
//   1. the main network ("flow/landmarks_contour_prior.tflite" online, "flow/landmarks_224.tflite"
//      in offline mode) with the face's prior points as its second input: 10 brow points, 32 key
//      points (contour, nose, eye and mouth corners) and the lost score. The prior points become
//      the network's answer; the face is lost when the score is above -2 (no fitted latents yet)
//      or -3 (fitted), and a lost face keeps its landmarks;
//   2. the lips network ("flow/landmarks_lips_fast.tflite"): the 20 mouth points;
//   3. the eyes network ("flow/landmarks_eyes.tflite") once per side, the second side mirrored:
//      6 eye points and 10 brow points, whose pair midpoints become brow landmarks 17-26;
//   4. only while the frame carries the ears correction marker, the ears network
//      ("flow/landmarks_ears.tflite"), once per side: an ear point and its score. That model is
//      optional: without it (absent, refused or off its contract) the step is left out with one
//      warning per process and `ears` keeps its values.
//
// Models load at construction (the main one of the current mode) and once per mode switch; a
// missing main, lips or eyes model is the resource manager's error, thrown. The model set must fit
// together (every crop network's input no larger than the main input, the main network's second
// input as large as the prior points, its second output one value larger); a set that does not is
// an engine error naming the condition. A feature of the registry whose per-frame steps do nothing.
// Threads: one call at a time; no lock.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/face_state.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

template <typename runner_t>
class landmark_detector_nn;

template <>
class landmark_detector_nn<nn::tflite_runner> : public base<landmark_detector_nn<nn::tflite_runner>> {
public:
    explicit landmark_detector_nn(options_storage& options);
    ~landmark_detector_nn() override;

    // True when the face is lost.
    bool process_face(const frame_data& frame, face_state& face);

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class landmark_detector_nn<nn::dummy_runner> : public base<landmark_detector_nn<nn::dummy_runner>> {
public:
    landmark_detector_nn() : base("LandmarkDetectorDummy") {}
    explicit landmark_detector_nn(options_storage&) : landmark_detector_nn() {}
};

} // namespace vnt::features
