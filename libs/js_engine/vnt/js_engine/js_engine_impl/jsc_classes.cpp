// Native classes, functions and accessors, and the call trampolines through which scripts reach
// them. Every trampoline is noexcept: a C++ exception of a callback (or of a check here) becomes a
// script Error with its text, so nothing unwinds through JavaScriptCore frames.
#include <deque>

#include "vnt/js_engine/js_engine_impl/jsc_engine_impl.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::js {

using detail::access;
using detail::holder_base;
using detail::holder_kind;
using detail::js_string;

namespace {

// The values double as indices into m_internal_classes and into the names table of internal_class,
// so reordering them means reordering that table too.
enum internal_class_index { function_class = 0, constructor_class = 1, getter_class = 2, setter_class = 3 };

// Moves the holder to its context's release queue: nothing is freed during collection.
void queue_holder(JSObjectRef obj) {
    // A finalizer receives no JSContextRef, so the queue is reached through the owner stored in
    // the holder itself. An object without a holder has nothing to release.
    if (holder_base* holder = detail::holder_of(obj)) access::queue_release(*holder->owner, holder);
}

// The argument vectors of the callbacks running on this thread, one per nesting level, reused so
// that a call allocates nothing once a level has held as many arguments.
class argument_scope {
public:
    argument_scope(context& ctx, std::size_t count, const JSValueRef arguments[]) {
        // The pool is a deque because emplace_back leaves references to existing elements valid.
        // With one call running, depth and size are both 1; a nested call appends a second vector
        // while the outer scope goes on using its pointer to the first.
        if (t_depth == t_pool.size()) t_pool.emplace_back();
        m_args = &t_pool[t_depth++];
        m_args->reserve(count);
        for (std::size_t i = 0; i < count; ++i) m_args->push_back(access::borrowed(ctx, arguments[i]));
    }
    // Clearing drops the values but keeps the capacity for the next call at this level. Scopes
    // must end in reverse order of creation, which holds because each one is a local of a
    // trampoline body.
    ~argument_scope() {
        m_args->clear();
        --t_depth;
    }
    // A copy would clear the same vector and lower the depth a second time.
    argument_scope(const argument_scope&) = delete;
    argument_scope& operator=(const argument_scope&) = delete;
    const std::vector<value>& args() const { return *m_args; }

private:
    static thread_local std::deque<std::vector<value>> t_pool;
    static thread_local std::size_t t_depth;
    std::vector<value>* m_args;
};
thread_local std::deque<std::vector<value>> argument_scope::t_pool;
thread_local std::size_t argument_scope::t_depth = 0;

// The result of a callback for JavaScriptCore: a value in the exception state that carries a
// script error throws it; one without gives undefined.
JSValueRef hand_back(JSContextRef ctx, const value& result, JSValueRef* exception) {
    if (result.is_exception()) {
        if (JSValueRef pending = access::pending(result)) {
            *exception = pending;
            // The null return goes with the exception just stored; guarded passes both on
            // unchanged.
            return nullptr;
        }
        return JSValueMakeUndefined(ctx);
    }
    return access::raw(result);
}

// Fetches the holder behind a callable. The kind is compared before the downcast, since
// static_cast checks nothing itself, and the owner is tested so that trampolines can dereference
// it. Failures are thrown, so calls belong inside a guarded body.
template <typename Holder>
Holder& holder_for(JSObjectRef obj, holder_kind kind, const char* missing) {
    holder_base* base = detail::holder_of(obj);
    if (!base || base->kind != kind) VNT_THROW_AS(js::exception, missing);
    if (base->owner == nullptr) VNT_THROW_AS(js::exception, "JSContext has no data");
    return static_cast<Holder&>(*base);
}

// Runs a trampoline body and turns whatever it throws into a script Error, returning null. The
// body's locals, argument scope included, are already destroyed when the handler runs. Being
// noexcept, it ends the program if make_error itself throws.
template <typename F>
JSValueRef guarded(JSContextRef ctx, JSValueRef* exception, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        *exception = detail::make_error(ctx, e.what());
    } catch (...) {
        *exception = detail::make_error(ctx, "unknown exception in a native callback");
    }
    return nullptr;
}

JSValueRef call_function(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t argc, const JSValueRef argv[],
                         JSValueRef* exception) noexcept {
    return guarded(ctx, exception, [&]() -> JSValueRef {
        auto& holder = holder_for<detail::function_holder>(function, holder_kind::function,
                                                           "js_function_callback has no callback data");
        context& owner = *holder.owner;
        // The scope has to outlive the callback, because args is only a reference into its pooled
        // vector.
        const argument_scope scope(owner, argc, argv);
        const std::vector<value>& args = scope.args();
        const object fn = access::borrowed_object(owner, function);
        object this_object = access::borrowed_object(owner, self);
        // The callback may run script that calls back into native functions. Such a nested call
        // takes the next pool level, so args stays unchanged here.
        const value result = holder.callback(owner, fn, this_object, args);
        return hand_back(ctx, result, exception);
    });
}

