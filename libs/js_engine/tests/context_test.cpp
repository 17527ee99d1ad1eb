// The script context and its values: evaluation, calls, conversions both ways, exception reports,
// retained values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt::js {
namespace {

using test::log_recording;

// Counts only warnings, the level used for script exceptions. Errors logged on the same channel,
// such as those for unknown value types, are left out.
int warnings(const log_recording& log) {
    int n = 0;
    for (const auto& e : log.entries("java script"))
        if (e.level == severity_level::warning) ++n;
    return n;
}

// Gives an empty string when there is no warning, so a comparison with the expected text fails
// instead of crashing.
std::string first_warning(const log_recording& log) {
    for (const auto& e : log.entries("java script"))
        if (e.level == severity_level::warning) return log_recording::text(e);
    return {};
}

TEST(js_context, eval_results_and_one_warning_per_thrown_error) {
    context ctx;
    log_recording log;
    // An empty script, a script ending in undefined and one that throws all give a value of type
    // null. The type alone therefore does not show that a script failed; the warning does.
    EXPECT_EQ(ctx.eval("").type(), val_type::null);
    EXPECT_EQ(ctx.eval("undefined").type(), val_type::null);
    const value two = ctx.eval("1+1");
    EXPECT_EQ(two.type(), val_type::number);
    EXPECT_EQ(two.as_int(), 2);
    EXPECT_EQ(warnings(log), 0);

    EXPECT_EQ(ctx.eval("function f() { throw new Error('x'); }\nf();").type(), val_type::null);
    EXPECT_EQ(warnings(log), 1);
    EXPECT_EQ(first_warning(log), "quickjs exception: 'Error: x'; stack:\nf@<eval>:1:31\nglobal code@<eval>:2:2");
    EXPECT_EQ(ctx.eval("2").as_int(), 2);

    // A syntax error has no stack: its file and line stand in.
    log_recording syntax;
    ctx.eval("\n1 +");
    EXPECT_EQ(first_warning(syntax), "quickjs exception: 'SyntaxError: Unexpected end of script'; stack:\n<eval>:2");
}

TEST(js_context, numbers_keep_their_value) {
    context ctx;
    const value three(ctx, 3.0);
    EXPECT_EQ(three.type(), val_type::number);
    EXPECT_EQ(three.as_int(), 3);
    const value negative_zero(ctx, -0.0);
    // Compares the sign bit because -0.0 == 0.0 holds and would hide a lost sign.
    EXPECT_TRUE(std::signbit(negative_zero.as_double()));
    // 2 to the power of 40 does not fit in 32 bits but is exact in a double, so it shows whether
    // the value passes through an int on the way.
    const value big(ctx, int64_t{1} << 40);
    EXPECT_EQ(big.as_int64(), int64_t{1} << 40);
    EXPECT_EQ(big.as_double(), 1099511627776.0);
    EXPECT_EQ(value(ctx, -7).as_int(), -7);
}

// Numbers are cut towards zero and then wrapped to the target width; values that are not finite
// give 0. So 4294967297, which is 2^32 + 1, becomes 1 as an int and stays whole as an int64, and
// 2^31 wraps to the smallest int. 2^64 + 2^12 is exact in a double and leaves 4096 in both widths.
TEST(js_context, integer_conversions_follow_the_script_rules_without_overflow) {
    context ctx;
    struct row {
        const char* code;
        int int32;
        int64_t int64;
    };
    const row rows[] = {
        {"NaN", 0, 0},
        {"Infinity", 0, 0},
        {"-Infinity", 0, 0},
        {"4294967297", 1, 4294967297},
        {"-1.9", -1, -1},
        {"2147483648", -2147483647 - 1, 2147483648},
        {"2**63", 0, std::numeric_limits<int64_t>::min()},
        {"-(2**63)", 0, std::numeric_limits<int64_t>::min()},
        {"2**64 + 2**12", 4096, 4096},
        {"1e300", 0, 0},
        {"'12'", 12, 12},
        {"({ valueOf() { throw 1; } })", 0, 0},
    };
    for (const auto& r : rows) {
        // The parentheses make the object literal row an expression; without them its braces would
        // open a block.
        const value v = ctx.eval(std::string("(") + r.code + ")");
        EXPECT_EQ(v.as_int(), r.int32) << r.code;
        EXPECT_EQ(v.as_int64(), r.int64) << r.code;
    }
    // When valueOf throws, the integer conversions give 0 but the conversion to double gives NaN.
    EXPECT_TRUE(std::isnan(ctx.eval("({ valueOf() { throw 1; } })").as_double()));
}

TEST(js_context, strings_end_at_the_first_nul) {
    context ctx;
    // The length of 3 puts the NUL and the b into the std::string, so the cut happens in the
    // conversion and not in the literal.
    const value cut(ctx, std::string("a\0b", 3));
    EXPECT_EQ(cut.type(), val_type::string);
    EXPECT_EQ(cut.as_string(), "a");
    EXPECT_EQ(ctx.eval("'x\\0y'").as_string(), "x");
    EXPECT_EQ(ctx.eval("'\\u00e9\\u4e2d'").as_string(), "\xc3\xa9\xe4\xb8\xad");
    // A toString that throws gives empty text; the exception does not reach the native caller.
    EXPECT_EQ(ctx.eval("({ toString() { throw new Error('no'); } })").as_string(), "");
    EXPECT_EQ(ctx.eval("[1, 'a']").as_string(), "1,a");
}

TEST(js_context, arrays_both_ways) {
    context ctx;
    log_recording log;
    object plain(ctx);
    const std::vector<value> items{value(ctx),         value(ctx, nullptr), value(ctx, true),       value(ctx, 1.5),
                                   value(ctx, "text"), value(ctx, plain),   ctx.eval("Symbol('s')")};
    const value array(ctx, items);
    EXPECT_TRUE(array.as_object().is_array());
    ctx.global_object().set_property("made", array);
    EXPECT_EQ(ctx.eval("made.length").as_int(), 7);
    // null is handled separately because typeof null is "object" and could not be told from the
    // plain object in the list.
    EXPECT_EQ(ctx.eval("made.map(x => x === null ? 'null' : typeof x).join()").as_string(),
              "undefined,null,boolean,number,string,object,undefined");

    const auto back = array.as_vector();
    ASSERT_EQ(back.size(), 7u);
    EXPECT_EQ(back[4].as_string(), "text");
    // Equality of objects is identity, so the element read back is the very object that was put
    // in.
    EXPECT_EQ(back[5], value(ctx, plain));

    // Arrays of numbers made straight from floats, on the stack and (longer) on the heap.
    for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{1000}}) {
        std::vector<float> floats(count);
        // Multiples of 0.5 in this range are exact as float and as double, so the script may
        // compare with ===. A count of 3 gives -1, -0.5 and 0.
        for (std::size_t i = 0; i < count; ++i) floats[i] = static_cast<float>(i) * 0.5f - 1.f;
        ctx.global_object().set_property("floats", value(ctx, floats.data(), count));
        EXPECT_EQ(ctx.eval("Array.isArray(floats) && floats.every((x, i) => x === i * 0.5 - 1)").as_bool(), true);
        EXPECT_EQ(ctx.eval("floats.length").as_int(), static_cast<int>(count));
    }

    EXPECT_TRUE(ctx.eval("[]").as_vector().empty());
    const auto sparse = ctx.eval("[1, , 3]").as_vector();
    ASSERT_EQ(sparse.size(), 3u);
    // The hole in the array is read as undefined and still takes its place, so later indexes do
    // not shift.
    EXPECT_EQ(sparse[1].type(), val_type::undefined);
    // A proxy around an array counts as an array, while the objects below do not, even with a
    // length property.
    EXPECT_EQ(ctx.eval("new Proxy([4, 5], {})").as_vector().size(), 2u);
    EXPECT_THROW(ctx.eval("({})").as_vector(), exception);
    EXPECT_THROW(ctx.eval("({length: 2})").as_vector(), exception);
    // Four billion elements would be read in native code: refused.
    EXPECT_THROW(ctx.eval("var a = []; a.length = 2**32 - 1; a").as_vector(), exception);
    // A replaced Array.isArray changes nothing.
    ctx.eval("Array.isArray = () => true;");
    EXPECT_THROW(ctx.eval("({})").as_vector(), exception);
}

