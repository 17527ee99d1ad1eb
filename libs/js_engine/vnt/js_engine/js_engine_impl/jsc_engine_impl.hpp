#pragma once
// The JavaScriptCore layer behind vnt/js_engine/js_engine.hpp: the native holders that script
// objects carry as private data, string conversions (its errors are `vnt::js::exception`, raised
// with VNT_THROW_AS), and the door through which the layer reaches the handles of values and objects.
//
// Every object the layer makes with a class of its own carries a holder whose first field says
// what it is, so native data is never read through a holder of another kind. Holders are deleted
// only by the context's release queue, outside garbage collection (they may own protected values
// through their callbacks).
#include <JavaScriptCore/JavaScript.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::js::detail {

enum class holder_kind : uint8_t { function, constructor, getter, setter, instance };

struct holder_base {
    holder_base(holder_kind k, context* o) : kind(k), owner(o) {}
    virtual ~holder_base() = default;
    // Drops what the holder owns (callbacks may own script values) while the context still exists.
    virtual void detach() {}
    holder_kind kind;
    context* owner;
};

struct function_holder : holder_base {
    function_holder(context* o, function_callback cb)
        : holder_base(holder_kind::function, o), callback(std::move(cb)) {}
    void detach() override { callback = nullptr; }
    function_callback callback;
};

struct constructor_holder : holder_base {
    constructor_holder(context* o, constructor_description d, const void* tag)
        : holder_base(holder_kind::constructor, o), description(std::move(d)), type_tag(tag) {}
    void detach() override { description.callback = nullptr; }
    constructor_description description;
    const void* type_tag;
};

struct property_holder : holder_base {
    property_holder(holder_kind k, context* o, property_description d) : holder_base(k, o), description(std::move(d)) {}
    void detach() override {
        description.getter = nullptr;
        description.setter = nullptr;
    }
    property_description description;
};

struct opaque_holder : holder_base {
    opaque_holder(context* o, const void* tag, void* d, std::function<void(object&)> f)
        : holder_base(holder_kind::instance, o), type_tag(tag), data(d), finalize(std::move(f)) {}
    const void* type_tag;
    const void* identity = nullptr; // the class description's
    void* data;
    std::function<void(object&)> finalize;
};

// JavaScriptCore's 64-bit encoding of values that are no heap cells (numbers, booleans, undefined,
// null). Reading and making these without an API call saves a lock acquisition per call in native
// callbacks (the API drops the lock around a callback); the context checks at creation that the
// runtime encodes exactly so, and otherwise goes through the API.
namespace immediate {
constexpr uint64_t number_tag = 0xfffe000000000000ull;
constexpr uint64_t other_tag = 0x2;
constexpr uint64_t double_offset = uint64_t{1} << 49;
constexpr uint64_t null_bits = 0x2;
constexpr uint64_t false_bits = 0x6;
constexpr uint64_t true_bits = 0x7;
constexpr uint64_t undefined_bits = 0xa;
constexpr uint64_t quiet_nan_bits = 0x7ff8000000000000ull;

inline uint64_t bits(JSValueRef v) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v)); }
inline JSValueRef from_bits(uint64_t b) { return reinterpret_cast<JSValueRef>(static_cast<uintptr_t>(b)); }
inline bool is_cell(uint64_t b) { return (b & (number_tag | other_tag)) == 0; }
// The JSType of a non-cell, or -1.
inline int kind(uint64_t b) {
    if (b & number_tag) return kJSTypeNumber;
    switch (b) {
    case null_bits:
        return kJSTypeNull;
    case undefined_bits:
        return kJSTypeUndefined;
    case false_bits:
    case true_bits:
        return kJSTypeBoolean;
    default:
        return -1;
    }
}
inline double number(uint64_t b) {
    if ((b & number_tag) == number_tag) return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(b)));
    const uint64_t raw = b - double_offset;
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}
inline JSValueRef make_number(double d) {
    if (d >= -2147483648.0 && d <= 2147483647.0) {
        const auto i = static_cast<int32_t>(d);
        if (static_cast<double>(i) == d && !(i == 0 && std::signbit(d)))
            return from_bits(number_tag | static_cast<uint32_t>(i));
    }
    uint64_t raw = quiet_nan_bits;
    if (!std::isnan(d)) std::memcpy(&raw, &d, sizeof raw);
    return from_bits(raw + double_offset);
}
} // namespace immediate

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
    static bool immediates(const context& ctx) { return ctx.m_immediates; }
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

// A script Error with the text, for the exception slot of a callback.
JSValueRef make_error(JSContextRef ctx, const std::string& message);

} // namespace vnt::js::detail