// Shared by calls with and without new. It creates the instance through the class registry with
// null native data, then lets the callback fill it in. The result is always the new instance; a
// callback makes construction fail by throwing.
JSValueRef construct_instance(JSContextRef ctx, JSObjectRef constructor, size_t argc, const JSValueRef argv[],
                              JSValueRef* exception) noexcept {
    return guarded(ctx, exception, [&]() -> JSValueRef {
        auto& holder = holder_for<detail::constructor_holder>(constructor, holder_kind::constructor,
                                                              "js_function_callback has no callback data");
        context& owner = *holder.owner;
        const argument_scope scope(owner, argc, argv);
        const std::vector<value>& args = scope.args();
        // The class is looked up by name on each construction, so registering another class under
        // that name changes what existing constructors build.
        class_t instance = owner.new_object_of_class(holder.description.name, nullptr);
        if (holder.description.callback) holder.description.callback(owner, instance.object(), args);
        return access::raw(instance.object());
    });
}

// The receiver is ignored: for a class Point, both Point(1) and new Point(1) yield a fresh
// instance.
JSValueRef call_constructor(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                            JSValueRef* exception) noexcept {
    return construct_instance(ctx, function, argc, argv, exception);
}

JSObjectRef new_constructor(JSContextRef ctx, JSObjectRef constructor, size_t argc, const JSValueRef argv[],
                            JSValueRef* exception) noexcept {
    // The cast is sound because construct_instance returns either an object or null with the
    // exception set.
    return const_cast<JSObjectRef>(construct_instance(ctx, constructor, argc, argv, exception));
}

// Answers instanceof by comparing type tags rather than walking the prototype chain. Primitives,
// objects without an instance holder and an unregistered class name all give false.
bool has_instance(JSContextRef ctx, JSObjectRef constructor, JSValueRef candidate, JSValueRef* exception) noexcept {
    const JSValueRef answer = guarded(ctx, exception, [&]() -> JSValueRef {
        auto& holder = holder_for<detail::constructor_holder>(constructor, holder_kind::constructor,
                                                              "js_function_callback has no callback data");
        const registered_class* cls = holder.owner->find_class(holder.description.name);
        bool yes = false;
        // The object test must come before the const_cast, since a primitive cannot be treated as
        // a JSObjectRef.
        if (cls && JSValueIsObject(ctx, candidate)) {
            holder_base* base = detail::holder_of(const_cast<JSObjectRef>(candidate));
            // The kind check guards the downcast. The tag is that of the current registration, so
            // an instance made before its class name was registered again no longer matches.
            yes = base && base->kind == holder_kind::instance &&
                  static_cast<detail::opaque_holder*>(base)->type_tag == cls->type_tag;
        }
        return JSValueMakeBoolean(ctx, yes);
    });
    // A null answer means the body threw; the result is then false and the exception is already
    // stored.
    return answer && JSValueToBoolean(ctx, answer);
}

// Runs as the get function of a property descriptor, so self is the object the property is read
// on. The property name is passed along, which lets one callback serve several properties.
JSValueRef call_getter(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t, const JSValueRef[],
                       JSValueRef* exception) noexcept {
    return guarded(ctx, exception, [&]() -> JSValueRef {
        auto& holder =
            holder_for<detail::property_holder>(function, holder_kind::getter, "get_property_cb has no callback data");
        context& owner = *holder.owner;
        const object this_object = access::borrowed_object(owner, self);
        const value result = holder.description.getter(owner, this_object, holder.description.name);
        return hand_back(ctx, result, exception);
    });
}

JSValueRef call_setter(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t argc, const JSValueRef argv[],
                       JSValueRef* exception) noexcept {
    return guarded(ctx, exception, [&]() -> JSValueRef {
        holder_base* base = detail::holder_of(function);
        // The argument count is tested here because argv[0] is read below, and a script can fetch
        // the set function from the descriptor and call it with no arguments.
        if (!base || base->kind != holder_kind::setter || argc == 0)
            VNT_THROW_AS(js::exception, "set_property_cb has no callback data");
        auto& holder =
            holder_for<detail::property_holder>(function, holder_kind::setter, "set_property_cb has no callback data");
        context& owner = *holder.owner;
        const object this_object = access::borrowed_object(owner, self);
        // JavaScript discards the return value of a setter during an assignment, so false is
        // visible only to a direct call of the function. A callback that wants the assignment to
        // fail visibly has to throw.
        const bool accepted = holder.description.setter(owner, this_object, holder.description.name,
                                                        value(access::borrowed(owner, argv[0])));
        return JSValueMakeBoolean(ctx, accepted);
    });
}

} // namespace

