#pragma once
// Hair segmentation (public feature 4): every frame with an image gets the hair mask (event 473)
// from the network of its orientation ("flow/hair_horiz.tflite" for a landscape upright image,
// unturned; else "flow/hair_vert.tflite", the frame turned by 270 degrees more; runners
// "hair_horiz_xnnpack" / "hair_vert_xnnpack"). The whole frame is fitted inside the input as Y, U,
// V planes at full resolution scaled to 0..1 (outside the frame Y 0, U and V 128); the network's
// first input is its own previous output. The border tracker, fed with the Y plane, skips steady
// frames. A change of orientation clears the fed-back output and the tracker; so does clean, which
// also lets a missing model be tried again. A model must take a first input of its output's shape
// and a second of three channels and answer one channel of the second input's size; a missing or
// unfit model gives one warning and no mask.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/network_feature.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

template <typename runner_t>
class hair_segmentation;

template <>
class hair_segmentation<nn::tflite_runner> : public network_feature<hair_segmentation<nn::tflite_runner>> {
public:
    hair_segmentation();
    ~hair_segmentation() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;
};

template <>
class hair_segmentation<nn::dummy_runner> : public base<hair_segmentation<nn::dummy_runner>> {
public:
    hair_segmentation() : base("HairSegmentationDummy") {}
};

} // namespace vnt::features
