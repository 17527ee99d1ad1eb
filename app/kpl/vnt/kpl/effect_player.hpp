#pragma once
// The engine wrapper: owns one engine effect player and translates the application's calls into
// it; the script-result callback that forwards a result text to a function; and the conversion of
// an application pixel buffer into an engine image.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vnt/effect_player/interfaces/effect.hpp"
#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/kpl/interfaces/effect_player.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::kpl {

// The engine image over the buffer's planes (no pixel copy; each plane keeps the whole buffer
// alive), or nothing for a format the application does not know. Orientations 1 to 3 are taken as
// they are, every other value as 0. Throws what the engine's image constructors throw (a zero size).
std::optional<full_image_t> make_engine_image(const std::shared_ptr<interfaces::pixel_buffer>& buffer,
                                              std::uint32_t orientation, bool require_mirroring);

class js_callback : public ::vnt::interfaces::js_callback {
public:
    explicit js_callback(interfaces::effect_player::result_function function);
    void on_script_result(const std::string& result) override;

private:
    interfaces::effect_player::result_function m_function;
};

class effect_player : public interfaces::effect_player {
public:
    // Creates and configures the engine player; the engine's exceptions propagate.
    effect_player(std::int32_t width, std::int32_t height);

    void surface_created(std::int32_t width, std::int32_t height) override;
    void surface_changed(std::int32_t width, std::int32_t height) override;
    void surface_destroyed() override;
    bool load_effect(const std::string& path) override;
    bool call_js_method(const std::string& method, const std::string& params) override;
    void eval_js(const std::string& script, result_function result) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void push_frame(std::shared_ptr<interfaces::pixel_buffer> image, std::uint32_t orientation,
                    bool require_mirroring) override;
    std::int64_t draw() override;
    void set_leave_last_pass(bool leave) override;
    std::uint32_t left_framebuffer() override;
    void set_frame_taken_callback(std::function<void()> taken) override;

private:
    // The current effect, or empty after writing why to standard output.
    std::shared_ptr<::vnt::interfaces::effect> current_effect();

    std::shared_ptr<::vnt::interfaces::effect_player> m_player;
    // The engine tells the recognizer's frame time of every recognised frame a draw takes, right
    // after taking it: that is the moment `set_frame_taken_callback` names.
    std::shared_ptr<::vnt::interfaces::frame_duration_listener> m_taken_listener;
};

} // namespace vnt::kpl
