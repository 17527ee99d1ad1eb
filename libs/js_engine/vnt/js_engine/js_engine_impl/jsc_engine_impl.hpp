#pragma once
// The JavaScriptCore layer behind vnt/js_engine/js_engine.hpp: the native holders that script
// objects carry as private data, string conversions, the check that throws `vnt::js::exception`,
// and the door through which the layer reaches the handles of values and objects.
//
// Every object the layer makes with a class of its own carries a holder whose first field says
// what it is, so native data is never read through a holder of another kind. Holders are deleted
// only by the context's release queue, outside garbage collection (they may own protected values
// through their callbacks).
#include <JavaScriptCore/JavaScript.h>

#include <string>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::js::detail {

enum class holder_kind : uint8_t { function, constructor, getter, setter, instance };

struct holder_base {
    holder_base(holder_kind k, context* o) : kind(k), owner(o) {}
    virtual ~holder_base() = default;
    holder_kind kind;
    context* owner;
};

struct function_holder : holder_base {
    function_holder(context* o, function_callback cb)
        : holder_base(holder_kind::function, o), callback(std::move(cb)) {}
    function_callback callback;
};

struct constructor_holder : holder_base {
    constructor_holder(context* o, constructor_description d, const void* tag)
        : holder_base(holder_kind::constructor, o), description(std::move(d)), type_tag(tag) {}
    constructor_description description;
    const void* type_tag;
};

struct property_holder : holder_base {
    property_holder(holder_kind k, context* o, property_description d) : holder_base(k, o), description(std::move(d)) {}
    property_description description;
};

struct opaque_holder : holder_base {
    opaque_holder(context* o, const void* tag, void* d, std::function<void(object&)> f)
        : holder_base(holder_kind::instance, o), type_tag(tag), data(d), finalize(std::move(f)) {}
    const void* type_tag;
    void* data;
    std::function<void(object&)> finalize;
};

// The holder of an object made by this layer, or null. No lock is taken.
inline holder_base* holder_of(JSObjectRef obj) {
    return obj ? static_cast<holder_base*>(JSObjectGetPrivate(obj)) : nullptr;
}

struct access {
    static value borrowed(context& ctx, JSValueRef raw) { return value(&ctx, raw, value::ownership::borrowed); }
    static value owned(context& ctx, JSValueRef raw) { return value(&ctx, raw, value::ownership::owned); }
    static value exception(context& ctx, JSValueRef pending) { return value::make_exception(ctx, pending); }
    static object borrowed_object(context& ctx, JSObjectRef raw) { return object(&ctx, raw, false); }
    static object owned_object(context& ctx, JSObjectRef raw) { return object(&ctx, raw, true); }
    static object finalized_object(opaque_holder* holder) { return object(holder); }
    static JSValueRef raw(const value& v) { return v.raw(); }
    static JSObjectRef raw(const object& o) { return o.m_object; }
    // The pending script error of a value in the exception state (null when it was reported).
    static JSValueRef pending(const value& v) {
        return v.m_exception && v.kind_code() != kJSTypeUndefined ? v.m_value : nullptr;
    }
    static JSGlobalContextRef handle(const context& ctx) { return ctx.m_ctx; }
    static JSObjectRef helper(const std::unique_ptr<value>& v) { return const_cast<JSObjectRef>(v->raw()); }
    static void queue_release(context& ctx, holder_base* holder) { ctx.queue_release(holder); }
    static context& ctx_of(const value& v) { return *v.m_ctx; }
    static context* ctx_of(const object& o) { return o.m_ctx; }
};

// An owned JSStringRef.
class js_string {
public:
    explicit js_string(const char* text) : m_string(JSStringCreateWithUTF8CString(text ? text : "")) {}
    explicit js_string(const std::string& text) : js_string(text.c_str()) {}
    explicit js_string(JSStringRef adopted) : m_string(adopted) {}
    ~js_string() {
        if (m_string) JSStringRelease(m_string);
    }
    js_string(const js_string&) = delete;
    js_string& operator=(const js_string&) = delete;
    JSStringRef get() const { return m_string; }

private:
    JSStringRef m_string;
};

// UTF-8 text of a script string up to its first NUL.
std::string to_utf8(JSStringRef string);
// String() of a value in at most `limit` bytes; a throwing conversion gives "".
std::string bounded_text(JSContextRef ctx, JSValueRef v, std::size_t limit);

// The size of one log record: longer warning texts are cut there.
constexpr std::size_t log_record_size = 2048;

// The "java script" logger.
const logger& script_log();

// The engine check of this layer: prints "VantorSDK error: At <file>:<line>. <message>" and throws
// `vnt::js::exception` with that text.
[[noreturn]] void raise(const char* file, int line, const std::string& message);

// A script Error with the text, for the exception slot of a callback.
JSValueRef make_error(JSContextRef ctx, const std::string& message);

} // namespace vnt::js::detail

#define VNT_JS_CHECK(condition, message)                                                                               \
    do {                                                                                                               \
        if (!(condition)) ::vnt::js::detail::raise(__FILE__, __LINE__, (message));                                     \
    } while (false)
