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

void event_listener::remove_all(std::vector<handler>& list, const js::value& function) {
    std::erase_if(list, [&](handler& h) {
        if (h.function != function) return false;
        h.function.set_persistent(false);
        return true;
    });
}

void event_listener::off(const std::string& event, const js::value& function) {
    auto it = m_handlers.find(event);
    if (it == m_handlers.end()) return;
    remove_all(it->second, function);
}

void event_listener::emit(const std::string& event, const std::vector<js::value>& args) {
    auto it = m_handlers.find(event);
    if (it == m_handlers.end()) return;
    js::context::entry hold(*m_context);
    const std::vector<handler> snapshot = it->second;
    for (const auto& h : snapshot) {
        // The map keeps its lists: registrations of other events made by a handler do not move them.
        auto& list = m_handlers[event];
        const bool still_there =
            std::any_of(list.begin(), list.end(), [&](const handler& other) { return other.serial == h.serial; });
        if (!still_there) continue;
        m_context->call(h.function, args);
        if (h.once) remove_all(m_handlers[event], h.function);
    }
}

} // namespace vnt::scripting
