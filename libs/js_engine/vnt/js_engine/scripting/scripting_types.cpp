/*
 * Registers the small helper classes and the "log" function for scripts, binding only what scripts
 * may call: the ruler and the heart rate monitor can be read but not updated from a script.
 */
#include "vnt/js_engine/scripting/scripting_types.hpp"

#include "vnt/js_engine/scripting/event_listener.hpp"
#include "vnt/js_engine/scripting/ruler.hpp"

namespace vnt::scripting {

void register_js_scripting_types(js::bind::module& m) {
    // Coordinates pass through float, so a script that creates a touch with 0.1 reads back about
    // 0.10000000149.
    m.add_class<touch>("Touch")
        .constructor<float, float, int64_t>()
        .property<&touch::x>("x")
        .property<&touch::y>("y")
        .property<&touch::id>("id");
    m.add_class<event_listener>("EventListener")
        .method<&event_listener::on>("on")
        .method<&event_listener::once>("once")
        .method<&event_listener::off>("off");
    m.add_class<ruler>("Ruler").method<&ruler::get_value>("getValue");
    m.add_class<heart_rate_monitor>("HeartRateMonitor")
        .method<&heart_rate_monitor::get_pulse>("getPulse")
        .method<&heart_rate_monitor::get_detection_progress>("getDetectionProgress");
    m.add_function<&scripting_log>("log");
    // Has to stay last: it raises a failure from the registrations above, and one added below it
    // would not be covered.
    m.rethrow_failure();
}

} // namespace vnt::scripting
