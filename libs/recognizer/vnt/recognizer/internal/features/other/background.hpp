#pragma once
// Background segmentation (public feature 3): every frame with an image gets the background mask
// (event 475: 0 over the person, 255 behind), from the network of the image's orientation
// ("flow/bg_landscape_lite.tflite" when the upright image is wider than high, else
// "flow/bg_lite_vert.tflite"; runners "bg_horiz_xnnpack" / "bg_vert_xnnpack"). The whole frame is
// fitted inside the network input, letterbox bands mirrored; the network gets RGB in 0..1 and its
// own previous output, and answers the person probability, published as (1 - p) x 255 truncated.
// The border tracker republishes the last mask (with the current transformation) while the image
// barely changes. A change of orientation clears the fed-back output and the tracker; so does
// clean, which also lets a model that was not available be tried again. A model must take three
// colour channels and a second input of its output's shape, and answer one channel of the input's
// size; a missing or unfit model gives one warning and no mask.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/network_feature.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

template <typename runner_t>
class background;

template <>
class background<nn::tflite_runner> : public network_feature<background<nn::tflite_runner>> {
public:
    background();
    ~background() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;
};

template <>
class background<nn::dummy_runner> : public base<background<nn::dummy_runner>> {
public:
    background() : base("BackgroundDummy") {}
};

} // namespace vnt::features
