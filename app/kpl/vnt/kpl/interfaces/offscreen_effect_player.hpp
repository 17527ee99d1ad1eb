#pragma once
// The front end through which the application drives the engine without a window: one worker
// thread runs every GL operation (surface set-up, camera frames, surface changes, effect loads,
// script calls) in submission order; pause, resume and stop act at once on the calling thread.
// The application's page commands reach its script calls through an adapter in app/main.cpp.
//
// Frames: at most 5 wait at a time; of the frames waiting when the worker gets to them only the
// newest is rendered and the older ones get an empty result; a frame whose turn comes while the
// consumer still holds the previous result is dropped without an answer; while paused every frame
// gets an empty result. Result callbacks run on the worker with the result locked and the context
// current.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vnt/kpl/interfaces/effect_player.hpp"
#include "vnt/kpl/interfaces/image_processing_result.hpp"
#include "vnt/kpl/interfaces/offscreen_render_target.hpp"
#include "vnt/kpl/interfaces/pixel_buffer.hpp"

namespace vnt::kpl::interfaces {

class offscreen_effect_player {
public:
    // An empty pointer: the frame produced no image.
    using result_callback = std::function<void(std::shared_ptr<image_processing_result>)>;
    // Receives a script's result text.
    using result_function = std::function<void(const std::string&)>;

    virtual ~offscreen_effect_player() = default;

    // True when the frame was queued. After closing has begun the callback (if any) gets an empty
    // result at once on this thread; with 5 frames waiting it is never called.
    virtual bool process_image_async(std::shared_ptr<pixel_buffer> image, std::uint32_t input_orientation,
                                     bool require_mirroring, result_callback callback,
                                     std::optional<std::uint32_t> target_orientation = std::nullopt) = 0;
    // Queued; failures inside queued operations are silent.
    virtual void surface_changed(std::int32_t width, std::int32_t height) = 0;
    virtual void load_effect(const std::string& path) = 0;
    // A queued load of the empty path.
    virtual void unload_effect() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual void call_js_method(const std::string& method, const std::string& params) = 0;
    // `result` (may be empty) is called on the worker during the next rendered frame.
    virtual void eval_js(const std::string& script, result_function result) = 0;

    // Returns once the surface exists on the worker. When the set-up throws std::runtime_error, writes
    // "[ERROR] Failed to initialize effect player: " and its text to standard output and throws
    // std::runtime_error "Failed to initialize effect player.\n" followed by that text.
    static std::shared_ptr<offscreen_effect_player> create(std::shared_ptr<effect_player> player,
                                                           std::shared_ptr<offscreen_render_target> target,
                                                           std::int32_t width, std::int32_t height);
};

} // namespace vnt::kpl::interfaces
