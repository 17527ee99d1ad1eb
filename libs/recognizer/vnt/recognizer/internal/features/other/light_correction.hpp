#pragma once
// Light correction: a gamma exponent that would bring the brightness of the whites of the eyes to
// one half of full scale. Every frame with an eye corneosclera mask event averages the HSV value
// (the largest of R, G, B, over 255) of the frame image under the pixels that either eye mask marks
// (bytes above 128; a pixel in both masks counts twice), turns the average into
// log(0.5) / log(average) and publishes the smoothed exponent as a vnt::light_correction_event:
// the first measurement is taken directly, later ones move the exponent by 1 % of the difference.
// A frame with no marked pixel, or whose average is exactly 1 (an infinite target), keeps the
// exponent but still gets the event. Without the mask event the frame gets none.
#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

class light_correction : public base<light_correction> {
public:
    explicit light_correction(options_storage&) : base("light_correction") {}

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

    float gamma = 1.0f;
    bool first_estimate = true;
};

} // namespace vnt::features
