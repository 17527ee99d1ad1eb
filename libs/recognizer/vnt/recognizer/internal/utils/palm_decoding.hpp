#pragma once
// The palm detector's anchors and the decoding of its answer into rotated palm squares.
//
// The network answers, per anchor, 18 regressors (centre offset x, y, width, height, then seven key
// points as x, y pairs; pixels of its input) and a score logit. Anchors of the usual single-shot
// layout: strides 8, 16, 16, 16, the stride-16 layers sharing one map (two anchors a cell at stride
// 8, six at 16), every anchor of size 1: 896 over a 128-pixel input (16 x 16 and 8 x 8 maps), 2016
// over 192 (24 x 24 and 12 x 12).
//
// Decoding keeps anchors scoring at least 0.5 (sigmoid of the clamped logit) with a positive box,
// scales the key points by the given input size, turns each box into the hand's square (2.6 x the
// palm, moved half a palm towards the fingers and turned so that key point 2 lies above key point 0
// at rotation 0) and suppresses squares overlapping a better one by more than 0.3. The answer is in
// pixels of the given input size, normalised boxes scaled by it.
#include <array>
#include <vector>

namespace vnt::utils {

struct palm_anchor {
    float x_center = 0.f;
    float y_center = 0.f;
    float width = 0.f;
    float height = 0.f;
};

struct palm_detection {
    float score = 0.f;
    float xmin = 0.f;
    float ymin = 0.f;
    float width = 0.f;
    float height = 0.f;
    std::vector<std::array<float, 2>> keypoints; // seven (x, y)
    float rotation = 0.f;                        // radians in [-pi, pi)
};

// Appends the anchors of a square input of that side (896 for 128).
void generate_palm_anchors(std::vector<palm_anchor>& anchors, int input_size = 128);

// boxes: anchors x 18 values, scores: one logit per anchor; input: the network input's width and
// height; regressor_units: the input side that the regressors are pixels of. Best first.
std::vector<palm_detection> decode_palm_boxes(std::array<int, 2> input, const float* boxes, const float* scores,
                                              const std::vector<palm_anchor>& anchors, float regressor_units = 128.f);

// x - floor((x + pi) / 2 pi) x 2 pi: an angle in [-pi, pi), computed in double.
float normalize_radians(double x);

// Intersection over union of two squares (xmin, ymin, width, height); 0 for empty ones.
float palm_overlap(const palm_detection& a, const palm_detection& b);

} // namespace vnt::utils
