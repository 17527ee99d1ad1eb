#pragma once
// The eyes feature: turns the first tracked face's eye landmarks into a vnt::eye_position (both eye
// contours paired left with right, the eye centres, their midpoint and the vector between them).
// Frames whose first face has no landmarks, or without a face, get no event. Stateless; runs on the
// default pool after the face recognition feature.
#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

class eyes : public base<eyes> {
public:
    eyes() : base("Eyes") {}

    void process_impl(frame_data& frame) override;
};

} // namespace vnt::features
