#pragma once
// The ruler: estimates the distance between the camera and the face from the tracked face's
// landmarks and pose, smoothed from frame to frame. This file holds the feature's state and its
// initial values; the estimate itself belongs to the face features. The state lives as long as the
// instance: `clean` keeps it.
#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

class ruler : public base<ruler> {
public:
    ruler() : base("Ruler") {}

    // Field of view in degrees used when the frame's image format has none.
    double default_fov = 60.0;
    // The smoothed distance, published with every frame.
    float distance = 0.0f;
    // The face-length estimate, in the unit of the fixed reference length 6.5.
    float face_length = 10.0f;
    // Weight of the old face length in its running update.
    float face_length_weight = 0.5f;
    // Weight of a new distance in the distance's running update.
    float distance_weight = 0.5f;
};

} // namespace vnt::features
