#pragma once
// The offscreen effect player over an engine wrapper and a render target. Its tasks hold it by
// plain pointer: the destructor drains both threads before any member goes, and the player is never
// released on its own worker. The destructor must not run while another of its calls is in progress.
//
// Two threads: the worker owns the GL context and runs every queued task in order; the recognition
// thread pushes (recognises) the newest waiting frame while the worker finishes the frame before it,
// so that the networks run beside the worker's read-back (and, with cores to spare, beside the
// rasterizer) instead of after them. Ordering, all under `m_frames_mutex`:
// - a push ahead starts only while the worker is drawing a frame that has already taken its own
//   recognition, up to the end of that frame's task: from the end of `draw`, or with four cores or
//   more from the engine's frame-taken call inside it (on fewer cores the raster threads take them
//   all while they draw, and a frame recognised there and then outdone by a newer one costs the
//   frame rate), so it can never take the drawn frame's place;
// - at most one push is in progress at a time; the worker waits for one in progress before its own
//   push or draw; a frame the recognition thread pushed is not pushed again by its task;
// - only the newest waiting frame is pushed ahead, and pushes go in the order frames arrived.
// Locks: `m_frames_mutex` is taken last (after the engine's render lock, in the frame-taken call) and
// never held across a call into the engine or a pool; the worker waits on `m_pushed` holding nothing
// of the engine, and the recognition thread never waits for the worker.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "vnt/kpl/interfaces/offscreen_effect_player.hpp"
#include "vnt/kpl/thread_pool.hpp"

namespace vnt::kpl {

class offscreen_effect_player : public interfaces::offscreen_effect_player {
public:
    offscreen_effect_player(std::shared_ptr<interfaces::effect_player> player,
                            std::shared_ptr<interfaces::offscreen_render_target> target, std::int32_t width,
                            std::int32_t height);
    ~offscreen_effect_player() override;

    offscreen_effect_player(const offscreen_effect_player&) = delete;
    offscreen_effect_player& operator=(const offscreen_effect_player&) = delete;

    bool process_image_async(std::shared_ptr<interfaces::pixel_buffer> image, std::uint32_t input_orientation,
                             bool require_mirroring, result_callback callback,
                             std::optional<std::uint32_t> target_orientation = std::nullopt) override;
    void surface_changed(std::int32_t width, std::int32_t height) override;
    void load_effect(const std::string& path) override;
    void unload_effect() override;
    void pause() override;
    void resume() override;
    void stop() override;
    void call_js_method(const std::string& method, const std::string& params) override;
    void eval_js(const std::string& script, result_function result) override;

private:
    struct frame {
        std::shared_ptr<interfaces::pixel_buffer> image;
        result_callback callback;
        std::uint32_t input_orientation = 0;
        bool require_mirroring = false;
        std::uint32_t target_orientation = 0;
        // 1, 2, ... in the order the frames were accepted.
        std::uint64_t number = 0;
    };
    // Takes the oldest waiting frame and processes it (one task is queued per frame).
    void process_next_frame();
    void process_frame(frame& task);
    // On the recognition thread: pushes the newest waiting frame while pushing ahead is open, again
    // for each newer frame that came meanwhile.
    void push_ahead();
    // Opens pushing ahead for the frame being drawn (its recognition is taken) and wakes the
    // recognition thread when a frame waits.
    void open_push_ahead();
    void queue_push_ahead();
    // Queues `operation` between making the context current and releasing it; drops the future.
    template <class F>
    void queue_in_context(F operation);

    // Declared in this order so that destruction releases the result, then the recognition thread
    // and the worker (after each has run what is still queued), then the frames' state, the render
    // target and last the engine wrapper.
    std::shared_ptr<interfaces::effect_player> m_player;
    std::shared_ptr<interfaces::offscreen_render_target> m_target;
    std::atomic<std::uint16_t> m_pending{0};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_paused{false};
    // The frames accepted and not yet taken by their task, oldest first, and the push-ahead state.
    std::mutex m_frames_mutex;
    std::condition_variable m_pushed;
    std::deque<frame> m_frames;
    std::uint64_t m_accepted = 0;
    // The numbers of the last frame the recognition thread tried to push and of the last it pushed.
    std::uint64_t m_tried_ahead = 0;
    std::uint64_t m_pushed_ahead = 0;
    bool m_pushing = false;
    bool m_ahead_open = false;
    thread_pool m_pool{1};
    thread_pool m_recognition{1};
    std::shared_ptr<interfaces::image_processing_result> m_result;
};

} // namespace vnt::kpl
