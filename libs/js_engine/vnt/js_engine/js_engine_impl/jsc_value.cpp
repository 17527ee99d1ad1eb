// Values and objects over JavaScriptCore handles.
#include <cmath>
#include <cstring>
#include <limits>

#include "vnt/js_engine/js_engine_impl/jsc_engine_impl.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::js {

using detail::access;
using detail::js_string;

namespace detail {

std::string to_utf8(JSStringRef string) {
    const std::size_t size = JSStringGetMaximumUTF8CStringSize(string);
    std::string buffer(size, '\0');
    JSStringGetUTF8CString(string, buffer.data(), size);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::string bounded_text(JSContextRef ctx, JSValueRef v, std::size_t limit) {
    JSValueRef thrown = nullptr;
    JSStringRef string = JSValueToStringCopy(ctx, v, &thrown);
    if (!string || thrown) {
        if (string) JSStringRelease(string);
        return {};
    }
    js_string owned(string);
    std::string buffer(limit, '\0');
    JSStringGetUTF8CString(string, buffer.data(), limit);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

const logger& script_log() {
    static const logger log("java script");
    return log;
}

JSValueRef make_error(JSContextRef ctx, const std::string& message) {
    js_string text(message);
    JSValueRef argument = JSValueMakeString(ctx, text.get());
    return JSObjectMakeError(ctx, 1, &argument, nullptr);
}

} // namespace detail

namespace {

// ECMAScript ToInt32 without undefined behaviour for NaN, infinities and large magnitudes.
int32_t to_int32(double d) {
    if (!std::isfinite(d)) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0); // exact, in (-2^32, 2^32)
    if (m < 0) m += 4294967296.0;
    const auto bits = static_cast<uint32_t>(m);
    return static_cast<int32_t>(bits);
}

// The truncated number modulo 2^64 as a signed integer; NaN, infinities and magnitudes of 2^117
// and more (whose low 64 bits are all zero) give 0.
int64_t to_int64(double d) {
    if (!std::isfinite(d)) return 0;
    if (std::fabs(d) < 9223372036854775808.0) return static_cast<int64_t>(d);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023; // >= 63 here
    if (exponent > 63 + 52) return 0;
    uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int shift = exponent - 52; // 11 .. 63
    const uint64_t magnitude = mantissa << shift;
    const uint64_t result = (bits >> 63) ? uint64_t{0} - magnitude : magnitude;
    int64_t out;
    std::memcpy(&out, &result, sizeof out);
    return out;
}

bool is_heap_kind(int kind) {
    return kind != kJSTypeUndefined && kind != kJSTypeNull && kind != kJSTypeBoolean && kind != kJSTypeNumber;
}

} // namespace

// --- value -------------------------------------------------------------------------------------

value::value(context* ctx, const OpaqueJSValue* raw, ownership how) : m_ctx(ctx), m_value(raw) {
    if (how == ownership::owned) protect_if_needed();
}

namespace {
JSValueRef make_number(context& ctx, double d) {
    return access::immediates(ctx) ? detail::immediate::make_number(d) : JSValueMakeNumber(access::handle(ctx), d);
}
JSValueRef make_constant(context& ctx, uint64_t bits, JSValueRef (*make)(JSContextRef)) {
    return access::immediates(ctx) ? detail::immediate::from_bits(bits) : make(access::handle(ctx));
}
JSValueRef make_undefined(JSContextRef c) { return JSValueMakeUndefined(c); }
JSValueRef make_null(JSContextRef c) { return JSValueMakeNull(c); }
JSValueRef make_true(JSContextRef c) { return JSValueMakeBoolean(c, true); }
JSValueRef make_false(JSContextRef c) { return JSValueMakeBoolean(c, false); }
} // namespace

value::value(context& ctx)
    : m_ctx(&ctx), m_value(make_constant(ctx, detail::immediate::undefined_bits, make_undefined)),
      m_kind(kJSTypeUndefined) {}

value::value(context& ctx, std::nullptr_t)
    : m_ctx(&ctx), m_value(make_constant(ctx, detail::immediate::null_bits, make_null)), m_kind(kJSTypeNull) {}

value::value(context& ctx, bool b)
    : m_ctx(&ctx), m_value(b ? make_constant(ctx, detail::immediate::true_bits, make_true)
                             : make_constant(ctx, detail::immediate::false_bits, make_false)),
      m_kind(kJSTypeBoolean) {}

value::value(context& ctx, int i) : value(ctx, static_cast<int64_t>(i)) {}

value::value(context& ctx, int64_t i)
    : m_ctx(&ctx), m_value(make_number(ctx, static_cast<double>(i))), m_kind(kJSTypeNumber) {}

value::value(context& ctx, double d) : m_ctx(&ctx), m_value(make_number(ctx, d)), m_kind(kJSTypeNumber) {}

value::value(context& ctx, const std::string& text) : value(ctx, text.c_str()) {}

value::value(context& ctx, const char* text) : m_ctx(&ctx), m_kind(kJSTypeString) {
    js_string string(text);
    m_value = JSValueMakeString(ctx.m_ctx, string.get());
    protect_if_needed();
}

value::value(context& ctx, const object& obj) : m_ctx(&ctx) {
    if (obj.m_object) {
        m_value = obj.m_object;
        m_kind = kJSTypeObject;
    } else {
        m_value = JSValueMakeNull(ctx.m_ctx);
        m_kind = kJSTypeNull;
    }
    protect_if_needed();
}

value::value(context& ctx, const std::vector<value>& items) : m_ctx(&ctx) {
    std::vector<JSValueRef> elements;
    elements.reserve(items.size());
    for (const auto& item : items) {
        const int kind = item.m_exception ? -2 : item.kind_code();
        const bool plain = kind == kJSTypeNull || kind == kJSTypeBoolean || kind == kJSTypeNumber ||
                           kind == kJSTypeString || kind == kJSTypeObject;
        elements.push_back(plain ? item.raw() : JSValueMakeUndefined(ctx.m_ctx));
    }
    JSValueRef thrown = nullptr;
    JSObjectRef array = JSObjectMakeArray(ctx.m_ctx, elements.size(), elements.data(), &thrown);
    adopt_array(array, thrown);
}

value::value(context& ctx, const float* numbers, std::size_t count) : m_ctx(&ctx) {
    // Numbers are no heap cells: the element handles need no protection while the array is made.
    JSValueRef few[256];
    std::vector<JSValueRef> many;
    JSValueRef* elements = few;
    if (count > std::size(few)) {
        many.resize(count);
        elements = many.data();
    }
    for (std::size_t i = 0; i < count; ++i) elements[i] = make_number(ctx, static_cast<double>(numbers[i]));
    JSValueRef thrown = nullptr;
    JSObjectRef array = JSObjectMakeArray(ctx.m_ctx, count, elements, &thrown);
    adopt_array(array, thrown);
}

void value::adopt_array(const OpaqueJSValue* array, const OpaqueJSValue* thrown) {
    if (array && !thrown) {
        m_value = array;
        m_kind = kJSTypeObject;
    } else {
        m_value = JSValueMakeNull(m_ctx->m_ctx);
        m_kind = kJSTypeNull;
    }
    protect_if_needed();
}

value value::make_exception(context& ctx, const OpaqueJSValue* pending) {
    value v(&ctx, pending ? pending : JSValueMakeUndefined(ctx.m_ctx),
            pending ? ownership::owned : ownership::borrowed);
    v.m_exception = true;
    return v;
}

value::value(const value& other)
    : m_ctx(other.m_ctx), m_value(other.m_value), m_kind(other.m_kind), m_exception(other.m_exception) {
    protect_if_needed();
}

value::value(value&& other) noexcept { take(other); }

value& value::operator=(const value& other) {
    if (this == &other) return *this;
    value copy(other);
    *this = std::move(copy);
    return *this;
}

value& value::operator=(value&& other) noexcept {
    if (this == &other) return *this;
    release();
    take(other);
    return *this;
}

void value::take(value& other) noexcept {
    m_ctx = other.m_ctx;
    m_value = other.m_value;
    m_kind = other.m_kind;
    m_protected = other.m_protected;
    m_exception = other.m_exception;
    other.m_ctx = nullptr;
    other.m_value = nullptr;
    other.m_kind = kJSTypeNull;
    other.m_protected = false;
    other.m_exception = false;
}

value::~value() { release(); }

void value::release() {
    if (m_protected && m_ctx && m_value) JSValueUnprotect(m_ctx->m_ctx, m_value);
    m_protected = false;
}

void value::protect_if_needed() {
    m_protected = false;
    if (!m_ctx || !m_value) return;
    if (is_heap_kind(kind_code())) {
        JSValueProtect(m_ctx->m_ctx, m_value);
        m_protected = true;
    }
}

const OpaqueJSValue* value::raw() const {
    if (m_value || !m_ctx) return m_value;
    return JSValueMakeNull(m_ctx->m_ctx);
}

int value::kind_code() const {
    if (m_kind >= 0) return m_kind;
    if (!m_ctx || !m_value) {
        m_kind = kJSTypeNull;
    } else if (m_ctx->m_immediates && !detail::immediate::is_cell(detail::immediate::bits(m_value)) &&
               detail::immediate::kind(detail::immediate::bits(m_value)) >= 0) {
        m_kind = static_cast<int8_t>(detail::immediate::kind(detail::immediate::bits(m_value)));
    } else {
        m_kind = static_cast<int8_t>(JSValueGetType(m_ctx->m_ctx, m_value));
    }
    return m_kind;
}

val_type value::type() const {
    if (!m_exception) {
        switch (kind_code()) {
        case kJSTypeUndefined:
            return val_type::undefined;
        case kJSTypeNull:
            return val_type::null;
        case kJSTypeBoolean:
            return val_type::boolean;
        case kJSTypeNumber:
            return val_type::number;
        case kJSTypeString:
            return val_type::string;
        case kJSTypeObject:
            return val_type::object;
        default:
            break;
        }
    }
    detail::script_log().error("unknown js::value type");
    return val_type::undefined;
}

bool value::as_bool() const {
    if (m_exception) return true;
    if (!m_ctx || !m_value) return false;
    if (m_ctx->m_immediates) {
        const uint64_t b = detail::immediate::bits(m_value);
        switch (kind_code()) {
        case kJSTypeUndefined:
        case kJSTypeNull:
            return false;
        case kJSTypeBoolean:
            return b == detail::immediate::true_bits;
        case kJSTypeNumber: {
            const double d = detail::immediate::number(b);
            return d != 0 && !std::isnan(d);
        }
        default:
            break;
        }
    }
    return JSValueToBoolean(m_ctx->m_ctx, m_value);
}

double value::as_double() const {
    if (m_exception || !m_ctx || !m_value) return m_exception ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    if (m_ctx->m_immediates && kind_code() == kJSTypeNumber)
        return detail::immediate::number(detail::immediate::bits(m_value));
    if (kind_code() == kJSTypeObject || kind_code() == kJSTypeSymbol) {
        // ToPrimitive may run script: it runs inside an entry (time limit, finalizer drain).
        context::entry hold(*m_ctx);
        if (m_ctx->stopped()) return std::numeric_limits<double>::quiet_NaN();
        JSValueRef thrown = nullptr;
        const double d = JSValueToNumber(m_ctx->m_ctx, m_value, &thrown);
        return thrown || m_ctx->stopped() ? std::numeric_limits<double>::quiet_NaN() : d;
    }
    JSValueRef thrown = nullptr;
    const double d = JSValueToNumber(m_ctx->m_ctx, m_value, &thrown);
    return thrown ? std::numeric_limits<double>::quiet_NaN() : d;
}

int value::as_int() const {
    if (m_exception) return 0;
    return to_int32(as_double());
}

int64_t value::as_int64() const {
    if (m_exception) return 0;
    return to_int64(as_double());
}

float value::as_float() const { return static_cast<float>(as_double()); }

std::string value::as_string() const {
    if (m_exception || !m_ctx || !m_value) return m_value || !m_ctx ? std::string() : std::string("null");
    const int kind = kind_code();
    std::unique_ptr<context::entry> hold;
    if (kind == kJSTypeObject) hold = std::make_unique<context::entry>(*m_ctx);
    if (m_ctx->stopped() && hold) return {};
    JSValueRef thrown = nullptr;
    JSStringRef string = JSValueToStringCopy(m_ctx->m_ctx, m_value, &thrown);
    if (!string) return {};
    js_string owned(string);
    if (thrown || m_ctx->stopped()) return {};
    return detail::to_utf8(string);
}

object value::as_object() const {
    if (m_exception || !m_ctx || !m_value)
        return m_ctx ? object(m_ctx, nullptr, false) : object(nullptr, nullptr, false);
    const int kind = kind_code();
    if (kind == kJSTypeObject) return object(m_ctx, const_cast<JSObjectRef>(m_value), true);
    if (kind == kJSTypeUndefined || kind == kJSTypeNull) return object(m_ctx, nullptr, false);
    JSValueRef thrown = nullptr;
    JSObjectRef wrapped = JSValueToObject(m_ctx->m_ctx, m_value, &thrown);
    return object(m_ctx, thrown ? nullptr : wrapped, true);
}

value value::borrow() const {
    value copy(m_ctx, m_value, ownership::borrowed);
    copy.m_kind = m_kind;
    copy.m_exception = m_exception;
    return copy;
}

value value::transient_string(context& ctx, const std::string& text) {
    js_string string(text);
    value made(&ctx, JSValueMakeString(ctx.m_ctx, string.get()), ownership::borrowed);
    made.m_kind = kJSTypeString;
    return made;
}

object value::borrow_object() const {
    const bool is_object = !m_exception && m_ctx && m_value && kind_code() == kJSTypeObject;
    return object(m_ctx, is_object ? const_cast<JSObjectRef>(m_value) : nullptr, false);
}

std::vector<value> value::as_vector() const {
    context& ctx = *m_ctx;
    if (m_exception || !m_ctx || kind_code() != kJSTypeObject || !as_object().is_array())
        VNT_THROW_AS(js::exception, "Bad js::value cast to std::vector<value>");
    context::entry hold(ctx);
    JSObjectRef array = const_cast<JSObjectRef>(m_value);
    js_string length_name("length");
    JSValueRef thrown = nullptr;
    JSValueRef length_value = JSObjectGetProperty(ctx.m_ctx, array, length_name.get(), &thrown);
    if (!ctx.finish_call(thrown)) return {};
    uint32_t length = 0;
    if (JSValueIsNumber(ctx.m_ctx, length_value)) {
        length = static_cast<uint32_t>(to_int32(JSValueToNumber(ctx.m_ctx, length_value, nullptr)));
    } else {
        detail::script_log().error("object has no property length");
    }
    if (length > max_vector_size)
        VNT_THROW_AS(js::exception, "Array too long for std::vector<value>: " + std::to_string(length) + " elements");
    std::vector<value> out;
    out.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        thrown = nullptr;
        JSValueRef element = JSObjectGetPropertyAtIndex(ctx.m_ctx, array, i, &thrown);
        if (!ctx.finish_call(thrown)) {
            out.push_back(value::make_exception(ctx, nullptr));
            if (ctx.stopped()) break;
            continue;
        }
        out.push_back(access::owned(ctx, element));
    }
    return out;
}

