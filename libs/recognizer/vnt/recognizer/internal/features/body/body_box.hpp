#pragma once
// The body box: a recognizer feature that finds up to five people in the frame with a single-shot
// detector ("flow/body_box.tflite": 224 x 224 RGB in -1..1; per anchor 12 regressors and a score
// logit) and publishes them as a body_box_data_t: squares in detector input pixels, best first,
// the event's basis mapping the frame's space onto the input.
//
// The frame is letterboxed into the input (aspect kept, centred, black bars). Anchors scoring
// above 0.6 after the sigmoid are candidates; the best is kept and every remaining candidate that
// overlaps it by 0.3 or more (intersection over union) is dropped, at most five times. A kept
// candidate becomes a square around its key point 0 (the hips' centre), of side 2.4 x the distance
// to key point 1, turned so that key point 1 lies straight above key point 0 at angle 0. Every frame
// with a valid network gets its event, also an empty one.
//
// Pose estimation owns one and runs it on frames where it tracks no body. Threads: one frame at a
// time, no lock. Errors: the constructor throws what the runner and the resource lookup throw; a
// frame without an image is the frame data's error.
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/network_feature.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

inline constexpr std::size_t body_anchor_count = 2254;

// Anchor centres (x, y) and sizes (w, h), normalised to the input: 28 x 28 cells of 2, 14 x 14 of 2
// and 7 x 7 of 6, row by row; every size is 1.
const std::array<std::array<float, 4>, body_anchor_count>& body_anchor_table();

// One decoded anchor: an axis-aligned rectangle and four key points, normalised.
struct body_candidate {
    float x = 0.f;
    float y = 0.f;
    float width = 0.f;
    float height = 0.f;
    std::array<point2d, 4> keypoints{};
    float score = 0.f;
};

// Anchor i of the 2254 x 12 regressors (score left 0).
body_candidate decode_body_anchor(const float* regressors, std::size_t i);
// The published boxes of a network answer (2254 x 12 regressors, 2254 score logits).
std::vector<body_box_t> decode_body_detections(const float* regressors, const float* scores);
// Suppression and the limit of five over scored candidates, best first.
std::vector<body_box_t> select_body_boxes(std::vector<body_candidate> candidates);
// The square of a person from its key points 0 and 1 (normalised), in 224-pixel input units.
body_box_t body_region_from_keypoints(point2d k0, point2d k1, float score);

template <typename runner_t>
class body_box;

template <>
class body_box<nn::tflite_runner> : public network_feature<body_box<nn::tflite_runner>> {
public:
    body_box();
    ~body_box() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;
};

template <>
class body_box<nn::dummy_runner> : public base<body_box<nn::dummy_runner>> {
public:
    body_box() : base("BodyBoxDummy") {}
};

} // namespace vnt::features
