#pragma once
// The public identifiers of the recognizer's features. They key the per-frame feature parameters
// and every set or map of features that crosses the engine's interface.
#include <cstdint>

namespace vnt::interfaces {

enum class feature_id : int32_t {
    FRX = 0,
    PULSE = 1,
    ACTION_UNITS = 2,
    BACKGROUND = 3,
    HAIR = 4,
    EYES = 5,
    BROWS = 6,
    SKIN = 7,
    FACE = 8,
    LIPS = 9,
    LIPS_SHINE = 10,
    OCCLUSION = 11,
    GLASSES = 12,
    ACNE = 13,
    HAND_SKELET = 14,
    EYE_BAGS = 15,
    FACE_ACNE = 16,
    RULER = 17,
    HAIR_STRAND = 18,
    RING = 19,
    NECK = 20,
    POSE_ESTIMATION = 21,
    BODY = 22,
    NAILS = 23,
    BEAUTY_PREPROC = 24,
    ACNE_EYEBAGS = 25,
    HAND_GESTURES = 26,
    TEX_NAILS = 27,
    EYES_CORRECTION = 28,
    LIPS_CORRECTION = 29,
    FACE_MESH_CORRECTION = 30,
    LIGHT_CORRECTION = 31,
    WATCH = 32,
    FACE_MATCH = 33,
    EARS = 34,
    ACTION_UNITS_ANTIJITTER = 35,
    FACE_SKIN = 36,
    FACE_ATTRIBUTES = 37,
};

} // namespace vnt::interfaces
