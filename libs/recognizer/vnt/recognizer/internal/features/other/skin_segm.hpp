#pragma once
// Skin segmentation (public feature 7, after face skin 36): every frame with an image gets the skin
// mask (event 476) from the network of its orientation ("flow/skin_segm_horiz.tflite" for a
// landscape upright image, else "flow/skin_segm_vert.tflite"; runners "skin_horiz_xnnpack" /
// "skin_vert_xnnpack"). The whole frame is fitted inside the input (bands mirrored), RGB -1..1,
// with the network's previous output as a second input; the border tracker skips steady frames.
//
// The frame's face-skin mask (event 478), when there is one, is merged onto a copy of the
// network's bytes: warped into the skin grid, its first contour above 229 is cleared and the warped
// mask added with saturation. The network's own bytes stay unmerged, so a skipped frame merges the
// current face-skin mask once, like a computed one. A change of orientation clears the fed-back
// output and the tracker; so does clean, which also lets a missing model be tried again. A model
// must take three colour channels and a second input of its output's shape and answer one channel
// of the input's size; a missing or unfit model gives one warning and no mask.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/network_feature.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

template <typename runner_t>
class skin_segm;

template <>
class skin_segm<nn::tflite_runner> : public network_feature<skin_segm<nn::tflite_runner>> {
public:
    skin_segm();
    ~skin_segm() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;
};

template <>
class skin_segm<nn::dummy_runner> : public base<skin_segm<nn::dummy_runner>> {
public:
    skin_segm() : base("SkinSegmDummy") {}
};

// The face-skin mask merged onto `bytes` (the skin grid of width x height, reached from the
// camera image by `skin_transform`): warped, its first contour above 229 cleared, then added.
void merge_face_skin(std::vector<uint8_t>& bytes, int width, int height, const transformation& skin_transform,
                     const transformed_mask<std::vector<uint8_t>>& face_skin);

} // namespace vnt::features
