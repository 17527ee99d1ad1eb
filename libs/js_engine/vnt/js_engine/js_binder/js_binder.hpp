#pragma once
// The script binder: templates that publish engine classes, enumerations and functions on a script
// namespace object ("vnt") and carry every script call into the engine and back. Registrations
// include this header only.
//
// Writing a registration (one statement per class; the class is created and published when the
// statement ends, so the classes appear in statement order):
//
//   void register_js_layer(js::bind::module& m) {
//       using interfaces::layer;
//       m.add_class<layer>("Layer")
//           .method<&layer::create>("create")          // static or free function: no receiver
//           .method<&layer::set_name>("setName")       // virtual member: the engine's override runs
//           .method<&layer::get_name>("getName");
//   }
//   m.add_class<interfaces::vec3>("Vec3")               // a value record
//       .constructor<float, float, float>()             // `new vnt.Vec3(x, y, z)`, fields in order
//       .property<&interfaces::vec3::x>("x")            // data member: getter and setter
//       .property<&interfaces::vec3::y>("y")
//       .property<&interfaces::vec3::z>("z");
//   m.add_enum<interfaces::animation_mode>("AnimationMode")
//       .value<interfaces::animation_mode::off>("OFF")
//       .value<interfaces::animation_mode::loop>("LOOP");
//   m.add_function<&scripting_log>("log");
//
// - `method<M>` takes a pointer to a member function of T (or of a base of T: the receiver is
//   still checked as T's class) or a pointer to a static/free function. An overloaded member is
//   named through a cast to its exact type:
//       .method<static_cast<void (interfaces::texture::*)(const std::string&)>(&interfaces::texture::load)>("load")
//   A refusal that must not reach the engine (the descriptor loads) is a free function that throws
//   its engine error; like every static or free function it gets no receiver.
// - `property<M>` takes a pointer to a data member of T; its type needs a conversion below.
// - `constructor<Args...>` converts the script arguments as Args and makes T from them with
//   braces, `T{args...}` (a record's fields in order, or its constructor).
// - A class that cannot be created is logged at ERROR under "js_binder" and kept with the module:
//   the next `add_*` throws it, and a registration function ends with `m.rethrow_failure()` so
//   that its last class is covered too (the script engine, and the effect's load, then fail).
// - A bound call converts the arguments from the last to the first, then the receiver; any
//   exception (a failed conversion, a check inside the engine) is logged as the ERROR "Exception: %s"
//   under "js_binder" and the script gets undefined. Constructors and property accessors are not
//   wrapped: their exceptions reach the script as Errors.
//
// Conversions (`js_traits<T>::from_js` / `to_js`): bool, int, float, double, int64_t, enumerations
// (as integers, unchecked), std::string, js::value (handed on), value records (non-polymorphic
// trivially copyable classes, by value: a new script object of the record's class each time),
// std::shared_ptr<T> of a registered class (null <-> empty pointer; an object of another class, an
// array, a function is refused: "js object is of another class"; no implicit upcasts),
// std::vector<T> <-> arrays, std::unordered_map<std::string, std::string> <-> plain objects,
// std::optional<std::vector<std::string>>, std::pair<bool, bool>, and a script function where a
// std::shared_ptr<interfaces::video_loading_result_listener> is expected.
//
// Failures of the checks here follow the engine's convention: "At <this header>:<line>. <message>:
// <condition>" on standard error ("VantorSDK error: %s\n"), then std::logic_error.
//
// Threads: registrations run where the script engine is built; conversions and calls on the
// thread that runs the scripts. The class names (`js_traits<std::shared_ptr<T>>::class_name`) are
// process-wide relaxed atomics, written with the same literal by every registration of T.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/scene/interfaces/video.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::js::bind {

inline constexpr const char* log_tag = "js_binder";

template <typename T>
class class_registrar;
template <typename E>
class enum_registrar;

