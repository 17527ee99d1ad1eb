#pragma once
// The offscreen effect player over an engine wrapper and a render target. Its tasks hold it by
// plain pointer: the destructor drains the worker before any member goes, and the player is never
// released on its own worker. The destructor must not run while another of its calls is in progress.
#include <atomic>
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
        // Already pushed to the engine (recognised) while the frame before it was rasterized.
        bool pushed = false;
    };

    // Takes the oldest waiting frame and processes it (one task is queued per frame).
    void process_next_frame();
    void process_frame(frame& task);
    // While the drawn frame rasterizes, pushes the newest waiting frame to the engine, so that its
    // recognition overlaps the rendering threads instead of following them.
    void push_ahead();
    // Queues `operation` between making the context current and releasing it; drops the future.
    template <class F>
    void queue_in_context(F operation);

    // Declared in this order so that destruction releases the result, then the worker (after it has
    // run what is still queued), then the render target and last the engine wrapper.
    std::shared_ptr<interfaces::effect_player> m_player;
    std::shared_ptr<interfaces::offscreen_render_target> m_target;
    thread_pool m_pool{1};
    std::shared_ptr<interfaces::image_processing_result> m_result;
    std::atomic<std::uint16_t> m_pending{0};
    // The frames accepted and not yet taken by their task, oldest first. Only the worker removes
    // them, so a reference to one stays valid on the worker while the camera adds others.
    std::mutex m_frames_mutex;
    std::deque<frame> m_frames;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_paused{false};
};

} // namespace vnt::kpl
