#pragma once
// Brows segmentation (public feature 6): a soft-edged mask of each eyebrow of the first face, drawn
// from the ten brow points per side that face tracking stores (`brows_lms`: the left brow's points
// first, then the right brow's, camera-image pixels). No network. Each brow's points, visited
// 0, 2, 4, 6, 8, 9, 7, 5, 3, 1, become a closed outline, densified (three points an edge),
// smoothed (0.333 weights) and filled with 255 on a canvas of the image's stored size; a brow longer
// than 25 pixels (points 0 to 8) gets its edge blurred with a Gaussian of radius
// trunc(length x 0.1 - 0.5) inside its widened box. Both masks go out in one `brows_mask` event
// with the image's basis (without mirroring) as transformation.
//
// A frame without a face result, a face or brow points, or with a half of fewer than ten points or
// a non-finite point, gets no event. Points outside the image are clipped. No state.
#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

class brows_segm : public base<brows_segm> {
public:
    brows_segm();
    ~brows_segm() override;

    void process_impl(frame_data& frame) override;
};

} // namespace vnt::features