// The namespace object scripts see, with the context it lives in. Registration statements start
// here. A registrar whose class cannot be created logs the failure (it may not throw from its
// destructor) and leaves it with its module: the next `add_*` call, or `rethrow_failure`, throws it.
class module {
public:
    // The global property `name` when it holds a truthy value, else a new object stored there;
    // without a name the global object itself.
    module(context& ctx, const char* name);

    context& get_context() const { return *m_context; }
    object& get_object() { return m_object; }

    template <typename T>
    class_registrar<T> add_class(const char* name);
    template <typename E>
    enum_registrar<E> add_enum(const char* name);
    template <auto F>
    void add_function(const char* name);

    // Throws the first registration failure of this module, if any.
    void rethrow_failure() const {
        if (m_failure) std::rethrow_exception(m_failure);
    }
    void record_failure(std::exception_ptr failure) {
        if (!m_failure) m_failure = std::move(failure);
    }

private:
    context* m_context;
    object m_object;
    std::exception_ptr m_failure;
};

// The conversions of one engine type; specialised below. The second parameter is for selection.
template <typename T, typename = void>
struct js_traits;

template <auto M, int N, typename T>
struct fwrapper;

namespace detail {

template <typename T>
struct is_fwrapper : std::false_type {};
template <auto M, int N, typename T>
struct is_fwrapper<fwrapper<M, N, T>> : std::true_type {};

template <typename T>
inline constexpr bool is_record_v = std::is_class_v<T> && !std::is_polymorphic_v<T> &&
                                    std::is_trivially_copyable_v<T> && !std::is_empty_v<T> && !is_fwrapper<T>::value;

template <typename T>
struct is_shared_ptr : std::false_type {};
template <typename T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

template <typename F>
struct callable_traits;
template <typename R, typename T, typename... A>
struct callable_traits<R (T::*)(A...)> {
    using result = R;
    using owner = T;
    using args = std::tuple<A...>;
    static constexpr bool member = true;
};
template <typename R, typename T, typename... A>
struct callable_traits<R (T::*)(A...) const> : callable_traits<R (T::*)(A...)> {};
template <typename R, typename T, typename... A>
struct callable_traits<R (T::*)(A...) noexcept> : callable_traits<R (T::*)(A...)> {};
template <typename R, typename T, typename... A>
struct callable_traits<R (T::*)(A...) const noexcept> : callable_traits<R (T::*)(A...)> {};
template <typename R, typename... A>
struct callable_traits<R (*)(A...)> {
    using result = R;
    using owner = void;
    using args = std::tuple<A...>;
    static constexpr bool member = false;
};
template <typename R, typename... A>
struct callable_traits<R (*)(A...) noexcept> : callable_traits<R (*)(A...)> {};

template <typename T>
struct data_member_traits;
template <typename T, typename F>
struct data_member_traits<F T::*> {
    using owner = T;
    using field = F;
};

// The parameter as the bound function receives it from its converted element: references bind
// to the element, by-value parameters take it over.
template <typename P, typename E>
decltype(auto) pass(E& element) {
    if constexpr (std::is_reference_v<P>)
        return static_cast<P>(element);
    else
        return std::move(element);
}

template <typename T>
T convert_argument(context& ctx, const value* args, std::size_t count, std::size_t i) {
    if (i < count) return js_traits<T>::from_js(ctx, args[i].borrow());
    return js_traits<T>::from_js(ctx, value(ctx));
}

template <typename... Ts, std::size_t... I>
std::tuple<Ts...> unpack_reversed([[maybe_unused]] context& ctx, [[maybe_unused]] const value* args,
                                  [[maybe_unused]] std::size_t count, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(Ts);
    using all = std::tuple<Ts...>;
    // Braced initialisation runs in order: the reversed tuple converts the last argument first.
    std::tuple<std::tuple_element_t<n - 1 - I, all>...> reversed{
        convert_argument<std::tuple_element_t<n - 1 - I, all>>(ctx, args, count, n - 1 - I)...};
    return all{std::move(std::get<n - 1 - I>(reversed))...};
}

// The finalizer of every bound class: drops the script object's share of its engine object.
template <typename T>
void finalize(object& instance) {
    delete static_cast<std::shared_ptr<T>*>(instance.get_opaque());
}

} // namespace detail

