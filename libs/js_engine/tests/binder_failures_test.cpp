// The failure path of bound calls on the probe class: every unusable receiver or argument and
// every exception of a member is one ERROR "Exception: " + the check text under "js_binder", the
// member is not called (or its change stays), the script gets undefined and goes on.
#include <gtest/gtest.h>

#include "binder_probe.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt::binder_test {
namespace {

using test::log_recording;

constexpr const char* not_an_object = "js value is not an object: v.type() == js::val_type::object";
constexpr const char* no_data = "private data is null: ptr";
constexpr const char* another_probe = "js object is of another class (expected Probe)";
constexpr const char* another_vec = "js object is of another class (expected ProbeVec)";
constexpr const char* null_record = "js value is null where a record is expected";

TEST(binder_failures, each_failure_is_one_error_and_undefined) {
    const struct {
        const char* call;    // a script expression making one bound call
        const char* message; // what the record carries after "Exception: At <file>:<line>. "
        bool member_runs;    // the member itself throws
    } cases[] = {
        {"vnt.probe.setPeer(vnt.other)", another_probe, false},
        {"vnt.probe.setPeer(new vnt.ProbeVec(1, 2, 3))", another_probe, false},
        {"vnt.probe.setVec(vnt.peer)", another_vec, false},
        {"vnt.probe.setVec(new vnt.ProbeInfo(0, new vnt.ProbeVec(1, 2, 3), true, 1))", another_vec, false},
        {"vnt.probe.setPeer(vnt.probe.setInt)", another_probe, false},
        {"vnt.probe.setPeer([])", another_probe, false},
        {"vnt.probe.setPeer(function() {})", another_probe, false},
        {"vnt.probe.setPeer({})", no_data, false},
        {"vnt.probe.setPeer(Object.create(vnt.Probe))", no_data, false},
        {"vnt.probe.setPeer(vnt.Probe)", no_data, false},
        {"vnt.probe.setPeer(5)", not_an_object, false},
        {"vnt.probe.setPeer('probe')", not_an_object, false},
        {"vnt.probe.setPeer()", not_an_object, false},
        {"vnt.probe.setVec()", not_an_object, false},
        {"vnt.probe.setVec({x: 1, y: 2, z: 3})", no_data, false},
        {"vnt.probe.setVec(null)", null_record, false},
        {"vnt.probe.setVecs([null])", null_record, false},
        // Receivers: the class object, a detached method, another class, a plain object.
        {"vnt.Probe.setInt(1)", no_data, false},
        {"(function() { var f = vnt.probe.setInt; return f(1); })()", no_data, false},
        {"Reflect.apply(vnt.probe.setInt, vnt.other, [1])", another_probe, false},
        {"Reflect.apply(vnt.probe.setInt, {}, [1])", no_data, false},
        {"Reflect.apply(vnt.probe.setInt, new vnt.ProbeVec(), [1])", another_probe, false},
        {"(function() { var o = {}; o.getId = vnt.other.getId; vnt.probe.getId = o.getId; return vnt.probe.getId(); "
         "})()",
         "js object is of another class (expected Other)", false},
        // Of two unusable arguments the later is reported; arguments come before the receiver.
        {"vnt.probe.setPair(null, 5)", not_an_object, false},
        {"vnt.probe.setPair(5, vnt.other)", another_probe, false},
        {"Reflect.apply(vnt.probe.setPeer, vnt.other, [5])", not_an_object, false},
        // Exceptions of the member.
        {"vnt.probe.fail()", "probe check failed", true},
        {"vnt.probe.failUnknown()", "unknown exception", true},
    };
    probe_context c;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.call);
        const int calls = c.probe->r.calls;
        const std::shared_ptr<probe> peer_before = c.probe->r.peer;
        const log_recording log;
        EXPECT_EQ(c.eval(std::string("String(") + test.call + ")").as_string(), "undefined");
        const auto records = log.entries("js_binder");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, severity_level::error);
        const std::string text = log_recording::text(records[0]);
        EXPECT_EQ(text.rfind("Exception: ", 0), 0u) << text;
        EXPECT_NE(text.find(test.message), std::string::npos) << text;
        if (!test.member_runs) {
            EXPECT_NE(text.find("js_binder.hpp:"), std::string::npos) << text;
        }
        EXPECT_EQ(c.probe->r.calls, calls + (test.member_runs ? 1 : 0));
        EXPECT_EQ(c.probe->r.peer, peer_before);
        // The script goes on and the next call works.
        EXPECT_EQ(c.eval("vnt.probe.setInt(41); vnt.probe.getInt() + 1").as_int(), 42);
        EXPECT_TRUE(c.eval("vnt.other.getId() === 7").as_bool());
        c.probe->r.calls = calls + (test.member_runs ? 1 : 0);
    }
}

TEST(binder_failures, a_null_receiver_is_refused_before_the_call) {
    probe_context c;
    const log_recording log;
    const js::value self(c.ctx, nullptr);
    const js::value argument(c.ctx, 5);
    const js::value result = js::bind::call_bound_method(c.ctx, &probe::set_int, &self, &argument, 1);
    EXPECT_EQ(result.type(), js::val_type::undefined);
    const auto records = log.entries("js_binder");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(log_recording::text(records[0]).find("js receiver is null"), std::string::npos);
    EXPECT_EQ(c.probe->r.calls, 0);
}

TEST(binder_failures, null_peer_arrives_as_an_empty_pointer_and_surplus_arguments_are_ignored) {
    probe_context c;
    const log_recording log;
    c.eval("vnt.probe.setPeer(vnt.peer)");
    EXPECT_EQ(c.probe->r.peer, c.peer);
    c.eval("vnt.probe.setPeer(null, vnt.other, {}, 5)");
    EXPECT_EQ(c.probe->r.peer, nullptr);
    c.eval("vnt.probe.setIntText(3)");
    EXPECT_EQ(c.probe->r.i, 3);
    EXPECT_EQ(c.probe->r.text, "undefined");
    EXPECT_TRUE(log.entries("js_binder").empty());
}

} // namespace
} // namespace vnt::binder_test
