#pragma once
// The ruler: estimates the distance between the camera and the face, in centimetres, from the
// pinhole relation distance = focal length x real size / size in the image, and publishes it,
// smoothed from frame to frame, as a vnt::ruler_event. Real sizes: the eye-centre distance
// (vnt::eye_position's axis) taken as 6.5 cm while the face is frontal (|yaw| < 0.1 rad), which
// also calibrates the nose-bridge-to-chin length (landmarks 27 and 8); that length serves while
// the face is turned.
//
// The focal length comes from the frame's field of view (60 degrees when the image format has
// none). While beauty preprocessing runs, the recognizer sets every frame's field of view to 5
// degrees, so distances then come out about 13 times larger (tan 30 / tan 2.5); they are kept as
// computed.
//
// Frames without a face result, an image, landmarks, latents or an eye position add no event and
// change no state; so do frames whose eye distance (or, while turned, face length) in the image is
// zero, which would make the estimate infinite and stick the smoothed value there. The state lives
// as long as the instance: `clean` keeps it.
#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

class ruler : public base<ruler> {
public:
    ruler() : base("Ruler") {}

    void process_impl(frame_data& frame) override;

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
