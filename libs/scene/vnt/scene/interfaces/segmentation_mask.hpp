#pragma once
// The kinds of recognition masks an effect can show as images (script enumeration
// "SegmentationMaskType"; 18, the nails mask, has no script name) and the exported interface of a
// mask image (script class "SegmentationMask"): a texture that shows, frame after frame, the mask
// recognition computed for the camera frame. An active mask makes the effect ask the recognizer for
// the feature that produces it; active or not, the mask follows whatever result the frame holds.
// Standard library only; used on the scene's thread.
#include <cstdint>
#include <memory>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class image;

enum class segmentation_mask_type : int32_t {
    BACKGROUND = 0,
    HAIR = 1,
    SKIN = 2,
    LIPS = 3,
    TEETH = 4,
    L_EYE = 5,
    R_EYE = 6,
    L_EYE_PUPIL = 7,
    R_EYE_PUPIL = 8,
    L_EYE_CORNEOSCLERA = 9,
    R_EYE_CORNEOSCLERA = 10,
    LIPS_SHINING = 11,
    OCCLUSION = 12,
    BODY = 13,
    HAIR_STRAND = 14,
    NECK = 15,
    L_BROW = 16,
    R_BROW = 17,
    NAILS = 18,
    FACE = 19,
    FACE_SKIN = 20,
};

class VNT_EXPORT segmentation_mask {
public:
    virtual ~segmentation_mask() = default;
    virtual segmentation_mask_type get_mask_type() const = 0;
    virtual void set_active(bool active) = 0;
    virtual bool is_active() = 0;
    virtual std::shared_ptr<image> as_image() = 0;
};

} // namespace vnt::interfaces
