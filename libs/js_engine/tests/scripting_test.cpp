// The event listener's registry rules, the ruler and heart-rate monitor, and the script log.
#include <gtest/gtest.h>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/js_engine/scripting/event_listener.hpp"
#include "vnt/js_engine/scripting/ruler.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::scripting {
namespace {

using js::value;
using test::log_recording;

// A context whose scripts reach the registry through global "on", "once" and "off", and whose
// handlers A, B and C append their letter to `calls`.
struct listener_fixture {
    // Each callback captures this to reach listener, so the fixture must stay at one address while
    // its context can run scripts.
    listener_fixture() {
        for (const char* name : {"on", "once", "off"}) {
            const std::string verb = name;
            ctx.global_object().add_function(
                {verb, [this, verb](js::context& c, const js::object&, js::object&, const std::vector<value>& args) {
                     // Missing arguments become an empty event name and a default value of the
                     // context, so short script calls still reach the registry.
                     const std::string event = args.size() > 0 ? args[0].as_string() : "";
                     const value fn = args.size() > 1 ? args[1] : value(c);
                     if (verb == "on")
                         listener.on(event, fn);
                     else if (verb == "once")
                         listener.once(event, fn);
                     else
                         listener.off(event, fn);
                     return value(c);
                 }});
        }
        ctx.eval("var calls = ''; function A() { calls += 'A'; } function B() { calls += 'B'; }"
                 "function C() { calls += 'C'; }");
    }
    value fn(const char* name) { return ctx.eval(name); }
    // Clears calls before emitting, so the returned text holds only the handlers of this raise, in
    // the order they ran.
    std::string raise(const std::string& event = "onUpdate") {
        ctx.eval("calls = ''");
        listener.emit(event, {});
        return ctx.eval("calls").as_string();
    }

    // Declared before listener, which is built from it; members are destroyed in reverse, so the
    // context outlives the registry.
    js::context ctx;
    event_listener listener{ctx};
};

TEST(event_listener, unknown_names_are_refused) {
    listener_fixture f;
    log_recording log;
    // The recorder already exists here, so it can capture both refusals; "onUpdat" shows that a
    // mere prefix of an accepted name is not enough.
    f.listener.on("onHandGesture", f.fn("A"));
    f.listener.once("onUpdat", f.fn("A"));
    EXPECT_EQ(log.count("event_listener", "Unknown event: onHandGesture", severity_level::error), 1);
    EXPECT_EQ(log.count("event_listener", "Unknown event: onUpdat", severity_level::error), 1);
    EXPECT_EQ(f.raise("onHandGesture"), "");
    EXPECT_EQ(event_listener::accepted_events.size(), 20u);
    EXPECT_EQ(event_listener::accepted_events.front(), "onFRXUpdate");
    EXPECT_EQ(event_listener::accepted_events.back(), "onFinish");
}

TEST(event_listener, registration_table) {
    struct row {
        const char* script; // registrations, run once
        const char* first;  // calls of the first raise
        const char* second; // calls of the second raise
    };
    // Mixing on and once for one function depends on order: on then once gives two calls, "AA",
    // and then none, while once then on gives a single "A" and then none. Changes made during a
    // raise differ too: a removed later handler is skipped at once, but an added one waits for the
    // next raise, hence "B" and then "BC".
    const row rows[] = {
        {"once('onUpdate', A)", "A", ""},
        {"once('onUpdate', A); on('onUpdate', B)", "AB", "B"},
        {"on('onUpdate', A); on('onUpdate', A)", "AA", "AA"},
        {"on('onUpdate', A); on('onUpdate', A); off('onUpdate', A)", "", ""},
        {"on('onUpdate', A); once('onUpdate', A)", "AA", ""},
        {"once('onUpdate', A); on('onUpdate', A)", "A", ""},
        {"on('onUpdate', A); off('onUpdate', B); off('onStart', A); off('nonsense', A)", "A", "A"},
        {"on('onUpdate', function() { throw new Error('bad'); }); on('onUpdate', B)", "B", "B"},
        {"on('onUpdate', function() { off('onUpdate', B); calls += 'X'; }); on('onUpdate', B)", "X", "X"},
        {"on('onUpdate', function() { if (!globalThis.added) { added = true; on('onUpdate', C); } }); on('onUpdate', "
         "B)",
         "B", "BC"},
        {"on('onUpdate', 42); on('onUpdate', B)", "B", "B"},
        // A once-handler that registers itself again runs once a raise.
        {"function R() { calls += 'R'; once('onUpdate', R); } once('onUpdate', R)", "R", "R"},
        {"function S() { calls += 'S'; off('onUpdate', S); once('onUpdate', S); } once('onUpdate', S)", "S", "S"},
    };
    for (const auto& r : rows) {
        // A fresh context for each row keeps registrations and script globals such as added from
        // leaking into the next.
        listener_fixture f;
        log_recording log;
        f.ctx.eval(r.script);
        EXPECT_EQ(f.raise(), r.first) << r.script;
        EXPECT_EQ(f.raise(), r.second) << r.script;
        // Even the rows with a throwing handler, a non-function or an unknown name in off must log
        // nothing at warning level or above under this category.
        for (const auto& e : log.entries("event_listener")) EXPECT_LT(e.level, severity_level::warning) << r.script;
    }
}

TEST(event_listener, handlers_get_the_arguments_and_raises_without_handlers_do_nothing) {
    listener_fixture f;
    // Nothing is registered yet, so this raise only has to return without failing.
    f.listener.emit("onUpdate", {value(f.ctx, 1)});
    f.ctx.eval("on('onTouchesBegan', function(touches, extra) { calls = touches.length + ':' + typeof extra; })");
    // The outer list holds the handler's arguments: its one entry is an array of two, so
    // touches.length is 2 and extra stays undefined.
    f.listener.emit("onTouchesBegan", {value(f.ctx, std::vector<value>{value(f.ctx, 1), value(f.ctx, 2)})});
    EXPECT_EQ(f.ctx.eval("calls").as_string(), "2:undefined");
}

TEST(ruler_and_monitor, keep_the_last_measurement) {
    ruler r;
    heart_rate_monitor m;
    EXPECT_EQ(r.get_value(), 0.f);
    EXPECT_EQ(m.get_pulse(), 0.f);
    EXPECT_EQ(m.get_detection_progress(), 0);
    frame_data with;
    with.add_new_data<ruler_event>(31.5f);
    // Detection progress comes first and the pulse second, as the checks of 75 and 64 below show.
    with.add_new_data<pulse_event>(pulse_value{75, 64.f});
    r.update(with);
    m.update(with);
    // A frame with neither event must leave the stored readings alone rather than reset them to
    // zero.
    frame_data without;
    r.update(without);
    m.update(without);
    EXPECT_EQ(r.get_value(), 31.5f);
    EXPECT_EQ(m.get_pulse(), 64.f);
    EXPECT_EQ(m.get_detection_progress(), 75);
    // A progress of -1 wraps to 2^32 - 1 when read back as unsigned.
    frame_data negative;
    negative.add_new_data<pulse_event>(pulse_value{-1, 0.f});
    m.update(negative);
    EXPECT_EQ(m.get_detection_progress(), 4294967295); // widened with its sign, read without
}

TEST(ruler_and_monitor, log_writes_one_info_record) {
    log_recording log;
    scripting_log("abc");
    const auto records = log.entries("SceneApi");
    // Stops the test here if the count is wrong, since the next lines index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, severity_level::info);
    EXPECT_EQ(log_recording::text(records[0]), "abc");
}

} // namespace
} // namespace vnt::scripting
