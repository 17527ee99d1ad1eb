#pragma once
// Body segmentation (public feature 22): every frame with an image gets the body mask (event 472,
// 288 x 512 bytes, 255 over people) from "flow/body_segm.tflite" (runner "body_vert_xnnpack", in
// every orientation). The frame, turned upright by its face orientation, is fitted inside the
// portrait input with mirrored letterbox bands; the network gets RGB in -1..1 and its own previous
// raw output as a fourth channel, and runs on every frame. A change of face orientation and clean
// zero the fed-back output; clean also lets a model that was not available be tried again. The
// model must take 288 x 512 x 4 and answer at least 288 x 512 values; a missing or unfit model
// gives one warning and no mask.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/network_feature.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt::features {

template <typename runner_t>
class body_segmentation;

template <>
class body_segmentation<nn::tflite_runner> : public network_feature<body_segmentation<nn::tflite_runner>> {
public:
    body_segmentation();
    ~body_segmentation() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;
};

template <>
class body_segmentation<nn::dummy_runner> : public base<body_segmentation<nn::dummy_runner>> {
public:
    body_segmentation() : base("BodySegmentationDummy") {}
};

} // namespace vnt::features
