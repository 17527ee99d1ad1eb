#pragma once
// The engine's input manager: publishes each host touch or gesture as one touch or gesture event on
// the effect player's event bus, and keeps the touches that began and have not ended yet so that
// the player can end them all when playback is suspended.
//
// No lock of its own: it is called from one thread at a time (the host view's thread, or the
// player's suspension). The bus runs its instant callbacks on the calling thread.
#include "vnt/effect_player/interfaces/input_manager.hpp"

namespace vnt {

class event_manager;

class input_manager : public interfaces::input_manager {
public:
    // The bus must outlive the input manager.
    explicit input_manager(event_manager& events);

    // Adds the touches to the active ones (a touch id already active keeps its first position).
    void on_touches_began(const touch_map& touches) override;
    // Published as given; the active touches do not change.
    void on_touches_moved(const touch_map& touches) override;
    void on_touches_ended(const touch_map& touches) override;
    void on_touches_cancelled(const touch_map& touches) override;

    void on_rotation_gesture(float angle) override;
    void on_scale_gesture(float scale) override;
    void on_swipe_gesture(float dx, float dy) override;
    void on_double_tap_gesture(const interfaces::touch& position) override;
    void on_long_tap_gesture(const interfaces::touch& position) override;
    void on_gesture_ended(const std::string& name) override;

    // Publishes one ended event carrying every active touch (an empty map when none is active) and
    // forgets them.
    void force_touches_ended();

private:
    event_manager& m_event_manager;
    touch_map m_active_touches;
};

} // namespace vnt
