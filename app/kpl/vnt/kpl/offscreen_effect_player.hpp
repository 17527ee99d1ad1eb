#pragma once
// The offscreen effect player over an engine wrapper and a render target. Its tasks hold it by
// plain pointer: the destructor drains the worker before any member goes, and the player is never
// released on its own worker. The destructor must not run while another of its calls is in progress.
#include <atomic>
#include <cstdint>
#include <memory>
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
    };

    void process_frame(frame& task);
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
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_paused{false};
};

} // namespace vnt::kpl