std::unordered_map<std::string, value> value::as_map() const {
    std::unordered_map<std::string, value> out;
    if (m_exception || !m_ctx || kind_code() != kJSTypeObject) {
        detail::script_log().error("Bad js::value cast to std::unordered_map<std::string, value>");
        return out;
    }
    context& ctx = *m_ctx;
    context::entry hold(ctx);
    JSContextRef c = ctx.m_ctx;
    JSValueRef thrown = nullptr;
    JSValueRef target = m_value;
    JSValueRef names =
        JSObjectCallAsFunction(c, access::helper(ctx.m_get_own_property_names), nullptr, 1, &target, &thrown);
    if (!ctx.finish_call(thrown) || !JSValueIsObject(c, names)) return out;
    std::vector<value> keys;
    try {
        keys = access::owned(ctx, names).as_vector();
    } catch (const exception& e) {
        detail::script_log().error("%s", e.what()); // more names than a vector takes
        return out;
    }
    for (const auto& key : keys) {
        const std::string name = key.as_string();
        JSValueRef arguments[2] = {m_value, access::raw(key)};
        thrown = nullptr;
        JSValueRef descriptor = JSObjectCallAsFunction(c, access::helper(ctx.m_get_own_property_descriptor), nullptr, 2,
                                                       arguments, &thrown);
        if (!ctx.finish_call(thrown)) {
            if (ctx.stopped()) break;
            continue;
        }
        value entry(ctx);
        if (JSValueIsObject(c, descriptor)) {
            // A data descriptor lists "value" first among its own names; reading an absent "value"
            // would walk the prototype chain, where a script may have put a getter.
            value desc = access::owned(ctx, descriptor);
            thrown = nullptr;
            JSValueRef own = JSObjectCallAsFunction(c, access::helper(ctx.m_get_own_property_names), nullptr, 1,
                                                    &descriptor, &thrown);
            if (ctx.finish_call(thrown) && JSValueIsObject(c, own)) {
                JSValueRef first = JSObjectGetPropertyAtIndex(c, const_cast<JSObjectRef>(own), 0, nullptr);
                js_string value_name("value");
                if (first && JSValueIsString(c, first) &&
                    JSValueIsStrictEqual(c, first, JSValueMakeString(c, value_name.get()))) {
                    JSValueRef v =
                        JSObjectGetProperty(c, const_cast<JSObjectRef>(descriptor), value_name.get(), nullptr);
                    if (v) entry = access::owned(ctx, v);
                }
            }
        }
        out.insert_or_assign(name, std::move(entry));
    }
    return out;
}

