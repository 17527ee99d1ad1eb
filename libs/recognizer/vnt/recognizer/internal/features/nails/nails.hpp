#pragma once
// Nails (public feature 23): recolours the fingernails of the camera picture with the effect's
// colour and gloss and publishes the nail mask with every nail's centroid and pixels.
//
// The network ("flow/nails.tflite", runner "TFLNails") looks at the whole frame, turned to portrait
// (transposed when wider than high) and scaled to its input: red, green, blue in 0..1 and its own
// previous output as a fourth channel; it answers one channel of the input's size, the nail
// probability. The border tracker skips the network on steady frames; then the kept probability and
// its components recolour the current frame. Components (8-connected, probability above 1/255) are
// found in the working picture; the first 100 labels are recoloured, and those of more than 100
// pixels list their pixels.
//
// Every processed frame gets a new `full_image_t` (the recoloured picture, from then on the frame's
// newest image) and a `nails_segm_result`: the mask in the network's grid, its basis mapping the
// camera image's upright space onto that grid; centroids and pixels in stored-image pixels (x, y).
// The picture is NV12 for a YUV frame of even size (its planes copied, only the nails' regions
// converted to RGB, recoloured and written back: luma per pixel, each chroma sample moved by the mean
// change of its 2 x 2 pixels) and RGB otherwise.
//
// Only the work the network input and the drawn nails need is done per frame: the network picture
// is resized from the frame's own planes (a wide frame's small picture is read turned), the
// tracker's grey picture of a YUV frame comes straight from the small planes (the RGB picture is made
// only when the network runs), and the background probability is resized to the working size and
// labelled only in the regions where it can be below 1 - 1/255 (around the network's nail pixels),
// with the labels, centroids and lists a labelling of the whole working picture gives.
//
// Parameters (feature_parameters, key 23): entry 0 the colour (x, y, z = red, green, blue in 0..1,
// clamped), entry 1's x the gloss (the brightness spread inside a nail, 0..255 luma); red and 50
// without them. A frame without any parameters logs one warning per process.
//
// A missing model, or one that is not 4 channels in and 1 out of the same size, gives one warning
// ("Model not available: flow/nails.tflite...") and the feature publishes nothing.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

template <typename runner_t>
class nails;

template <>
class nails<nn::tflite_runner> : public base<nails<nn::tflite_runner>> {
public:
    nails();
    ~nails() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

    // Tests: the next frame without parameters warns again.
    static void forget_parameter_warning();

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class nails<nn::dummy_runner> : public base<nails<nn::dummy_runner>> {
public:
    nails() : base("NailsDummy") {}
};

} // namespace vnt::features
