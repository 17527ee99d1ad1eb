#include "vnt/js_engine/scripting/event_listener.hpp"

#include <algorithm>

namespace vnt::scripting {

const std::array<std::string_view, 20> event_listener::accepted_events = {
    "onFRXUpdate",
    "onUpdate",
    "onUpdateOrientation",
    "onVideoRecordStart",
    "onVideoRecordFinish",
    "onVideoRecordDiscard",
    "onTouchesBegan",
    "onTouchesMoved",
    "onTouchesEnded",
    "onTouchesCancelled",
    "onScaleGesture",
    "onRotationGesture",
    "onSwipeGesture",
    "onDoubleTapGesture",
    "onLongTapGesture",
    "onGestureEnded",
    "onStart",
    "onStop",
    "onPause",
    "onFinish",
};

event_listener::event_listener(js::context& ctx) : logged_object("event_listener"), m_context(&ctx) {}

event_listener::~event_listener() {
    for (auto& [name, list] : m_handlers)
        for (auto& h : list) h.function.set_persistent(false);
    m_handlers.clear();
}

void event_listener::on(const std::string& event, const js::value& function) { add(event, function, false); }

void event_listener::once(const std::string& event, const js::value& function) { add(event, function, true); }

void event_listener::add(const std::string& event, const js::value& function, bool once) {
    if (std::find(accepted_events.begin(), accepted_events.end(), event) == accepted_events.end()) {
        m_logger.error("Unknown event: %s", event.c_str());
        return;
    }
    js::value kept = function;
    kept.set_persistent(true);
    m_handlers[event].push_back({std::move(kept), once, m_next_serial++});
}

void event_listener::remove_all(std::vector<handler>& list, const js::value& function, uint64_t before) {
    std::erase_if(list, [&](handler& h) {
        if (h.function != function || h.serial >= before) return false;
        h.function.set_persistent(false);
        return true;
    });
}

void event_listener::off(const std::string& event, const js::value& function) {
    auto it = m_handlers.find(event);
    if (it == m_handlers.end()) return;
    remove_all(it->second, function, m_next_serial);
}

void event_listener::emit(const std::string& event, const std::vector<js::value>& args) {
    auto it = m_handlers.find(event);
    if (it == m_handlers.end()) return;
    m_context->run(js::context::default_time_limit, [&] {
        // Lists are never erased, and references to them survive the map's rehashing when a handler
        // registers for a new event.
        auto& list = it->second;
        // Registrations made from here on belong to the next raise.
        const uint64_t raise_end = m_next_serial;
        struct turn {
            uint64_t serial;
            bool once;
        };
        std::vector<turn> turns;
        turns.reserve(list.size());
        for (const auto& h : list) turns.push_back({h.serial, h.once});
        for (const auto& t : turns) {
            // Serials grow in registration order and removals keep the order: a binary search finds it.
            const auto found =
                std::lower_bound(list.begin(), list.end(), t.serial,
                                 [](const handler& other, uint64_t serial) { return other.serial < serial; });
            if (found == list.end() || found->serial != t.serial) continue; // removed during this raise
            if (t.once) {
                const js::value function = found->function;
                m_context->call(function, args);
                // A handler that registers its own function again (a `once` that re-arms itself)
                // keeps that new registration for the next raise.
                remove_all(list, function, raise_end);
            } else {
                // The list may change while the handler runs: `call` reads the function only before.
                m_context->call(found->function, args);
            }
        }
    });
}

} // namespace vnt::scripting