// Converts each argument as its parameter type (decayed), from the last to the first; argument i
// is args[i] when i < count and undefined otherwise; surplus arguments are not read.
template <typename... Args>
std::tuple<std::decay_t<Args>...> unpack_args(context& ctx, const value* args, std::size_t count) {
    return detail::unpack_reversed<std::decay_t<Args>...>(ctx, args, count, std::index_sequence_for<Args...>{});
}

// --- scalars, text, values -----------------------------------------------------------------------

template <>
struct js_traits<bool> {
    static bool from_js(context&, value v) { return v.as_bool(); }
    static value to_js(context& ctx, bool b) { return value(ctx, b); }
};

template <>
struct js_traits<int> {
    static int from_js(context&, value v) { return v.as_int(); }
    static value to_js(context& ctx, int i) { return value(ctx, i); }
};

template <>
struct js_traits<float> {
    static float from_js(context&, value v) { return v.as_float(); }
    static value to_js(context& ctx, float f) { return value(ctx, static_cast<double>(f)); }
};

template <>
struct js_traits<double> {
    static double from_js(context&, value v) { return v.as_double(); }
    static value to_js(context& ctx, double d) { return value(ctx, d); }
};

template <>
struct js_traits<int64_t> {
    static int64_t from_js(context&, value v) { return v.as_int64(); }
    static value to_js(context& ctx, int64_t i) { return value(ctx, i); }
};

template <typename E>
struct js_traits<E, std::enable_if_t<std::is_enum_v<E>>> {
    static E from_js(context& ctx, value v) { return static_cast<E>(js_traits<int>::from_js(ctx, std::move(v))); }
    static value to_js(context& ctx, E e) { return js_traits<int>::to_js(ctx, static_cast<int>(e)); }
};

template <>
struct js_traits<std::string> {
    static std::string from_js(context&, value v) { return v.as_string(); }
    static value to_js(context& ctx, std::string s) { return value(ctx, s); }
};

template <>
struct js_traits<value> {
    // The script value itself. A callee that keeps it copies it (and so protects it).
    static value from_js(context&, value v) { return v; }
};

// --- engine objects --------------------------------------------------------------------------------

// An engine object held by a std::shared_ptr crosses as a script object of T's registered class
// whose native data is one heap std::shared_ptr<T>, deleted by the class finalizer.
template <typename T>
struct js_traits<std::shared_ptr<T>, std::enable_if_t<!std::is_same_v<T, interfaces::video_loading_result_listener>>> {
    static inline std::atomic<const char*> class_name{nullptr};

    static void set_class_name(const char* name) { class_name.store(name, std::memory_order_relaxed); }

    // Null gives an empty pointer. Anything but an object made for T's class (by any registration
    // of T) is refused: "js value is not an object", "private data is null" (plain objects, a
    // class's prototype, an object whose construction failed), "js object is of another class"
    // (objects of other classes, arrays, functions).
    static std::shared_ptr<T> from_js(context& ctx, value v) {
        std::shared_ptr<T>* data = data_of_value(v);
        if (data == nullptr) return {};
        return *data;
    }

    // The heap pointer of the object `v` (checked as `from_js` does); null for null.
    static std::shared_ptr<T>* data_of_value(const value& v) {
        const char* name = class_name.load(std::memory_order_relaxed);
        assert((name != nullptr) && ("class not registered"));
        const val_type kind = v.type();
        if (kind == val_type::null) return nullptr;
        if (kind != val_type::object) VNT_THROW_LOGIC("js value is not an object: v.type() == js::val_type::object");
        return data_of(v.borrow_object(), name);
    }

    static value to_js(context& ctx, std::shared_ptr<T> ptr) {
        const char* name = class_name.load(std::memory_order_relaxed);
        assert((name != nullptr) && ("class not registered"));
        if (!ptr) return value(ctx, nullptr);
        auto data = std::make_unique<std::shared_ptr<T>>(std::move(ptr));
        class_t made = ctx.new_object_of_class(name, data.get());
        data.release(); // the object's finalizer owns it now
        return made.object().to_value();
    }