bool value::operator==(const value& other) const { return m_exception == other.m_exception && raw() == other.raw(); }

// --- object ------------------------------------------------------------------------------------

object::object(context* ctx, OpaqueJSValue* raw, bool protect) : m_ctx(ctx), m_object(raw) {
    if (protect && m_ctx && m_object) {
        JSValueProtect(m_ctx->m_ctx, m_object);
        m_protected = true;
    }
}

object::object(detail::opaque_holder* finalized) : m_finalized(finalized) {}

object::object(context& ctx) : object(&ctx, JSObjectMake(ctx.m_ctx, nullptr, nullptr), true) {}

object::object(object&& other) noexcept
    : m_ctx(other.m_ctx), m_object(other.m_object), m_finalized(other.m_finalized), m_protected(other.m_protected) {
    other.m_object = nullptr;
    other.m_finalized = nullptr;
    other.m_protected = false;
}

object& object::operator=(object&& other) noexcept {
    if (this == &other) return *this;
    if (m_protected && m_ctx && m_object) JSValueUnprotect(m_ctx->m_ctx, m_object);
    m_ctx = other.m_ctx;
    m_object = other.m_object;
    m_finalized = other.m_finalized;
    m_protected = other.m_protected;
    other.m_object = nullptr;
    other.m_finalized = nullptr;
    other.m_protected = false;
    return *this;
}

