#pragma once
// The kinds of recognition masks an effect can show as images (script enumeration
// "SegmentationMaskType"; 18, the nails mask, has no script name). The mask assets' exported
// interface joins this header with the masks themselves. Standard library only.
#include <cstdint>

namespace vnt::interfaces {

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

} // namespace vnt::interfaces