    // One address per T: what objects of every registration of T answer to `class_identity`.
    static const void* identity() { return &identity_anchor; }

    // The heap pointer of an object of T's class (throws as `from_js` does for anything else).
    static std::shared_ptr<T>* data_of(const object& o, const char* name) {
        if (o.class_identity() != identity()) {
            if (o.type_tag() == nullptr && !o.is_array() && !o.is_function())
                VNT_THROW_LOGIC("private data is null: ptr");
            VNT_THROW_LOGIC(std::string("js object is of another class (expected ") + name + "): identity == expected");
        }
        auto* data = static_cast<std::shared_ptr<T>*>(o.get_opaque());
        if (data == nullptr) VNT_THROW_LOGIC("private data is null: ptr");
        return data;
    }

    // The record or engine object of `self` when it is an object of T's class holding one, else null.
    static std::shared_ptr<T>* data_if_of_class(const object& self) {
        if (self.class_identity() != identity()) return nullptr;
        return static_cast<std::shared_ptr<T>*>(self.get_opaque());
    }

private:
    static inline const char identity_anchor = 0;
};

// --- value records ---------------------------------------------------------------------------------

// A record crosses by value: to scripts as a new object of its class holding a copy, from scripts
// as a copy of the record an object of its class holds.
template <typename R>
struct js_traits<R, std::enable_if_t<detail::is_record_v<R>>> {
    // The checks of the handle conversion, then a copy of the record itself: no share is taken.
    static R from_js(context&, value v) {
        const std::shared_ptr<R>* held = js_traits<std::shared_ptr<R>>::data_of_value(v);
        if (held == nullptr || !*held) VNT_THROW_LOGIC("js value is null where a record is expected: record");
        return **held;
    }
    static value to_js(context& ctx, R record) {
        return js_traits<std::shared_ptr<R>>::to_js(ctx, std::make_shared<R>(record));
    }
};

// --- containers -----------------------------------------------------------------------------------

template <typename T>
struct js_traits<std::vector<T>> {
    // Undefined gives an empty list; an array gives its elements converted in order.
    static std::vector<T> from_js(context& ctx, value val) {
        std::vector<T> out;
        const val_type kind = val.type();
        if (kind == val_type::undefined) return out;
        if (kind != val_type::object) VNT_THROW_LOGIC("js value is not an object: val.type() == js::val_type::object");
        std::vector<value> items = val.as_vector();
        out.reserve(items.size());
        for (auto& item : items) out.push_back(js_traits<T>::from_js(ctx, std::move(item)));
        return out;
    }
    static value to_js(context& ctx, const std::vector<T>& list) {
        std::vector<value> items;
        items.reserve(list.size());
        for (const auto& element : list) items.push_back(js_traits<T>::to_js(ctx, element));
        return value(ctx, items);
    }
};

