// The script-function listener on the probe's "load": one call with the result, then nothing; a
// non-function or a throwing function costs a warning; listeners armed together stay apart; a
// load started inside the notification; nothing once the context has ended.
#include <gtest/gtest.h>

#include "binder_probe.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt::binder_test {
namespace {

using test::log_recording;

// Moves the listener out of the probe, so the test becomes its owner and the next load's listener
// cannot be confused with this one.
std::shared_ptr<interfaces::video_loading_result_listener> take_listener(probe_context& c) {
    auto listener = std::move(c.probe->r.listener);
    EXPECT_NE(listener, nullptr);
    return listener;
}

TEST(binder_listener, a_function_is_called_once_with_the_result) {
    probe_context c;
    c.eval("var seen = []; vnt.probe.load('v.mp4', function(ok) { seen.push(ok, arguments.length); })");
    EXPECT_EQ(c.probe->r.text, "v.mp4");
    auto listener = take_listener(c);
    // load only stores the listener; the function has not run before the notification.
    EXPECT_EQ(c.eval("seen.length").as_int(), 0);
    listener->on_video_loaded(true);
    EXPECT_EQ(c.eval("seen.join()").as_string(), "true,1");
    listener->on_video_loaded(false);
    // The one call pushed two items, the result and its argument count. A second notification
    // leaves the length at 2, so the listener is spent.
    EXPECT_EQ(c.eval("seen.length").as_int(), 2);
}

TEST(binder_listener, non_functions_and_throwing_functions_warn_once) {
    const char* const functions[] = {"5", "undefined", "function() { throw new Error('listener broke'); }"};
    for (const char* function : functions) {
        SCOPED_TRACE(function);
        probe_context c;
        c.eval(std::string("vnt.probe.load('v.mp4', ") + function + ")");
        auto listener = take_listener(c);
        // Recording starts after the load, so only what the two notifications log is counted.
        const log_recording log;
        listener->on_video_loaded(true);
        listener->on_video_loaded(true);
        int warnings = 0;
        for (const auto& entry : log.entries("java script"))
            if (entry.level == severity_level::warning &&
                log_recording::text(entry).rfind("quickjs exception: '", 0) == 0)
                ++warnings;
        // A failed call also uses the listener up: the second notification adds no warning.
        EXPECT_EQ(warnings, 1);
        EXPECT_TRUE(log.entries("js_binder").empty());
    }
}

TEST(binder_listener, listeners_armed_together_call_their_own_functions) {
    probe_context c;
    c.eval("var seen = []; vnt.probe.load('a', function(ok) { seen.push('a' + ok); })");
    auto first = take_listener(c);
    c.eval("vnt.probe.load('b', function(ok) { seen.push('b' + ok); })");
    auto second = take_listener(c);
    // Notified in reverse order, so the expected text shows which function each listener holds.
    second->on_video_loaded(false);
    first->on_video_loaded(true);
    EXPECT_EQ(c.eval("seen.join()").as_string(), "bfalse,atrue");
}

TEST(binder_listener, a_load_started_inside_the_notification_gets_its_own_listener) {
    probe_context c;
    c.eval("var seen = []; vnt.probe.load('a', function(ok) {"
           "  seen.push('a' + ok); vnt.probe.load('b', function(ok) { seen.push('b' + ok); }); })");
    auto first = take_listener(c);
    first->on_video_loaded(true);
    auto second = take_listener(c);
    // The first listener is already spent: were its function run again, it would push another
    // 'atrue' and start a further load.
    first->on_video_loaded(true);
    second->on_video_loaded(false);
    second->on_video_loaded(true);
    EXPECT_EQ(c.eval("seen.join()").as_string(), "atrue,bfalse");
}

TEST(binder_listener, nothing_happens_after_the_context_ended) {
    // Declared outside the block so that it outlives the context it was made in.
    std::shared_ptr<interfaces::video_loading_result_listener> listener;
    {
        probe_context c;
        c.eval("vnt.probe.load('a', function(ok) { vnt.note('called'); })");
        listener = take_listener(c);
    }
    // The noted text is a static that outlives contexts, so it is cleared first; the script
    // function would set it to 'called'.
    note("");
    listener->on_video_loaded(true);
    EXPECT_EQ(noted(), "");
}

} // namespace
} // namespace vnt::binder_test
