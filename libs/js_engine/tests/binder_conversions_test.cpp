// Binder conversions on the probe class: what a bound member receives for each script value
// (integers, floats, 64-bit integers, booleans, text, enumerations, lists, string maps, the
// optional list) and what scripts receive for each result type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "binder_probe.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt::binder_test {
namespace {

using test::log_recording;

// One argument list and the value the member must have stored. Results of all four member types
// are held as double, which is exact for the integers expected here.
struct number_case {
    const char* argument; // script text of the argument list
    double expected;      // NaN: expect NaN
};

TEST(binder_conversions, numbers_received_by_members) {
    // The script's ToInt32 rules: the fraction is cut towards zero, then the value wraps modulo
    // 2^32 into the signed range. 2147483648 is 2^31 and becomes -2^31; 4294967297 is 2^32 + 1 and
    // becomes 1. NaN, infinity and unparsable text give 0, and so does a valueOf that throws: the
    // member still runs.
    const number_case to_int32[] = {{"3.9", 3},
                                    {"-3.9", -3},
                                    {"2147483648", -2147483648.0},
                                    {"4294967297", 1},
                                    {"NaN", 0},
                                    {"Infinity", 0},
                                    {"'12'", 12},
                                    {"'0x10'", 16},
                                    {"'abc'", 0},
                                    {"''", 0},
                                    {"true", 1},
                                    {"undefined", 0},
                                    {"null", 0},
                                    {"", 0},
                                    {"{valueOf() { return 5; }}", 5},
                                    {"{valueOf() { throw 1; }}", 0}};
    // A float keeps 24 significant bits, so 16777217 (2^24 + 1) rounds to 16777216, and 0.1 is
    // expected as the widened 0.1f, not as the double 0.1. An absent argument reads as undefined,
    // hence NaN, while null gives 0.
    const number_case to_float[] = {{"0.1", static_cast<double>(0.1f)},
                                    {"16777217", 16777216},
                                    {"' 12 '", 12},
                                    {"'12ab'", std::numeric_limits<double>::quiet_NaN()},
                                    {"undefined", std::numeric_limits<double>::quiet_NaN()},
                                    {"", std::numeric_limits<double>::quiet_NaN()},
                                    {"null", 0},
                                    {"true", 1}};
    // Wrapping is modulo 2^64: 1e20 minus five times 18446744073709551616 leaves
    // 7766279631452241920, which is below 2^63 and stays positive. 9007199254740993 is 2^53 + 1,
    // which a script number cannot hold; the literal is already 2^53 before the conversion sees
    // it.
    const number_case to_int64[] = {
        {"2.5", 2}, {"-2.5", -2},     {"1e20", 7766279631452241920.0},          {"'12ab'", 0},
        {"NaN", 0}, {"-Infinity", 0}, {"9007199254740993", 9007199254740992.0}, {"", 0}};
    // Numbers are not checked against the enumerators: 99 and -1 arrive as they are, which the
    // enum's fixed int32_t base can hold.
    const number_case to_enum[] = {{"99", 99}, {"'2'", 2}, {"", 0}, {"vnt.ProbeMode.ON", 1}, {"-1", -1}};
    const struct {
        const char* method;
        const number_case* cases;
        std::size_t count;
        double (*read)(const received&);
    } families[] = {
        {"setInt", to_int32, std::size(to_int32), [](const received& r) { return static_cast<double>(r.i); }},
        {"setFloat", to_float, std::size(to_float), [](const received& r) { return static_cast<double>(r.f); }},
        {"setInt64", to_int64, std::size(to_int64), [](const received& r) { return static_cast<double>(r.i64); }},
        {"setMode", to_enum, std::size(to_enum), [](const received& r) { return static_cast<double>(r.mode); }},
    };
    probe_context c;
    const log_recording log;
    for (const auto& family : families)
        for (std::size_t i = 0; i < family.count; ++i) {
            const number_case& test = family.cases[i];
            SCOPED_TRACE(std::string(family.method) + "(" + test.argument + ")");
            // Neighbouring cases often expect the same value, such as 0 after 0, so the field
            // could be left over from the case before. The counter shows that this call arrived.
            const int calls = c.probe->r.calls;
            c.eval(std::string("vnt.probe.") + family.method + "(" + test.argument + ")");
            EXPECT_EQ(c.probe->r.calls, calls + 1);
            const double got = family.read(c.probe->r);
            if (std::isnan(test.expected))
                EXPECT_TRUE(std::isnan(got)) << got;
            else
                EXPECT_EQ(got, test.expected);
        }
    // The recording spans all the cases: odd input is converted, not reported as a binder failure,
    // even when valueOf throws.
    EXPECT_TRUE(log.entries("js_binder").empty());
}

TEST(binder_conversions, booleans_and_text_received_by_members) {
    // Script truthiness decides: 'false' and '0' are non-empty strings and so true, and the empty
    // list and the empty object are true as well.
    const struct {
        const char* argument;
        bool expected;
    } booleans[] = {{"'false'", true}, {"[]", true},    {"{}", true}, {"0", false},  {"-0", false}, {"NaN", false},
                    {"''", false},     {"null", false}, {"", false},  {"'0'", true}, {"1", true},   {"Symbol()", true}};
    const struct {
        const char* argument;
        const char* expected;
    } texts[] = {{"", "undefined"},
                 {"undefined", "undefined"},
                 {"null", "null"},
                 {"true", "true"},
                 {"3", "3"},
                 {"0.5", "0.5"},
                 {"{}", "[object Object]"},
                 {"[1, 2]", "1,2"},
                 {"'a\\u0000b'", "a"},
                 {"'\\u00e9t\\u00e9'", "\xc3\xa9t\xc3\xa9"},
                 {"Symbol('s')", ""},
                 {"{toString() { throw new Error('no'); }}", ""}};
    probe_context c;
    for (const auto& test : booleans) {
        SCOPED_TRACE(test.argument);
        // Start from the opposite value, so a call that never arrives fails the check.
        c.probe->r.b = !test.expected;
        c.eval(std::string("vnt.probe.setBool(") + test.argument + ")");
        EXPECT_EQ(c.probe->r.b, test.expected);
    }
    for (const auto& test : texts) {
        SCOPED_TRACE(test.argument);
        c.probe->r.text = "<none>";
        c.eval(std::string("vnt.probe.setText(") + test.argument + ")");
        EXPECT_EQ(c.probe->r.text, test.expected);
    }
}

TEST(binder_conversions, lists_maps_and_the_optional_list) {
    using list = std::vector<std::string>;
    // An absent or undefined argument is an empty list, but null is refused. A hole in an array
    // reads as undefined and becomes the text "undefined". An object that merely has length and
    // indices does not pass for an array: it is refused with the cast error, while null and
    // primitives fail the object check.
    const struct {
        const char* argument;
        list expected;
        const char* error; // the check text a refused list reports, or null
    } lists[] = {{"", {}, nullptr},
                 {"undefined", {}, nullptr},
                 {"[]", {}, nullptr},
                 {"['a', 1, null]", {"a", "1", "null"}, nullptr},
                 {"['a', , 'c']", {"a", "undefined", "c"}, nullptr},
                 {"null", {}, "js value is not an object: val.type() == js::val_type::object"},
                 {"5", {}, "js value is not an object: val.type() == js::val_type::object"},
                 {"'ab'", {}, "js value is not an object: val.type() == js::val_type::object"},
                 {"{}", {}, "Bad js::value cast to std::vector<value>"},
                 {"{length: 2, 0: 'a', 1: 'b'}", {}, "Bad js::value cast to std::vector<value>"}};
    // Unlike setList, nothing is refused here: the values that are not arrays give nullopt without
    // an error. An empty array still gives a list, so [] and null stay distinguishable.
    const struct {
        const char* argument;
        std::optional<list> expected;
    } optionals[] = {{"", std::nullopt},          {"undefined", std::nullopt}, {"null", std::nullopt},
                     {"3", std::nullopt},         {"{}", std::nullopt},        {"[]", list{}},
                     {"['a', 1]", list{"a", "1"}}};
    probe_context c;
    for (const auto& test : lists) {
        SCOPED_TRACE(test.argument);
        const log_recording log;
        c.probe->r.list = {"<none>"};
        const int calls = c.probe->r.calls;
        c.eval(std::string("vnt.probe.setList(") + test.argument + ")");
        const auto errors = log.entries("js_binder");
        if (test.error) {
            // A refused argument stops the call before the member: the counter and the marker set
            // above stay untouched.
            EXPECT_EQ(c.probe->r.calls, calls);
            EXPECT_EQ(c.probe->r.list, list{"<none>"});
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(log_recording::text(errors[0]).find(test.error), std::string::npos)
                << log_recording::text(errors[0]);
        } else {
            EXPECT_EQ(c.probe->r.list, test.expected);
            EXPECT_TRUE(errors.empty());
        }
    }
    for (const auto& test : optionals) {
        SCOPED_TRACE(test.argument);
        const log_recording log;
        c.eval(std::string("vnt.probe.setOptional(") + test.argument + ")");
        EXPECT_EQ(c.probe->r.optional_list, test.expected);
        EXPECT_TRUE(log.entries("js_binder").empty());
    }

    // Records inside a list: one element of another kind fails the whole call.
    c.eval("vnt.probe.setVecs([new vnt.ProbeVec(1, 2, 3), new vnt.ProbeVec(4, 5, 6)])");
    EXPECT_EQ(c.probe->r.i, 2);
    EXPECT_EQ(c.probe->r.vec.x, 4.f);
    const int calls = c.probe->r.calls;
    {
        const log_recording log;
        c.eval("vnt.probe.setVecs([new vnt.ProbeVec(1, 2, 3), 5])");
        EXPECT_EQ(c.probe->r.calls, calls);
        EXPECT_EQ(log.entries("js_binder").size(), 1u);
    }

    // String maps: values by their text; a non-object is logged by the engine and gives no entries.
    c.eval("vnt.probe.setMap({a: 2, b: false, c: 'x'})");
    EXPECT_EQ(c.probe->r.map, (std::unordered_map<std::string, std::string>{{"a", "2"}, {"b", "false"}, {"c", "x"}}));
    {
        const log_recording log;
        c.eval("vnt.probe.setMap(5)");
        // The three entries of the call above are gone, so the member did run, with an empty map;
        // contrast setList, where a non-object stops the call.
        EXPECT_TRUE(c.probe->r.map.empty());
        EXPECT_EQ(log.count("java script", "Bad js::value cast to std::unordered_map<std::string, value>",
                            severity_level::error),
                  1);
        EXPECT_TRUE(log.entries("js_binder").empty());
    }
}

TEST(binder_conversions, results_reach_scripts) {
    probe_context c;
    // The explicit length 8 keeps the NUL and the text behind it; from the literal alone the
    // string would end at "cut".
    c.probe->r.text = std::string("cut\0here", 8);
    c.probe->r.mode = probe_mode::auto_;
    c.probe->r.vec = {1.f, 2.f, 3.f};
    c.probe->r.list = {"a", "b"};
    c.probe->r.map = {{"a", "1"}, {"b", "2"}};
    c.probe->r.i64 = int64_t{1} << 40;
    c.probe->r.f = 0.1f;
    // The cases run in order in one context and build on each other: getPeer() is null until a
    // later case calls setPeer, and the last case reads the peer set there. A record result is a
    // copy, so setting v.x to 9 leaves the probe's 1. Map values are strings, so '1' + '2' + 2
    // gives "122". One peer converted twice gives two script objects, hence p[0] !== p[2].
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"vnt.probe.getText()", "cut"},
        {"typeof vnt.probe.setInt(1)", "undefined"},
        {"vnt.probe.getMode() === vnt.ProbeMode.AUTO", "true"},
        {"vnt.probe.getInt64()", "1099511627776"},
        {"vnt.probe.getFloat() === Math.fround(0.1)", "true"},
        {"var v = vnt.probe.getVec(); (v instanceof vnt.ProbeVec) + ' ' + [v.x, v.y, v.z]", "true 1,2,3"},
        {"vnt.probe.getVec() === vnt.probe.getVec()", "false"},
        {"var v = vnt.probe.getVec(); v.x = 9; vnt.probe.getVec().x", "1"},
        {"vnt.probe.getPeer()", "null"},
        {"JSON.stringify(vnt.probe.getList())", "[\"a\",\"b\"]"},
        {"var m = vnt.probe.getMap(); m.a + m.b + Object.keys(m).length", "122"},
        {"JSON.stringify(vnt.probe.getFloats())", "[0.5,2]"},
        {"JSON.stringify(vnt.probe.getPair())", "[true,false]"},
        {"var l = vnt.probe.getVecs(); l.length + ' ' + (l[0] !== l[1]) + ' ' + (l[1] instanceof vnt.ProbeVec)",
         "2 true true"},
        {"vnt.probe.setPeer(vnt.peer); var p = vnt.probe.getPeers(); p.length + ' ' + p[1] + ' ' + (p[0] !== p[2])",
         "3 null true"},
        {"vnt.probe.getPeer().getText()", "<none>"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.script);
        EXPECT_EQ(c.eval(test.script).as_string(), test.expected);
    }
    // Although scripts see different objects for it, the peer that came back is the same native
    // object the test holds.
    EXPECT_EQ(c.probe->r.peer, c.peer);
}

} // namespace
} // namespace vnt::binder_test
