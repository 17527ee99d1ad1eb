#pragma once
// How a host reports touches and gestures on its view to the running effect. Each call becomes one
// event on the effect player's event bus; the effect's scripts receive it at the next frame, on the
// thread that draws.
//
// Exported whole: hosts get the effect player's input manager (without ownership) and call it.
// Call it from one thread, the host view's thread.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "vnt/types/interfaces/touch.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT input_manager {
public:
    // Touch id to touch point.
    using touch_map = std::unordered_map<std::int64_t, touch>;

    virtual ~input_manager();

    virtual void on_touches_began(const touch_map& touches) = 0;
    virtual void on_touches_moved(const touch_map& touches) = 0;
    virtual void on_touches_ended(const touch_map& touches) = 0;
    virtual void on_touches_cancelled(const touch_map& touches) = 0;

    virtual void on_rotation_gesture(float angle) = 0;
    virtual void on_scale_gesture(float scale) = 0;
    // The components reach the effect truncated toward zero.
    virtual void on_swipe_gesture(float dx, float dy) = 0;
    virtual void on_double_tap_gesture(const touch& position) = 0;
    virtual void on_long_tap_gesture(const touch& position) = 0;
    virtual void on_gesture_ended(const std::string& name) = 0;
};

} // namespace vnt::interfaces
