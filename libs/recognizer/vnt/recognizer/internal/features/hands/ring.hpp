#pragma once
// Ring (public feature 19, "RING"): places a virtual ring on one finger of the tracked hand. Per
// frame with a hand skeleton it crops the chosen finger upright out of the camera image and runs
// the finger's two "closer" networks ("flow/fingers/{i,m,r,s}_closer{1,2}.tflite", runners
// "TFLiteCloser1" and "TFLiteCloser2"): the first finds four outline points, the second refines
// them in a crop around those (the contour). Three hand points (the finger's knuckle and middle
// joint, a neighbour's knuckle), each steadied by a Kalman filter, the palm side and the contour
// fit the ring model; a reliable pose is published as a `ring_result` with a perspective
// projection of the ring's 55 degree camera.
//
// The finger is the x of the last parameter given for feature 19 (truncated): 0 index, 1 middle,
// 2 ring, 3 little finger, 0 without parameters; any other value keeps the current finger. A finger
// change clears the buffers and keeps filters and model.
//
// Closers: one w x h x 3 input (w = h, RGB 0..255) and eight outputs (four points in crop pixels
// / 96); the shapes come from the first network that loads and every other must have them. A
// missing or unfit network gives one warning per file, and the ring of that finger is not placed.
//
// With the recognizer's future filter, postprocess_impl places the delivered frame's ring anew from
// three-frame means of its points and contour.
#include <array>
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

// The perspective projection (column by column) for a published ring transform `t` (column by
// column, position in column 3): 55 degree horizontal view, the vertical one from H / W, near and
// far 50 before and behind the ring (near at least 1).
std::array<float, 16> ring_projection(const std::array<float, 16>& t, unsigned width, unsigned height);

template <typename runner_t>
class ring;

template <>
class ring<nn::tflite_runner> : public base<ring<nn::tflite_runner>> {
public:
    ring();
    ~ring() override;

    void process_impl(frame_data& frame) override;
    void postprocess_impl(frame_data& target, frame_data& other) override;
    void clean_impl() override;

    // The finger the ring is placed on (0 index .. 3 little).
    int finger() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class ring<nn::dummy_runner> : public base<ring<nn::dummy_runner>> {
public:
    ring() : base("RingFitingDummy") {}
};

} // namespace vnt::features