template <>
struct js_traits<std::optional<std::vector<std::string>>> {
    // Undefined, and anything the list conversion refuses, give no list.
    static std::optional<std::vector<std::string>> from_js(context& ctx, value v) {
        if (v.type() == val_type::undefined) return std::nullopt;
        try {
            return js_traits<std::vector<std::string>>::from_js(ctx, std::move(v));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

template <>
struct js_traits<std::unordered_map<std::string, std::string>> {
    // A non-object logs its error and gives an empty map.
    static std::unordered_map<std::string, std::string> from_js(context&, value v) {
        std::unordered_map<std::string, std::string> out;
        for (auto& [key, item] : v.as_map()) out.emplace(key, item.as_string());
        return out;
    }
    static value to_js(context& ctx, const std::unordered_map<std::string, std::string>& map) {
        object made(ctx);
        for (const auto& [key, text] : map) made.set_property(key, value(ctx, text));
        return made.to_value();
    }
};

template <>
struct js_traits<std::pair<bool, bool>> {
    static value to_js(context& ctx, std::pair<bool, bool> pair) {
        return value(ctx, std::vector<value>{value(ctx, pair.first), value(ctx, pair.second)});
    }
};

// --- the script-function listener ------------------------------------------------------------------

// A script function where the engine expects a video loading listener: called once with the
// result (`this` is the global object: JavaScriptCore has no null `this` for native calls), then
// released. The function is kept by the
// context under the listener's address; a notification after the context ended does nothing.
template <>
struct js_traits<std::shared_ptr<interfaces::video_loading_result_listener>> {
    class video_loading_result_listener_impl : public interfaces::video_loading_result_listener {
    public:
        video_loading_result_listener_impl(context& ctx, value function)
            : m_context(&ctx), m_lifetime(ctx.lifetime()), m_key(this) {
            // An entry under this address belongs to a listener that was destroyed unnotified.
            ctx.release_retained_value(m_key);
            ctx.retain_value(m_key, function);
        }
        video_loading_result_listener_impl(const video_loading_result_listener_impl&) = delete;
        video_loading_result_listener_impl& operator=(const video_loading_result_listener_impl&) = delete;

        void on_video_loaded(bool success) override {
            const std::shared_ptr<const void> alive = m_lifetime.lock();
            if (!alive || m_key == nullptr) return;
            context& ctx = *m_context;
            const value* kept = ctx.find_retained_value(m_key);
            if (kept == nullptr) return;
            const value function = *kept;
            const void* key = m_key;
            m_key = nullptr;
            ctx.call(function, {value(ctx, success)});
            if (m_lifetime.lock()) ctx.release_retained_value(key);
        }

    private:
        context* m_context;
        std::weak_ptr<const void> m_lifetime;
        const void* m_key;
    };

    // Any value gives a listener; a non-function costs a warning when it is notified.
    static std::shared_ptr<interfaces::video_loading_result_listener> from_js(context& ctx, value v) {
        return std::make_shared<video_loading_result_listener_impl>(ctx, std::move(v));
    }
};

// --- bound calls ---------------------------------------------------------------------------------

namespace detail {

inline void log_failure(const char* text) { logger::print(severity_level::error, log_tag, "Exception: %s", text); }

// The script value of a call's result. It goes straight back to the runtime, so a string needs
// no protection on the way.
template <typename R, typename Call>
value convert_result(context& ctx, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return value(ctx);
    } else if constexpr (std::is_same_v<std::decay_t<R>, std::string>) {
        return value::transient_string(ctx, call());
    } else {
        return js_traits<std::decay_t<R>>::to_js(ctx, call());
    }
}

template <typename T, typename M, typename... A, std::size_t... I>
value call_member(context& ctx, const M& member, const value* self, const value* args, std::size_t count,
                  std::tuple<A...>*, std::index_sequence<I...>) {
    using R = typename callable_traits<M>::result;
    auto arguments = unpack_args<A...>(ctx, args, count);
    auto receiver = unpack_args<std::shared_ptr<T>>(ctx, self, 1);
    T* target = std::get<0>(receiver).get();
    if (target == nullptr) VNT_THROW_LOGIC("js receiver is null: self");
    return convert_result<R>(ctx,
                             [&]() -> decltype(auto) { return (target->*member)(pass<A>(std::get<I>(arguments))...); });
}

template <typename F, typename... A, std::size_t... I>
value call_function(context& ctx, const F& function, const value* args, std::size_t count, std::tuple<A...>*,
                    std::index_sequence<I...>) {
    using R = typename callable_traits<F>::result;
    auto arguments = unpack_args<A...>(ctx, args, count);
    return convert_result<R>(ctx, [&]() -> decltype(auto) { return function(pass<A>(std::get<I>(arguments))...); });
}

} // namespace detail

// Calls `member` on the receiver `*self` (converted as T's class, after the arguments) with the
// converted arguments and converts the result. Never throws: a failure is logged as "Exception: %s"
// under "js_binder" and gives undefined.
template <typename M, typename T = typename detail::callable_traits<M>::owner>
value call_bound_method(context& ctx, const M& member, const value* self, const value* args,
                        std::size_t count) noexcept {
    using args_t = typename detail::callable_traits<M>::args;
    try {
        return detail::call_member<T>(ctx, member, self, args, count, static_cast<args_t*>(nullptr),
                                      std::make_index_sequence<std::tuple_size_v<args_t>>{});
    } catch (const std::exception& e) {
        detail::log_failure(e.what());
    } catch (...) {
        detail::log_failure("unknown exception");
    }
    return value(ctx);
}

// The same for a static or free function: no receiver.
template <typename F>
value call_bound_function(context& ctx, const F& function, const value* args, std::size_t count) noexcept {
    using args_t = typename detail::callable_traits<F>::args;
    try {
        return detail::call_function(ctx, function, args, count, static_cast<args_t*>(nullptr),
                                     std::make_index_sequence<std::tuple_size_v<args_t>>{});
    } catch (const std::exception& e) {
        detail::log_failure(e.what());
    } catch (...) {
        detail::log_failure("unknown exception");
    }
    return value(ctx);
}

// The compile-time carrier of one bound function: M is a member function pointer (called on a
// receiver of class T) or a function pointer; `name` points to the registration's literal.
template <auto M, int N = 0, typename T = typename detail::callable_traits<decltype(M)>::owner>
struct fwrapper;
template <auto M, int N, typename T>
struct fwrapper {
    const char* name;
};

template <auto M, int N, typename T>
struct js_traits<fwrapper<M, N, T>> {
    static function_description wrap_func(fwrapper<M, N, T> carrier) noexcept {
        using F = decltype(M);
        if constexpr (detail::callable_traits<F>::member) {
            return {carrier.name, [](context& ctx, const object&, object& self, const std::vector<value>& args) {
                        static constexpr F member = M;
                        const value receiver = self.borrow_value();
                        return call_bound_method<F, T>(ctx, member, &receiver, args.data(), args.size());
                    }};
        } else {
            return {carrier.name, [](context& ctx, const object&, object&, const std::vector<value>& args) {
                        static constexpr F function = M;
                        return call_bound_function(ctx, function, args.data(), args.size());
                    }};
        }
    }
};

// --- registrars ------------------------------------------------------------------------------------

// Describes one script class; its destructor creates the class in the context, publishes its
// export (the constructor function, or the prototype with the methods) on the module object and
// records the class name of T. A failure there is logged at ERROR and left with the module.
template <typename T>
class class_registrar {
public:
    class_registrar(const char* name, context* ctx, object* module_object, module* owner = nullptr)
        : m_name(name), m_context(ctx), m_module_object(module_object), m_owner(owner) {
        m_description.name = name;
    }
    class_registrar(const class_registrar&) = delete;
    class_registrar& operator=(const class_registrar&) = delete;

    ~class_registrar() {
        try {
            m_description.finalizer = &detail::finalize<T>;
            m_description.identity = js_traits<std::shared_ptr<T>>::identity();
            class_t cls(*m_context, m_description);
            const object exported = cls.object().get_export();
            m_module_object->set_property(m_description.name, exported.to_value());
            js_traits<std::shared_ptr<T>>::set_class_name(m_name);
        } catch (const std::exception& e) {
            logger::print(severity_level::error, log_tag, "Can't register class %s: %s", m_name, e.what());
            if (m_owner) m_owner->record_failure(std::current_exception());
        } catch (...) {
            logger::print(severity_level::error, log_tag, "Can't register class %s: unknown exception", m_name);
            if (m_owner) m_owner->record_failure(std::current_exception());
        }
    }

    // A member function of T (or of a base of T), or a static or free function. A later function
    // of the same name replaces the earlier one.
    template <auto M>
    class_registrar& method(const char* name) {
        using F = decltype(M);
        if constexpr (detail::callable_traits<F>::member) {
            static_assert(std::is_base_of_v<typename detail::callable_traits<F>::owner, T>,
                          "a member of another class");
            m_description.functions.push_back(js_traits<fwrapper<M, 0, T>>::wrap_func(fwrapper<M, 0, T>{name}));
        } else {
            m_description.functions.push_back(js_traits<fwrapper<M>>::wrap_func(fwrapper<M>{name}));
        }
        return *this;
    }

    // A data member of T as a read-write property.
    template <auto M>
    class_registrar& property(const char* name) {
        static_assert(std::is_same_v<typename detail::data_member_traits<decltype(M)>::owner, T>,
                      "a data member of the registered class");
        m_description.properties.push_back({name, &property_getter<M>, &property_setter<M>});
        return *this;
    }

    // `new` converts its arguments as Args and makes T{args...}.
    template <typename... Args>
    class_registrar& constructor() {
        m_description.constructor = [](context& ctx, object& self, const std::vector<value>& args) {
            std::shared_ptr<T> local =
                std::apply([](auto&&... a) { return std::make_shared<T>(T{std::forward<decltype(a)>(a)...}); },
                           unpack_args<Args...>(ctx, args.data(), args.size()));
            self.set_opaque(new std::shared_ptr<T>(std::move(local)));
        };
        return *this;
    }

    // The field of the record `self` holds; undefined on an object holding no record of T's class.
    template <auto M>
    static value property_getter(context& ctx, const object& self, const std::string&) {
        using F = typename detail::data_member_traits<decltype(M)>::field;
        std::shared_ptr<T>* data = js_traits<std::shared_ptr<T>>::data_if_of_class(self);
        if (data == nullptr || !*data) return value(ctx);
        return js_traits<F>::to_js(ctx, (**data).*M);
    }

    // Converts first, then stores; on an object holding no record of T's class nothing changes.
    template <auto M>
    static bool property_setter(context& ctx, const object& self, const std::string&, value v) {
        using F = typename detail::data_member_traits<decltype(M)>::field;
        std::shared_ptr<T>* data = js_traits<std::shared_ptr<T>>::data_if_of_class(self);
        if (data == nullptr || !*data) return false;
        F converted = js_traits<F>::from_js(ctx, std::move(v));
        (**data).*M = std::move(converted);
        return true;
    }

private:
    const char* m_name;
    context* m_context;
    object* m_module_object;
    module* m_owner;
    class_description m_description;
};

// Describes one script enumeration: a plain object of integer properties, published when the
// registrar ends.
template <typename E>
class enum_registrar {
public:
    enum_registrar(const char* name, context* ctx, object* module_object)
        : m_name(name), m_context(ctx), m_module_object(module_object), m_enum(*ctx) {}
    enum_registrar(const enum_registrar&) = delete;
    enum_registrar& operator=(const enum_registrar&) = delete;

    ~enum_registrar() {
        try {
            m_module_object->set_property(m_name, m_enum.to_value());
        } catch (const std::exception& e) {
            logger::print(severity_level::error, log_tag, "Can't register enum %s: %s", m_name, e.what());
        }
    }

    template <auto V>
    enum_registrar& value(const char* name) {
        static_assert(std::is_same_v<decltype(V), E>, "an enumerator of the registered enumeration");
        m_enum.set_property(name, js::value(*m_context, static_cast<int>(V)));
        return *this;
    }

private:
    const char* m_name;
    context* m_context;
    object* m_module_object;
    object m_enum;
};

template <typename T>
class_registrar<T> module::add_class(const char* name) {
    rethrow_failure();
    return class_registrar<T>(name, m_context, &m_object, this);
}

template <typename E>
enum_registrar<E> module::add_enum(const char* name) {
    rethrow_failure();
    return enum_registrar<E>(name, m_context, &m_object);
}

template <auto F>
void module::add_function(const char* name) {
    rethrow_failure();
    m_object.add_function(js_traits<fwrapper<F>>::wrap_func(fwrapper<F>{name}));
}

} // namespace vnt::js::bind
