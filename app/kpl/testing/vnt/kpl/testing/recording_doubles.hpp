#pragma once
// Recording doubles of the engine wrapper and the offscreen render target. Both append one line per
// call to a shared call log ("push_frame 0", "draw", "eval_js <script>", …) and then run a hook that a
// test may set to block, throw or act on the player at that call. Calls may come from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vnt/kpl/interfaces/effect_player.hpp"
#include "vnt/kpl/interfaces/offscreen_render_target.hpp"

namespace vnt::kpl::testing {

class call_log {
public:
    // Runs for every call, outside the log's lock, after the call is recorded.
    using hook = std::function<void(const std::string& call)>;

    void record(const std::string& call);
    std::vector<std::string> calls() const;
    // The number of recorded calls equal to `call`.
    std::size_t count(const std::string& call) const;
    // Waits (a failure guard only) until `call` has been recorded; false when it never was.
    bool wait_for(const std::string& call, std::chrono::seconds guard = std::chrono::seconds(20)) const;
    void set_hook(hook h);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    hook m_hook;
};

class recording_effect_player : public interfaces::effect_player {
public:
    explicit recording_effect_player(std::shared_ptr<call_log> log);

    void surface_created(std::int32_t width, std::int32_t height) override;
    void surface_changed(std::int32_t width, std::int32_t height) override;
    void surface_destroyed() override;
    bool load_effect(const std::string& path) override;
    bool call_js_method(const std::string& method, const std::string& params) override;
    // Records the script and answers "result of <script>" at once when given a result function.
    void eval_js(const std::string& script, result_function result) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void push_frame(std::shared_ptr<interfaces::pixel_buffer> image, std::uint32_t orientation,
                    bool require_mirroring) override;
    // Like the engine's: records "draw", takes the last frame pushed since the draw before (its
    // recognition) and, when there was one, calls the frame-taken callback, then runs the body set by
    // `set_draw_body` (not recorded), standing for the rasterization.
    std::int64_t draw() override;
    void set_leave_last_pass(bool leave) override;
    // Not recorded: the engine's framebuffer is 7 after every draw.
    std::uint32_t left_framebuffer() override { return 7; }
    // Not recorded.
    void set_frame_taken_callback(std::function<void()> taken) override;

    // The buffers push_frame received, in order.
    std::vector<std::shared_ptr<interfaces::pixel_buffer>> pushed() const;
    // The buffer each draw took, in order (empty where a draw took none).
    std::vector<std::shared_ptr<interfaces::pixel_buffer>> drawn() const;
    // The buffer the last draw took.
    std::shared_ptr<interfaces::pixel_buffer> last_drawn() const;
    void set_draw_body(std::function<void()> body);

private:
    std::shared_ptr<call_log> m_log;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<interfaces::pixel_buffer>> m_pushed;
    std::shared_ptr<interfaces::pixel_buffer> m_recognised;
    std::vector<std::shared_ptr<interfaces::pixel_buffer>> m_drawn;
    std::function<void()> m_taken;
    std::function<void()> m_draw_body;
    std::int64_t m_frames = 0;
};

class recording_render_target : public interfaces::offscreen_render_target {
public:
    explicit recording_render_target(std::shared_ptr<call_log> log);

    void setup(std::uint32_t width, std::uint32_t height) override;
    void teardown() override;
    void resize(std::uint32_t width, std::uint32_t height) override;
    void make_context_current() override;
    void release_context() override;
    void bind_for_drawing() override;
    void apply_orientation(std::uint32_t orientation) override;
    // Empty: the double holds no pixels.
    std::shared_ptr<interfaces::pixel_buffer> read_result(pixel_buffer_format format) override;
    std::uint64_t result_texture() override;
    bool reads_engine_framebuffer() const override { return true; }
    void use_engine_framebuffer(std::uint32_t framebuffer) override;

private:
    std::shared_ptr<call_log> m_log;
};

} // namespace vnt::kpl::testing
