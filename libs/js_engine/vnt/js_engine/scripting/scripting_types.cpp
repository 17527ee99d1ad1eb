#include "vnt/js_engine/scripting/scripting_types.hpp"

#include <exception>
#include <functional>
#include <string>

#include "vnt/js_engine/scripting/event_listener.hpp"
#include "vnt/js_engine/scripting/ruler.hpp"
#include "vnt/scene/interfaces/scene.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::scripting {

namespace {

using js::context;
using js::object;
using js::value;

const logger& binder_log() {
    static const logger log("js_binder");
    return log;
}

const value& argument(const std::vector<value>& args, std::size_t i, const value& undefined) {
    return i < args.size() ? args[i] : undefined;
}

// A method of class `class_name` over its instances' T: the instance check, then `body` with the
// instance; a C++ exception of the body is logged and gives undefined.
template <typename T>
js::function_description method(const char* name, const char* class_name,
                                std::function<value(context&, T&, const std::vector<value>&)> body) {
    return {name,
            [class_name, body = std::move(body)](context& ctx, const object&, object& self,
                                                 const std::vector<value>& args) -> value {
                auto* data = js::bind::instance_data<T>(ctx, self, class_name);
                if (data == nullptr || !*data) throw js::exception(std::string("not an instance of ") + class_name);
                try {
                    return body(ctx, **data, args);
                } catch (const std::exception& e) {
                    binder_log().error("Exception: %s", e.what());
                    return value(ctx);
                }
            }};
}

template <typename T>
js::class_description opaque_class(const char* name) {
    js::class_description d;
    d.name = name;
    d.finalizer = js::bind::delete_shared_data<T>;
    return d;
}

void add_class(js::bind::module& module, const js::class_description& description) {
    js::class_t cls(module.get_context(), description);
    module.get_object().set_property(description.name, cls.object().get_export().to_value());
}

touch* touch_of(context& ctx, const object& self) {
    auto* data = js::bind::instance_data<touch>(ctx, self, "Touch");
    return data && *data ? data->get() : nullptr;
}

js::property_description touch_property(const char* name, float touch::*field) {
    return {name,
            [field](context& ctx, const object& self, const std::string&) {
                touch* t = touch_of(ctx, self);
                return t ? value(ctx, static_cast<double>(t->*field)) : value(ctx);
            },
            [field](context& ctx, const object& self, const std::string&, value v) {
                touch* t = touch_of(ctx, self);
                if (t) t->*field = v.as_float();
                return t != nullptr;
            }};
}

} // namespace

value to_js(context& ctx, const touch& record) {
    auto data = std::make_unique<std::shared_ptr<touch>>(std::make_shared<touch>(record));
    js::class_t made = ctx.new_object_of_class("Touch", data.get());
    data.release();
    return made.object().to_value();
}

value to_js(context& ctx, const std::vector<touch>& records) {
    std::vector<value> items;
    items.reserve(records.size());
    for (const auto& record : records) items.push_back(to_js(ctx, record));
    return value(ctx, items);
}

void register_js_scripting_types(js::bind::module& module) {
    js::class_description t = opaque_class<touch>("Touch");
    t.constructor = [](context& ctx, object& instance, const std::vector<value>& args) {
        const value undefined(ctx);
        auto record = std::make_shared<touch>(touch{argument(args, 0, undefined).as_float(),
                                                    argument(args, 1, undefined).as_float(),
                                                    argument(args, 2, undefined).as_int64()});
        instance.set_opaque(new std::shared_ptr<touch>(std::move(record)));
    };
    t.properties.push_back(touch_property("x", &touch::x));
    t.properties.push_back(touch_property("y", &touch::y));
    t.properties.push_back({"id",
                            [](context& ctx, const object& self, const std::string&) {
                                touch* r = touch_of(ctx, self);
                                return r ? value(ctx, r->id) : value(ctx);
                            },
                            [](context& ctx, const object& self, const std::string&, value v) {
                                touch* r = touch_of(ctx, self);
                                if (r) r->id = v.as_int64();
                                return r != nullptr;
                            }});
    add_class(module, t);

    js::class_description listener = opaque_class<event_listener>("EventListener");
    using listener_verb = void (event_listener::*)(const std::string&, const js::value&);
    const std::pair<const char*, listener_verb> verbs[] = {
        {"on", &event_listener::on}, {"once", &event_listener::once}, {"off", &event_listener::off}};
    for (const auto& entry : verbs) {
        const listener_verb verb = entry.second;
        listener.functions.push_back(method<event_listener>(
            entry.first, "EventListener", [verb](context& ctx, event_listener& l, const std::vector<value>& args) {
                const value undefined(ctx);
                (l.*verb)(argument(args, 0, undefined).as_string(), argument(args, 1, undefined));
                return value(ctx);
            }));
    }
    add_class(module, listener);

    js::class_description r = opaque_class<ruler>("Ruler");
    r.functions.push_back(method<ruler>("getValue", "Ruler", [](context& ctx, ruler& self, const std::vector<value>&) {
        return value(ctx, static_cast<double>(self.get_value()));
    }));
    add_class(module, r);

    js::class_description m = opaque_class<heart_rate_monitor>("HeartRateMonitor");
    m.functions.push_back(method<heart_rate_monitor>(
        "getPulse", "HeartRateMonitor", [](context& ctx, heart_rate_monitor& self, const std::vector<value>&) {
            return value(ctx, static_cast<double>(self.get_pulse()));
        }));
    m.functions.push_back(
        method<heart_rate_monitor>("getDetectionProgress", "HeartRateMonitor",
                                   [](context& ctx, heart_rate_monitor& self, const std::vector<value>&) {
                                       return value(ctx, self.get_detection_progress());
                                   }));
    add_class(module, m);

    module.get_object().add_function({"log", [](context& ctx, const object&, object&, const std::vector<value>& args) {
                                          const value undefined(ctx);
                                          try {
                                              scripting_log(argument(args, 0, undefined).as_string());
                                          } catch (const std::exception& e) {
                                              binder_log().error("Exception: %s", e.what());
                                          }
                                          return value(ctx);
                                      }});
}

void register_js_scene_api(js::bind::module& module) { add_class(module, opaque_class<interfaces::scene>("Scene")); }

} // namespace vnt::scripting
