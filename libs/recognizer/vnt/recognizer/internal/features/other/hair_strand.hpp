#pragma once
// Hair strands (public feature 18, after hair 4): inside the frame's hair mask (event 473) the
// horizontal brightness gradient of the camera image, quantised into five levels by k-means over
// its values (level 0 the most negative, 4 the most positive; 0 also outside the hair), published as
// event 474 (bytes 0 to 4) in a strand space: the hair's box widened by a tenth on each side and
// scaled by s = min(256 / shorter side, 1024 / longer side), so a thin sliver of hair cannot make a
// huge space (each side at least one pixel). No network, no state; no hair pixel above 127.5: no
// event. The k-means seeding is random; the level order is not.
#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

class hair_strand : public base<hair_strand> {
public:
    hair_strand();
    ~hair_strand() override;

    void process_impl(frame_data& frame) override;
};

// The hair box of the 8-bit frame mask widened as the strand space takes it.
cv::Rect hair_box(const cv::Mat& mask);
// The strand levels of the region luma inside the region mask (float, 0..1) into `levels`.
void strand_levels(const cv::Mat& luma, const cv::Mat& mask, cv::Mat& levels);

} // namespace vnt::features