// Creates each of the four callable classes on first use and caches it in this context. They
// differ only in their trampolines; the finalizer is common to all.
OpaqueJSClass* context::internal_class(int which) {
    if (!m_internal_classes[which]) {
        static const char* const names[] = {"FunctionClass", "ConstructorClass", "GetterClass", "SetterClass"};
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = names[which];
        definition.finalize = queue_holder;
        switch (which) {
        case function_class:
            definition.callAsFunction = call_function;
            break;
        case constructor_class:
            definition.callAsFunction = call_constructor;
            definition.callAsConstructor = new_constructor;
            definition.hasInstance = has_instance;
            break;
        case getter_class:
            definition.callAsFunction = call_getter;
            break;
        default:
            definition.callAsFunction = call_setter;
            break;
        }
        m_internal_classes[which] = JSClassCreate(&definition);
    }
    return m_internal_classes[which];
}

// Ties a holder to a new script object as its private data, where the trampolines find it again. A
// null class means a plain function. Nothing here protects the object from collection, so callers
// keep it on the stack until it is a property of a reachable object.
OpaqueJSValue* context::make_callable(OpaqueJSClass* cls, detail::holder_base* holder) {
    adopt(holder);
    JSObjectRef made = JSObjectMake(m_ctx, cls ? cls : internal_class(function_class), holder);
    // With no prototype the callable inherits nothing from Function.prototype, so scripts find no
    // call, apply or bind on it.
    JSObjectSetPrototype(m_ctx, made, JSValueMakeNull(m_ctx));
    return made;
}

// A second registration under the same name replaces the first. The class_t constructor calls this
// while holding m_entry_mutex, so the mutex must let its owning thread lock it again.
void context::register_class(const std::string& name, const registered_class& cls) {
    std::lock_guard lock(m_entry_mutex);
    m_classes.insert_or_assign(name, cls);
}

// The result points into m_classes, so registering the name again changes what an earlier pointer
// shows. An unknown name gives null.
const registered_class* context::find_class(const std::string& name) const {
    auto it = m_classes.find(name);
    return it == m_classes.end() ? nullptr : &it->second;
}

class_t context::new_object_of_class(const std::string& name, void* data) {
    std::string key = name;
    // One trailing star is dropped, so "Point*" and "Point" find the same class, while "Point**"
    // would look up "Point*".
    if (!key.empty() && key.back() == '*') key.pop_back();
    const registered_class* cls = find_class(key);
    if (cls == nullptr) VNT_THROW_AS(js::exception, "JSContext has no class");
    // The holder carries the tag that has_instance compares, along with the caller's data pointer
    // and the finalizer of the class.
    auto* holder = new detail::opaque_holder(this, cls->type_tag, data, cls->description->finalizer);
    holder->identity = cls->description->identity;
    adopt(holder);
    JSObjectRef instance = JSObjectMake(m_ctx, cls->js_class, holder);
    object made = access::owned_object(*this, instance);
    // The class is created without an automatic prototype, so this link is what gives the instance
    // its methods and accessors. The prototype is shared: a function added to it later shows up on
    // existing instances too.
    JSObjectSetPrototype(m_ctx, instance, access::raw(*cls->prototype));
    return class_t(std::move(made));
}

// --- class_t -----------------------------------------------------------------------------------

class_t::class_t(js::object instance) : m_object(std::move(instance)) {}

// Builds a class around m_object, which becomes the prototype of all its instances. The class is
// registered first and the members are then added to that same object, so the order does not hide
// them from the registered prototype.
class_t::class_t(context& ctx, const class_description& description) : m_object(ctx) {
    std::lock_guard lock(ctx.m_entry_mutex);
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = description.name.c_str();
    definition.finalize = queue_holder;
    definition.attributes = kJSClassAttributeNoAutomaticPrototype; // each instance gets the prototype below
    JSClassRef js_class = JSClassCreate(&definition);
    ctx.m_owned_classes.push_back(js_class);

    registered_class cls;
    cls.js_class = js_class;
    // The class reference doubles as the tag, which keeps two registrations under one name
    // distinguishable.
    cls.type_tag = js_class;
    // The description is copied, so the caller's may go away once construction is done.
    cls.description = std::make_shared<const class_description>(description);
    cls.prototype = std::make_shared<value>(m_object.to_value());
    ctx.register_class(description.name, cls);

    // The name given here is the key under which construct_instance and has_instance later find
    // the class.
    if (description.constructor) m_object.add_constructor({description.name, description.constructor});
    for (const auto& function : description.functions) m_object.add_function(function);
    for (const auto& property : description.properties) m_object.add_property(property);
    // Either way the object ends up with an "export" property: add_constructor sets it to the
    // constructor, and a class without one exports the prototype object itself.
    if (!description.constructor) m_object.set_property("export", m_object.to_value());
}

