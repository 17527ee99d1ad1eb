#pragma once
// The layer blend codes of the neural makeup. Codes 0 to 9 are the classic per-pixel blends, drawn by
// the renderer's shader and mirrored on the CPU (vnt/neuro_beauty/internal/makeup_passes.hpp); 10 and
// 11 are the renderer's eye-makeup and eye-shadow layers, which have no CPU form.
namespace vnt::neuro_beauty_lib {

enum class blend_t : int {
    normal = 0,
    multiply = 1,
    darken = 2,
    screen = 3,
    lighten = 4,
    overlay = 5,
    pinlight = 6,
    hardlight = 7,
    add = 8,
    softlight = 9,
    eye_makeup = 10,
    eye_shadows = 11,
};

} // namespace vnt::neuro_beauty_lib