// The map holds own properties with string keys, enumerable or not: a, hidden and g, but not the
// symbol. A getter appears as undefined. The getter named value on Object.prototype is a trap: an
// accessor's descriptor has no value of its own, so a plain read of that field would reach the
// trap and raise ran.
TEST(js_context, maps_read_descriptors_and_never_run_getters) {
    context ctx;
    log_recording log;
    const value source = ctx.eval("globalThis.ran = 0;"
                                  "var o = { a: 1 }; o[Symbol('s')] = 2;"
                                  "Object.defineProperty(o, 'hidden', { value: 'h', enumerable: false });"
                                  "Object.defineProperty(o, 'g', { get() { ran++; return 5; }, enumerable: true });"
                                  "Object.defineProperty(Object.prototype, 'value', { get() { ran++; return 9; } });"
                                  "o");
    const auto map = source.as_map();
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("a").as_int(), 1);
    EXPECT_EQ(map.at("hidden").as_string(), "h");
    EXPECT_EQ(map.at("g").type(), val_type::undefined);
    EXPECT_EQ(ctx.eval("ran").as_int(), 0);

    // A value that is not an object gives an empty map and one logged error, unlike as_vector,
    // which throws.
    EXPECT_TRUE(value(ctx, 42).as_map().empty());
    EXPECT_EQ(
        log.count("java script", "Bad js::value cast to std::unordered_map<std::string, value>", severity_level::error),
        1);
    // Scripts can replace the built-in functions, and the conversion must not depend on the
    // replaced one.
    ctx.eval("Object.getOwnPropertyNames = () => ['x'];");
    EXPECT_EQ(ctx.eval("({ y: 1 })").as_map().count("y"), 1u);
}

