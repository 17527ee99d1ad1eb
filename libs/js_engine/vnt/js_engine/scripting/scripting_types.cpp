#include "vnt/js_engine/scripting/scripting_types.hpp"

#include <exception>
#include <functional>
#include <string>

#include "vnt/js_engine/scripting/event_listener.hpp"
#include "vnt/js_engine/scripting/meshfx_api.hpp"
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

namespace {

value to_js_bools(context& ctx, std::pair<bool, bool> pair) {
    return value(ctx, std::vector<value>{value(ctx, pair.first), value(ctx, pair.second)});
}

value to_js_floats(context& ctx, const std::vector<float>& numbers) {
    std::vector<value> items;
    items.reserve(numbers.size());
    for (float n : numbers) items.emplace_back(ctx, static_cast<double>(n));
    return value(ctx, items);
}

// The matrix record as an object of its sixteen fields m11 to m44.
value to_js_matrix(context& ctx, const interfaces::mat4x4& m) {
    object out(ctx);
    const float* cells = &m.m11;
    for (int row = 1; row <= 4; ++row)
        for (int column = 1; column <= 4; ++column)
            out.set_property("m" + std::to_string(row) + std::to_string(column),
                             value(ctx, static_cast<double>(cells[(row - 1) * 4 + (column - 1)])));
    return out.to_value();
}

std::vector<std::string> strings_of(const value& v) {
    std::vector<std::string> out;
    for (const auto& item : v.as_vector()) out.push_back(item.as_string());
    return out;
}

std::unordered_map<std::string, std::string> string_map_of(const value& v) {
    std::unordered_map<std::string, std::string> out;
    for (const auto& [key, item] : v.as_map()) out[key] = item.as_string();
    return out;
}

using api_body = std::function<value(context&, meshfx_api&, const std::vector<value>&, const value&)>;

js::function_description api_method(const char* name, api_body body) {
    return method<meshfx_api>(name, "MeshfxApi",
                              [body = std::move(body)](context& ctx, meshfx_api& api, const std::vector<value>& args) {
                                  const value undefined(ctx);
                                  return body(ctx, api, args, undefined);
                              });
}

} // namespace

void register_js_meshfx_api(js::bind::module& module) {
    js::class_description d = opaque_class<meshfx_api>("MeshfxApi");
    auto& f = d.functions;
    auto arg = [](const std::vector<value>& args, std::size_t i, const value& undefined) -> const value& {
        return argument(args, i, undefined);
    };
    f.push_back(api_method("drawingAreaWidth", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.drawing_area_width());
    }));
    f.push_back(api_method("drawingAreaHeight", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.drawing_area_height());
    }));
    f.push_back(api_method("visibleAreaWidth", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.visible_area_width());
    }));
    f.push_back(api_method("visibleAreaHeight", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.visible_area_height());
    }));
    f.push_back(
        api_method("playSound", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
            a.play_sound(arg(args, 0, u).as_string(), arg(args, 1, u).as_bool(), arg(args, 2, u).as_float());
            return value(c);
        }));
    f.push_back(
        api_method("playSoundRange", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
            a.play_sound_range(arg(args, 0, u).as_string(), arg(args, 1, u).as_float(), arg(args, 2, u).as_float(),
                               arg(args, 3, u).as_bool(), arg(args, 4, u).as_float());
            return value(c);
        }));
    using by_name = void (meshfx_api::*)(const std::string&);
    const std::pair<const char*, by_name> named[] = {{"stopSound", &meshfx_api::stop_sound},
                                                     {"pauseSound", &meshfx_api::pause_sound}};
    for (const auto& entry : named) {
        const by_name member = entry.second;
        f.push_back(api_method(
            entry.first, [arg, member](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
                (a.*member)(arg(args, 0, u).as_string());
                return value(c);
            }));
    }
    f.push_back(
        api_method("setSoundVolume", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
            a.set_sound_volume(arg(args, 0, u).as_string(), arg(args, 1, u).as_float());
            return value(c);
        }));
    f.push_back(
        api_method("playVideo", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
            a.play_video(arg(args, 0, u).as_string(), arg(args, 1, u).as_bool());
            return value(c);
        }));
    f.push_back(
        api_method("playVideoRange", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
            a.play_video_range(arg(args, 0, u).as_string(), arg(args, 1, u).as_float(), arg(args, 2, u).as_float(),
                               arg(args, 3, u).as_bool());
            return value(c);
        }));
    const std::pair<const char*, by_name> video_named[] = {{"pauseVideo", &meshfx_api::pause_video},
                                                           {"stopVideo", &meshfx_api::stop_video}};
    for (const auto& entry : video_named) {
        const by_name member = entry.second;
        f.push_back(api_method(
            entry.first, [arg, member](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
                (a.*member)(arg(args, 0, u).as_string());
                return value(c);
            }));
    }
    f.push_back(
        api_method("effectEvent", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
            a.effect_event(arg(args, 0, u).as_string(), string_map_of(arg(args, 1, u)));
            return value(c);
        }));
    f.push_back(api_method("setRecognizerFeatures",
                           [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
                               a.set_recognizer_features(strings_of(arg(args, 0, u)));
                               return value(c);
                           }));
    f.push_back(
        api_method("meshfxMsg", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
            a.meshfx_msg(arg(args, 0, u).as_string(), arg(args, 1, u).as_int64(), arg(args, 2, u).as_int64(),
                         arg(args, 3, u).as_string());
            return value(c);
        }));
    f.push_back(api_method("meshfxReset", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        a.meshfx_reset();
        return value(c);
    }));
    f.push_back(api_method("print", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
        a.print(arg(args, 0, u).as_string());
        return value(c);
    }));
    f.push_back(api_method("getCurrentTimeNs", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.get_current_time_ns());
    }));
    f.push_back(api_method("isMouthOpen", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.is_mouth_open());
    }));
    f.push_back(api_method("isSmile", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.is_smile());
    }));
    f.push_back(api_method("isEyebrowUp", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.is_brows_up());
    }));
    f.push_back(api_method("isDisgust", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.is_brows_down());
    }));
    f.push_back(api_method("getEyesStatus", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return to_js_bools(c, a.get_eyes_status());
    }));
    f.push_back(
        api_method("setVideoFile", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
            a.set_video_file(arg(args, 0, u).as_string(), arg(args, 1, u).as_string());
            return value(c);
        }));
    f.push_back(api_method("modelview", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return to_js_matrix(c, a.get_model_view());
    }));
    f.push_back(
        api_method("getNamedState", [arg](context& c, meshfx_api& a, const std::vector<value>& args, const value& u) {
            return value(c, a.get_named_state(arg(args, 0, u).as_string()));
        }));
    f.push_back(api_method("isMirrored", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return value(c, a.is_mirrored());
    }));
    f.push_back(api_method("getRotationVector", [](context& c, meshfx_api& a, const std::vector<value>&, const value&) {
        return to_js_floats(c, a.get_rotation_vector());
    }));
    add_class(module, d);
}

void register_js_scene_api(js::bind::module& module) { add_class(module, opaque_class<interfaces::scene>("Scene")); }

} // namespace vnt::scripting
