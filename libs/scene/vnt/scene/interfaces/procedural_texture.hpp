#pragma once
// The algorithms of procedural textures, images the GPU makes every frame (script enumeration
// "ProceduralAlgorithmType"). The procedural textures' exported interface joins this header with
// the textures themselves. Standard library only.
#include <cstdint>

namespace vnt::interfaces {

enum class procedural_algorithm_type : int32_t {
    CAMERA_COMPOSER = 0,
    NEURO_BEAUTIFICATION = 1,
};

} // namespace vnt::interfaces