object::~object() {
    if (m_protected && m_ctx && m_object) JSValueUnprotect(m_ctx->m_ctx, m_object);
}

void object::set_property(const std::string& name, const value& v) {
    if (!m_ctx || !m_object) return;
    context::entry hold(*m_ctx);
    if (m_ctx->stopped()) return;
    js_string key(name);
    JSValueRef thrown = nullptr;
    JSObjectSetProperty(m_ctx->m_ctx, m_object, key.get(), v.raw(), kJSPropertyAttributeNone, &thrown);
}

value object::get_property(const std::string& name) {
    if (!m_ctx || !m_object) return m_ctx ? value(*m_ctx) : value(nullptr, nullptr, value::ownership::borrowed);
    context& ctx = *m_ctx;
    context::entry hold(ctx);
    js_string key(name);
    JSValueRef thrown = nullptr;
    JSValueRef result = JSObjectGetProperty(ctx.m_ctx, m_object, key.get(), &thrown);
    if (!ctx.finish_call(thrown)) return value::make_exception(ctx, nullptr);
    return access::owned(ctx, result);
}

value object::to_value() const {
    if (!m_ctx) return value(nullptr, nullptr, value::ownership::borrowed);
    return value(*m_ctx, *this);
}

bool object::is_array() const {
    if (!m_ctx || !m_object) return false;
    context::entry hold(*m_ctx);
    if (m_ctx->stopped()) return false;
    JSValueRef thrown = nullptr;
    JSValueRef argument = m_object;
    JSValueRef answer =
        JSObjectCallAsFunction(m_ctx->m_ctx, access::helper(m_ctx->m_is_array), nullptr, 1, &argument, &thrown);
    if (thrown || m_ctx->stopped() || !answer) return false; // a revoked proxy throws
    return JSValueToBoolean(m_ctx->m_ctx, answer);
}

