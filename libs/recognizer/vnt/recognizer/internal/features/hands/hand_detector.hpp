#pragma once
// The hand detector: a recognizer feature that finds the best palm in the whole frame with a
// single-shot palm network ("flow/palm_detection.tflite": a square RGB input in -1..1; per anchor
// 18 regressors in input pixels and a score logit) and publishes it as a hand_rect_result of one
// detected_rect: the hand's axis-aligned square in detector input pixels, the confidence in percent
// and the hand's turn in radians (0 with the fingers up). The event's basis maps the frame's space
// onto the input. A frame without a palm gets no event.
//
// The frame is letterboxed into the input (aspect kept, centred, black bars). A model answering 896
// anchors is read in the 128 layout (regressors in 128ths of the anchor size, whatever its input
// side; the shipped model is a 192 one that answers so); one answering otherwise is read in the
// layout of its input side with regressors in its input pixels (2016 anchors over 192;
// utils/palm_decoding.hpp). Either way the answer is scaled to the input size.
//
// The hand skeleton owns one and runs it while it searches for a hand. Threads: one frame at a
// time, no lock. Errors: the constructor throws what the runner and the resource lookup throw, and
// an engine error for a model whose outputs match neither layout; a frame without an
// image is the frame data's error.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

template <typename runner_t>
class hand_detector;

template <>
class hand_detector<nn::tflite_runner> : public base<hand_detector<nn::tflite_runner>> {
public:
    hand_detector();
    ~hand_detector() override;

    void process_impl(frame_data& frame) override;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class hand_detector<nn::dummy_runner> : public base<hand_detector<nn::dummy_runner>> {
public:
    hand_detector() : base("HandDetectorDummy") {}
};

} // namespace vnt::features