// --- object: functions, constructors, accessors -------------------------------------------------

void object::add_function(function_description description) {
    // An object without a context or a script object is left alone silently; the other two add
    // methods do the same.
    if (!m_ctx || !m_object) return;
    std::lock_guard lock(m_ctx->m_entry_mutex);
    auto* holder = new detail::function_holder(m_ctx, std::move(description.callback));
    JSObjectRef function = m_ctx->make_callable(m_ctx->internal_class(function_class), holder);
    js_string name(description.name);
    JSObjectSetProperty(m_ctx->m_ctx, m_object, name.get(), function, kJSPropertyAttributeNone, nullptr);
}

// Links constructor and prototype in both directions, as script classes have them, and publishes
// the constructor as "export".
void object::add_constructor(constructor_description description) {
    if (!m_ctx || !m_object) return;
    std::lock_guard lock(m_ctx->m_entry_mutex);
    JSContextRef c = m_ctx->m_ctx;
    auto* holder = new detail::constructor_holder(m_ctx, std::move(description), nullptr);
    JSObjectRef constructor = m_ctx->make_callable(m_ctx->internal_class(constructor_class), holder);
    js_string prototype("prototype");
    js_string constructor_name("constructor");
    js_string export_name("export");
    // Read-only and undeletable, so scripts cannot put another object in place of the prototype
    // that instances really use.
    JSObjectSetProperty(c, constructor, prototype.get(), m_object,
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete,
                        nullptr);
    JSObjectSetProperty(c, m_object, constructor_name.get(), constructor, kJSPropertyAttributeDontEnum, nullptr);
    JSObjectSetProperty(c, m_object, export_name.get(), constructor, kJSPropertyAttributeNone, nullptr);
}

// Installs an accessor by building a property descriptor in script terms and passing it to the
// stored define-property function, since JSObjectSetProperty can only store plain values.
void object::add_property(property_description description) {
    if (!m_ctx || !m_object) return;
    std::lock_guard lock(m_ctx->m_entry_mutex);
    JSContextRef c = m_ctx->m_ctx;
    // The getter's holder takes a copy and must be made first, because the setter's holder below
    // moves the description away.
    auto* getter_holder = new detail::property_holder(holder_kind::getter, m_ctx, description);
    JSObjectRef getter = m_ctx->make_callable(m_ctx->internal_class(getter_class), getter_holder);
    auto* setter_holder = new detail::property_holder(holder_kind::setter, m_ctx, std::move(description));
    JSObjectRef setter = m_ctx->make_callable(m_ctx->internal_class(setter_class), setter_holder);

    JSObjectRef attributes = JSObjectMake(c, nullptr, nullptr);
    js_string get_name("get");
    js_string set_name("set");
    js_string configurable("configurable");
    js_string enumerable("enumerable");
    JSObjectSetProperty(c, attributes, get_name.get(), getter, kJSPropertyAttributeNone, nullptr);
    JSObjectSetProperty(c, attributes, set_name.get(), setter, kJSPropertyAttributeNone, nullptr);
    // Descriptor fields left out count as false. Configurable lets a later add_property with the
    // same name replace the accessor, and enumerable makes it appear in for-in loops.
    JSObjectSetProperty(c, attributes, configurable.get(), JSValueMakeBoolean(c, true), kJSPropertyAttributeNone,
                        nullptr);
    JSObjectSetProperty(c, attributes, enumerable.get(), JSValueMakeBoolean(c, true), kJSPropertyAttributeNone,
                        nullptr);
    // The name is read from the setter's holder because description has been moved from by now.
    js_string name(setter_holder->description.name);
    JSValueRef arguments[3] = {m_object, JSValueMakeString(c, name.get()), attributes};
    JSValueRef thrown = nullptr;
    JSObjectCallAsFunction(c, access::helper(m_ctx->m_define_property), nullptr, 3, arguments, &thrown);
    // A refusal, for instance because the target is frozen, goes to the context's exception
    // reporting.
    if (thrown) m_ctx->report_exception(thrown);
}

} // namespace vnt::js
