/*
 * Turns calls on the player and the render target into text lines in a call_log, where a test can
 * read, count or wait for them. Doubles given the same log share one order of calls across both
 * objects. The player also keeps the pushed buffers and hands the latest one to the next draw. The
 * log and the player each have their own mutex, and hooks and callbacks run with neither held, so
 * they may call back into either object.
 */
#include "vnt/kpl/testing/recording_doubles.hpp"

#include <algorithm>
#include <utility>

namespace vnt::kpl::testing {

// The hook is copied under the lock and run after it, on the calling thread, so it may use the log
// itself without a deadlock. Waiters are notified first: a hook that blocks doesn't hide the call
// from wait_for. An exception from the hook leaves through the double's method, with the call
// already recorded.
void call_log::record(const std::string& call) {
    hook h;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        h = m_hook;
    }
    m_changed.notify_all();
    if (h) h(call);
}

std::vector<std::string> call_log::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::size_t call_log::count(const std::string& call) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count(m_calls.begin(), m_calls.end(), call));
}

bool call_log::wait_for(const std::string& call, std::chrono::seconds guard) const {
    std::unique_lock lock(m_mutex);
    // The condition is tested before the first wait, so a call recorded earlier returns true at
    // once. The text must match in full, arguments included.
    return m_changed.wait_for(lock, guard,
                              [&] { return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end(); });
}

// A call already past its copy of the hook still runs the old one.
void call_log::set_hook(hook h) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(h);
}

recording_effect_player::recording_effect_player(std::shared_ptr<call_log> log) : m_log(std::move(log)) {}

void recording_effect_player::surface_created(std::int32_t width, std::int32_t height) {
    m_log->record("surface_created " + std::to_string(width) + "x" + std::to_string(height));
}
void recording_effect_player::surface_changed(std::int32_t width, std::int32_t height) {
    m_log->record("surface_changed " + std::to_string(width) + "x" + std::to_string(height));
}
void recording_effect_player::surface_destroyed() { m_log->record("surface_destroyed"); }
bool recording_effect_player::load_effect(const std::string& path) {
    m_log->record("load_effect " + path);
    return true;
}
bool recording_effect_player::call_js_method(const std::string& method, const std::string& params) {
    m_log->record("call_js_method " + method + " " + params);
    return true;
}
void recording_effect_player::eval_js(const std::string& script, result_function result) {
    m_log->record("eval_js " + script);
    // The answer comes on the calling thread before eval_js returns; a hook that throws in record
    // prevents it.
    if (result) result("result of " + script);
}
void recording_effect_player::pause() { m_log->record("pause"); }
void recording_effect_player::resume() { m_log->record("resume"); }
void recording_effect_player::stop() { m_log->record("stop"); }
// The buffer is stored before the call is recorded, so a hook at this call already finds it and
// may call draw. A second push before a draw replaces m_recognised, while m_pushed keeps both.
void recording_effect_player::push_frame(std::shared_ptr<interfaces::pixel_buffer> image, std::uint32_t orientation,
                                         bool require_mirroring) {
    {
        std::lock_guard lock(m_mutex);
        m_pushed.push_back(image);
        m_recognised = std::move(image);
    }
    m_log->record("push_frame " + std::to_string(orientation) + (require_mirroring ? " mirrored" : ""));
}
// Push A, push B, then draw twice: the first draw takes B and returns 0, the second takes nothing,
// adds an empty entry and returns 1. As "draw" is recorded before the buffer is taken, a hook that
// pushes at that point supplies this same draw.
std::int64_t recording_effect_player::draw() {
    m_log->record("draw");
    std::function<void()> taken;
    std::function<void()> body;
    std::int64_t number = 0;
    {
        std::lock_guard lock(m_mutex);
        m_drawn.push_back(std::move(m_recognised));
        m_recognised = nullptr;
        // Copied only when a frame was taken. Both functions run after the lock is released, so
        // they may push frames or replace each other.
        if (m_drawn.back()) taken = m_taken;
        body = m_draw_body;
        number = m_frames++;
    }
    if (taken) taken();
    if (body) body();
    return number;
}
void recording_effect_player::set_frame_taken_callback(std::function<void()> taken) {
    std::lock_guard lock(m_mutex);
    m_taken = std::move(taken);
}
std::vector<std::shared_ptr<interfaces::pixel_buffer>> recording_effect_player::drawn() const {
    std::lock_guard lock(m_mutex);
    return m_drawn;
}
std::shared_ptr<interfaces::pixel_buffer> recording_effect_player::last_drawn() const {
    std::lock_guard lock(m_mutex);
    // Null means either no draw yet or a last draw without a frame; the size of drawn() tells them
    // apart.
    return m_drawn.empty() ? nullptr : m_drawn.back();
}
void recording_effect_player::set_draw_body(std::function<void()> body) {
    std::lock_guard lock(m_mutex);
    m_draw_body = std::move(body);
}
void recording_effect_player::set_leave_last_pass(bool leave) {
    m_log->record(std::string("set_leave_last_pass ") + (leave ? "on" : "off"));
}
std::vector<std::shared_ptr<interfaces::pixel_buffer>> recording_effect_player::pushed() const {
    std::lock_guard lock(m_mutex);
    return m_pushed;
}

recording_render_target::recording_render_target(std::shared_ptr<call_log> log) : m_log(std::move(log)) {}

void recording_render_target::setup(std::uint32_t width, std::uint32_t height) {
    m_log->record("setup " + std::to_string(width) + "x" + std::to_string(height));
}
void recording_render_target::teardown() { m_log->record("teardown"); }
void recording_render_target::resize(std::uint32_t width, std::uint32_t height) {
    m_log->record("resize " + std::to_string(width) + "x" + std::to_string(height));
}
void recording_render_target::make_context_current() { m_log->record("make_context_current"); }
void recording_render_target::release_context() { m_log->record("release_context"); }
void recording_render_target::bind_for_drawing() { m_log->record("bind_for_drawing"); }
void recording_render_target::apply_orientation(std::uint32_t orientation) {
    m_log->record("apply_orientation " + std::to_string(orientation));
}
// Neither this nor result_texture is recorded, so waiting for them in the log would run into the
// guard.
std::shared_ptr<interfaces::pixel_buffer> recording_render_target::read_result(pixel_buffer_format) { return nullptr; }
std::uint64_t recording_render_target::result_texture() { return 0; }
void recording_render_target::use_engine_framebuffer(std::uint32_t framebuffer) {
    m_log->record("use_engine_framebuffer " + std::to_string(framebuffer));
}

} // namespace vnt::kpl::testing
