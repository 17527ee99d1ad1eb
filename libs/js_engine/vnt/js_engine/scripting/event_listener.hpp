#pragma once
// The registry through which effect scripts subscribe to the engine's script events
// (`vnt.eventListener.on/once/off`). Registration accepts only the 20 names of `accepted_events`;
// the engine raises events with `emit`, calling each handler with the arguments and an undefined
// `this`. A handler that throws is reported by the context and the raise goes on.
//
// Threads: used on the thread that runs the owning script engine, under its context's entry lock.
// The context outlives the registry. Engine-internal: nothing here is exported from libarlume.so.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt::scripting {

class event_listener : public logged_object {
public:
    // The names scripts may register for, in their fixed order.
    static const std::array<std::string_view, 20> accepted_events;

    explicit event_listener(js::context& ctx);
    ~event_listener() override;
    event_listener(const event_listener&) = delete;
    event_listener& operator=(const event_listener&) = delete;

    // An unaccepted name logs ERROR "Unknown event: %s" and registers nothing. The same function
    // may be registered several times; each registration runs.
    void on(const std::string& event, const js::value& function);
    void once(const std::string& event, const js::value& function);
    // Removes every registration of that function (the same script value) for the event.
    void off(const std::string& event, const js::value& function);
    // Calls the handlers registered when the raise begins, in order, skipping those removed
    // meanwhile; a `once` handler removes every registration of its function after its call, but
    // not one made during the raise (those first run on the next raise).
    void emit(const std::string& event, const std::vector<js::value>& args);
    // Whether a raise of the event would call anything (callers skip building its arguments).
    bool has_handlers(const std::string& event) const {
        const auto it = m_handlers.find(event);
        return it != m_handlers.end() && !it->second.empty();
    }

private:
    struct handler {
        js::value function;
        bool once;
        uint64_t serial; // identity of the registration during a raise
    };

    void add(const std::string& event, const js::value& function, bool once);
    // Removes the registrations of `function` whose serial lies below `before`.
    void remove_all(std::vector<handler>& list, const js::value& function, uint64_t before);

    std::unordered_map<std::string, std::vector<handler>> m_handlers;
    js::context* m_context;
    uint64_t m_next_serial = 0;
};

} // namespace vnt::scripting