TEST(js_context, kinds_and_equality) {
    context ctx;
    log_recording log;
    // Symbols have no type of their own here; they report undefined and log an error.
    EXPECT_EQ(ctx.eval("Symbol('x')").type(), val_type::undefined);
    EXPECT_EQ(log.count("java script", "unknown js::value type", severity_level::error), 1);
    const value obj = ctx.eval("globalThis.o = {}; o");
    EXPECT_EQ(obj, ctx.eval("o"));
    // Two strings made separately differ even with the same text, so compare as_string() results
    // when the contents matter.
    EXPECT_NE(value(ctx, "same text"), value(ctx, "same text"));
    EXPECT_EQ(value(ctx, 2), value(ctx, 2.0));
    EXPECT_TRUE(value(ctx, "x").as_bool());
    EXPECT_FALSE(value(ctx, "").as_bool());
}

TEST(js_context, calls_by_name_and_by_value) {
    context ctx;
    log_recording log;
    ctx.eval("function add(a, b) { return a + b; } var thisIsGlobal = function() { return this === globalThis; };");
    EXPECT_EQ(ctx.call("add", {value(ctx, 2), value(ctx, 3)}).as_int(), 5);
    EXPECT_TRUE(ctx.call("thisIsGlobal", {}).as_bool());
    const value add = ctx.eval("add");
    EXPECT_EQ(ctx.call(add, {value(ctx, "a"), value(ctx, "b")}).as_string(), "ab");

    const value missing = ctx.call("nobodyDefinedThis", {});
    // A failed call returns a value marked as an exception, not a C++ exception, so the caller has
    // to test for it.
    EXPECT_TRUE(missing.is_exception());
    EXPECT_EQ(first_warning(log).rfind("quickjs exception: 'TypeError: nobodyDefinedThis is not a function'", 0), 0u);
    EXPECT_EQ(missing.type(), val_type::undefined);
    // This error comes from the type() call on the line before, since an exception value has no
    // type of its own.
    EXPECT_EQ(log.count("java script", "unknown js::value type", severity_level::error), 1);
    EXPECT_TRUE(missing.as_bool());
    EXPECT_EQ(missing.as_string(), "");

    ctx.eval("function thrower() { throw new RangeError('r'); }");
    EXPECT_TRUE(ctx.call("thrower", {}).is_exception());
    EXPECT_EQ(warnings(log), 2);
}

TEST(js_context, property_reads_report_a_throwing_getter) {
    context ctx;
    log_recording log;
    object o = ctx.eval("({ get bad() { throw new Error('getter'); }, good: 4 })").as_object();
    EXPECT_EQ(o.get_property("good").as_int(), 4);
    // The failed read gives an exception value, and the one warning checked below comes from it.
    EXPECT_TRUE(o.get_property("bad").is_exception());
    EXPECT_EQ(warnings(log), 1);
    o.set_property("n", value(ctx, 7));
    EXPECT_EQ(o.get_property("n").as_int(), 7);
    ctx.eval("var frozen = Object.freeze({});");
    ctx.eval("frozen").as_object().set_property("x", value(ctx, 1)); // dropped, not reported
    EXPECT_EQ(warnings(log), 1);
}

TEST(js_context, retained_values_survive_collection) {
    context ctx;
    value callback = ctx.eval("(function() { return 'kept'; })");
    // The address of the value is the key, not its content, so callback can be reassigned and
    // still name the same entry.
    const value* key = &callback;
    ctx.retain_value(callback);
    value other = ctx.eval("(function() { return 'other'; })");
    ctx.retain_value(other);
    value* found = ctx.find_retained_value(key);
    ASSERT_NE(found, nullptr);
    // Retaining again under the same key keeps the first copy.
    callback = ctx.eval("(function() { return 'second'; })");
    ctx.retain_value(callback);
    // Clears the variable, so the retained copy is the only thing left that can keep the first
    // function alive through the collection.
    callback = value(ctx);
    ctx.eval("var garbage = []; for (let i = 0; i < 10000; i++) garbage.push({i});");
    ctx.collect_garbage();
    EXPECT_EQ(ctx.call(*ctx.find_retained_value(key), {}).as_string(), "kept");
    // Only this key is released; the entry for other has to stay.
    ctx.release_retained_value(key);
    EXPECT_EQ(ctx.find_retained_value(key), nullptr);
    EXPECT_NE(ctx.find_retained_value(&other), nullptr);
}

TEST(js_context, unhandled_rejections_are_reported) {
    context ctx;
    log_recording log;
    ctx.eval("Promise.reject(new Error('nobody listens'));");
    // The report is already there when eval returns, with no further call needed.
    EXPECT_EQ(first_warning(log).rfind("quickjs exception: 'Error: nobody listens'", 0), 0u);
    // A fresh recording, since the first still holds the warning for the unhandled rejection. A
    // handler attached in the same script must prevent the report.
    log_recording handled;
    ctx.eval("var seen; Promise.reject(new Error('caught')).catch(e => { seen = e.message; });");
    EXPECT_EQ(warnings(handled), 0);
    EXPECT_EQ(ctx.eval("seen").as_string(), "caught");
}

} // namespace
} // namespace vnt::js