bool object::is_function() const {
    if (!m_ctx || !m_object) return false;
    return JSObjectIsFunction(m_ctx->m_ctx, m_object);
}

value object::borrow_value() const {
    if (!m_ctx) return value(nullptr, nullptr, value::ownership::borrowed);
    value v(m_ctx, m_object ? m_object : JSValueMakeNull(m_ctx->m_ctx), value::ownership::borrowed);
    v.m_kind = static_cast<int8_t>(m_object ? kJSTypeObject : kJSTypeNull);
    return v;
}

object object::get_export() {
    if (!m_ctx || !m_object) return object(m_ctx, nullptr, false);
    js_string key("export");
    JSValueRef thrown = nullptr;
    JSValueRef result = JSObjectGetProperty(m_ctx->m_ctx, m_object, key.get(), &thrown);
    if (thrown || !result || !JSValueIsObject(m_ctx->m_ctx, result)) return object(m_ctx, nullptr, false);
    return object(m_ctx, const_cast<JSObjectRef>(result), true);
}

void object::set_opaque(void* data) {
    auto* holder = m_finalized ? m_finalized : static_cast<detail::opaque_holder*>(nullptr);
    if (!holder) {
        detail::holder_base* base = detail::holder_of(m_object);
        if (!base || base->kind != detail::holder_kind::instance) return;
        holder = static_cast<detail::opaque_holder*>(base);
    }
    holder->data = data;
}

void* object::get_opaque() const {
    if (m_finalized) return m_finalized->data;
    detail::holder_base* base = detail::holder_of(m_object);
    if (!base || base->kind != detail::holder_kind::instance) return nullptr;
    return static_cast<detail::opaque_holder*>(base)->data;
}

const void* object::class_identity() const {
    if (m_finalized) return m_finalized->identity;
    detail::holder_base* base = detail::holder_of(m_object);
    if (!base || base->kind != detail::holder_kind::instance) return nullptr;
    return static_cast<detail::opaque_holder*>(base)->identity;
}

const void* object::type_tag() const {
    if (m_finalized) return m_finalized->type_tag;
    detail::holder_base* base = detail::holder_of(m_object);
    if (!base || base->kind != detail::holder_kind::instance) return nullptr;
    return static_cast<detail::opaque_holder*>(base)->type_tag;
}

} // namespace vnt::js
