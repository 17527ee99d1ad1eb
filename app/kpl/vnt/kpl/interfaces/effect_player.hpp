#pragma once
// The application's view of the engine's effect player: the few operations the offscreen effect
// player needs, each one or two calls on the engine. Every operation except push_frame, pause, resume
// and stop runs on the offscreen worker with the GL context current; push_frame runs there or on the
// offscreen player's recognition thread (one push at a time, never while a draw takes its frame);
// pause, resume and stop may come from any thread. Exceptions of the engine are not caught here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vnt/kpl/interfaces/pixel_buffer.hpp"

namespace vnt::kpl::interfaces {

class effect_player {
public:
    using result_function = std::function<void(const std::string&)>;

    virtual ~effect_player() = default;
    // Also sets the effect size to the surface size.
    virtual void surface_created(std::int32_t width, std::int32_t height) = 0;
    virtual void surface_changed(std::int32_t width, std::int32_t height) = 0;
    virtual void surface_destroyed() = 0;
    // False only when the engine has no effect manager; true whatever the load itself did.
    virtual bool load_effect(const std::string& path) = 0;
    // False (with a line on standard output) when there is no manager or no current effect.
    virtual bool call_js_method(const std::string& method, const std::string& params) = 0;
    // `result` (may be empty) gets the script's result text during the next draw.
    virtual void eval_js(const std::string& script, result_function result) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    // `orientation` 0 to 3 (0, 90, 180, 270 degrees; other values count as 0). A buffer of no known
    // format is skipped. The planes are shared with the engine, not copied.
    virtual void push_frame(std::shared_ptr<pixel_buffer> image, std::uint32_t orientation, bool require_mirroring) = 0;
    // The number of the frame drawn, or -1.
    virtual std::int64_t draw() = 0;
    // While on, `draw` leaves a frame that the bound framebuffer would receive unchanged in the
    // engine's own GL framebuffer, which `left_framebuffer` names until the next draw (0: the frame
    // went into the bound framebuffer). Off at the start.
    virtual void set_leave_last_pass(bool) {}
    virtual std::uint32_t left_framebuffer() { return 0; }
    // `taken` (may be empty) runs inside each later `draw`, on the drawing thread, as soon as the draw
    // has taken the recognised frame it shows: from then on a frame pushed from another thread is
    // recognised for the next draw and cannot take this one's place. A draw that takes no recognised
    // frame does not call it. It must not call back into the player.
    virtual void set_frame_taken_callback(std::function<void()> taken) { (void)taken; }

    // Selects the OpenGL render backend process-wide, then creates the engine player with an effect
    // size of width x height, the recognizer's future filter off and render consistency mode 4.
    static std::shared_ptr<effect_player> create(std::int32_t width, std::int32_t height);
};

} // namespace vnt::kpl::interfaces
