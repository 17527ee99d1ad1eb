#pragma once
// One command of an encoded frame, the unit the scene's encoders append and the GPU device reads:
// begin a pass, draw a drawable with a pipeline, or blit the current pass into another pass.
// A command runs when its mask AND the execution mask is not 0. Plain and trivially copyable.
#include <cstdint>
#include <type_traits>

namespace fxr {

enum class command_kind : std::uint32_t { begin_pass = 0, draw = 1, blit = 2 };

struct render_command {
    std::uint64_t mask_ = 0;
    command_kind kind_ = command_kind::begin_pass;
    std::uint32_t pipeline_ = 0;  // draw: index into resources::shaders_
    std::uint32_t target_ = 0;    // begin_pass: the pass; draw: the drawable; blit: the receiving pass
    std::uint32_t draw_id_ = 0;   // draw: the value of the program's fxr_DrawID
    std::uint32_t instances_ = 0; // draw: instance count; 0 = a plain draw
    // draw: the part of the current pass the draw may touch, (x0, y0, x1, y1) in fractions of the
    // pass's size from its bottom left corner, widened to whole pixels; an empty box (x1 <= x0 or
    // y1 <= y0, as by default) means the whole pass.
    // begin_pass: the part of the pass its begin clears and, when it is multisampled, its end
    // resolves, in the same units (the rest keeps what it held); an empty box is the whole pass.
    // blit: the part of the current pass copied into the same part of the receiving pass (scaled when
    // their sizes differ), whose rest keeps what it held; an empty box copies the whole pass.
    float scissor_[4] = {0.f, 0.f, 0.f, 0.f};
    // begin_pass: 1 keeps the colour's contents whatever the pass's load operation says (a pass
    // resumed for a draw over part of it); the depth is cleared as the pass says.
    std::uint32_t keep_color_ = 0;
};

static_assert(std::is_trivially_copyable_v<render_command>);

} // namespace fxr
