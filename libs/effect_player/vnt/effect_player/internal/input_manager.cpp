/*
 * Turns host touches and gestures into events on the effect player's bus. Touch calls also update
 * a map of active touches, and this map is what force_touches_ended sends out when touches have to
 * end without the host saying so. Gestures keep no state and go straight through, their values
 * packed into one common data type.
 */
#include "vnt/effect_player/internal/input_manager.hpp"

#include <memory>
#include <utility>

#include "vnt/types/bus_events.hpp"
#include "vnt/utils/event_manager.hpp"

namespace vnt {

namespace {

void publish_touches(event_manager& events, const interfaces::input_manager::touch_map& touches,
                     touch_event::event_type type) {
    events.add_event(std::make_shared<touch_event>(touches, type));
}

void publish_gesture(event_manager& events, gesture_event::data_t data, gesture_event::event_type type) {
    events.add_event(std::make_shared<gesture_event>(std::move(data), type));
}

} // namespace

interfaces::input_manager::~input_manager() = default;

input_manager::input_manager(event_manager& events) : m_event_manager(events) {}

void input_manager::on_touches_began(const touch_map& touches) {
    // A map insert skips ids that are already present, so a repeated begin changes nothing here
    // but is still published.
    m_active_touches.insert(touches.begin(), touches.end());
    publish_touches(m_event_manager, touches, touch_event::event_type::touches_began);
}

void input_manager::on_touches_moved(const touch_map& touches) {
    // The stored positions are not refreshed, so a forced end reports where a touch began, not
    // where it last moved.
    publish_touches(m_event_manager, touches, touch_event::event_type::touches_moved);
}

void input_manager::on_touches_ended(const touch_map& touches) {
    // Only the id counts, and an id that is not active is ignored. Erasing comes before
    // publishing, so a forced end set off by a callback would not report these touches again.
    for (const auto& entry : touches) m_active_touches.erase(entry.first);
    publish_touches(m_event_manager, touches, touch_event::event_type::touches_ended);
}

void input_manager::on_touches_cancelled(const touch_map& touches) {
    for (const auto& entry : touches) m_active_touches.erase(entry.first);
    publish_touches(m_event_manager, touches, touch_event::event_type::touches_cancelled);
}

void input_manager::on_rotation_gesture(float angle) {
    publish_gesture(m_event_manager, angle, gesture_event::event_type::rotation);
}

void input_manager::on_scale_gesture(float scale) {
    publish_gesture(m_event_manager, scale, gesture_event::event_type::scale);
}

void input_manager::on_swipe_gesture(float dx, float dy) {
    publish_gesture(m_event_manager, gesture_event::swipe_data(dx, dy), gesture_event::event_type::swipe);
}

void input_manager::on_double_tap_gesture(const interfaces::touch& position) {
    // Only the coordinates travel with the event; whatever else the touch carries is dropped.
    publish_gesture(m_event_manager, std::pair<float, float>(position.x, position.y),
                    gesture_event::event_type::double_tap);
}

void input_manager::on_long_tap_gesture(const interfaces::touch& position) {
    publish_gesture(m_event_manager, std::pair<float, float>(position.x, position.y),
                    gesture_event::event_type::long_tap);
}

void input_manager::on_gesture_ended(const std::string& name) {
    publish_gesture(m_event_manager, name, gesture_event::event_type::gesture_ended);
}

void input_manager::force_touches_ended() {
    // Publishing has to come before the clear, which would otherwise leave an empty map to send.
    publish_touches(m_event_manager, m_active_touches, touch_event::event_type::touches_ended);
    m_active_touches.clear();
}

} // namespace vnt
