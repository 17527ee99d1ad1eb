#pragma once
// The face detector: a recognizer feature that runs a detection network over the whole frame and
// publishes the scored face boxes as a face_rect_result (largest box first, corners in network
// input pixels, the event's basis mapping the frame's basis onto the input).
//
// The frame is fitted upright into the network input (turned by the camera and face orientations)
// with black bars around it. The network answers rows of (centre x, centre y, width, height,
// score, unused) in input pixels; rows scoring above 0.5 are candidates, kept greedily by score
// while they overlap no kept box by more than 0.4 (intersection over union of the truncated
// boxes), at most 20, then sorted by area. A kept box with no area counts toward the 20 but is not
// published. Every frame with a valid network gets its event, also an empty one.
//
// Two models: "flow/face_detector_online.tflite" while the recognizer's offline mode is off,
// "flow/face_detector_offline.tflite" while it is on; each is loaded once, on first use, and the
// mode is re-read at every frame. A missing model is the resource manager's error, thrown from the
// constructor or from the frame that switches to it.
//
// Threads: runs on the recognizer's own scheduler, one frame at a time; no lock.
#include <memory>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

// One decoded row of the network's answer, in input pixels.
struct face_candidate {
    float left = 0.f;
    float top = 0.f;
    float width = 0.f;
    float height = 0.f;
    float score = 0.f;
};

// The boxes that the detector publishes for the network's rows (score threshold, suppression,
// limit and order as above), as detected_rect records.
std::vector<detected_rect> select_face_rects(const float* rows, std::size_t values);

template <typename runner_t>
class face_detector_nn;

template <>
class face_detector_nn<nn::tflite_runner> : public base<face_detector_nn<nn::tflite_runner>> {
public:
    explicit face_detector_nn(options_storage& options);
    ~face_detector_nn() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class face_detector_nn<nn::dummy_runner> : public base<face_detector_nn<nn::dummy_runner>> {
public:
    face_detector_nn() : base("face_detector_nnDummy") {}
    explicit face_detector_nn(options_storage&) : face_detector_nn() {}
};

} // namespace vnt::features
