// Value records and registrars on the probe API: constructors (defaults, surplus arguments,
// record arguments copied), property accessors (conversions, copies, refusals that reach scripts
// as Errors, foreign receivers), what the module publishes, and the shares of engine objects that
// script objects hold until they are collected.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "binder_probe.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt::binder_test {
namespace {

using test::log_recording;

// The last expression of the script is read back as text, so numbers and booleans can be compared
// through one expected string.
std::string text_of(probe_context& c, const std::string& script) { return c.eval(script).as_string(); }

TEST(binder_records, constructors_and_properties) {
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"var v = new vnt.ProbeVec(); [v.x, v.y, v.z].join()", "NaN,NaN,NaN"},
        {"var v = new vnt.ProbeVec(1, 2, 3, 4); [v.x, v.y, v.z].join()", "1,2,3"},
        {"var v = vnt.ProbeVec(1, 2); [v.x, v.y, v.z].join()", "1,2,NaN"},
        {"var v = new vnt.ProbeVec(1, 2, 3); v.y", "2"},
        {"v.y = '4'; v.y", "4"},
        {"v.z = true; v.z", "1"},
        {"v.x = 0.1; v.x === Math.fround(0.1)", "true"},
        {"v instanceof vnt.ProbeVec", "true"},
        {"Object.keys(vnt.ProbeVec.prototype).filter(k => k.length == 1).join()", "x,y,z"},
        {"var i = new vnt.ProbeInfo(vnt.ProbeMode.ON, v, 1); [i.mode, i.offset.x, i.flag, i.count].join()",
         "1,0.10000000149011612,true,0"},
        {"i.count = 3.7; i.count", "3"},
        {"i.count = -1; i.count", "-1"},
        {"i.mode = 999; i.mode", "999"},
        // Records are copies: the constructor's argument, each read, each write.
        {"v.x = 5; i.offset.x", "0.10000000149011612"},
        {"i.offset === i.offset", "false"},
        {"i.offset.x = 1; i.offset.x", "0.10000000149011612"},
        {"var o = i.offset; o.x = 2; i.offset = o; o.x = 3; i.offset.x", "2"},
        // A refused value reaches the script as an Error and changes nothing.
        {"try { i.offset = 5; 'stored' } catch (e) { (e instanceof Error) + ' ' + i.offset.x }", "true 2"},
        {"try { i.offset = null; 'stored' } catch (e) { 'refused ' + i.offset.x }", "refused 2"},
        {"try { i.offset = vnt.probe; 'stored' } catch (e) { 'refused ' + i.offset.x }", "refused 2"},
        {"try { new vnt.ProbeInfo(); 'made' } catch (e) { e.message.indexOf('js value is not an object') >= 0 }",
         "true"},
        {"try { new vnt.ProbeInfo(0, 5); 'made' } catch (e) { 'refused' }", "refused"},
        // Accessors on objects holding no record of their class.
        {"String(vnt.ProbeVec.prototype.x)", "undefined"},
        {"vnt.ProbeVec.prototype.x = 4; String(vnt.ProbeVec.prototype.x)", "undefined"},
        {"var get = Object.getOwnPropertyDescriptor(vnt.ProbeVec.prototype, 'x').get; String(Reflect.apply(get, "
         "vnt.probe, []))",
         "undefined"},
        {"String(Reflect.apply(get, new vnt.ProbeInfo(0, v, true, 1), []))", "undefined"},
        {"var set = Object.getOwnPropertyDescriptor(vnt.ProbeVec.prototype, 'x').set; Reflect.apply(set, i, [8]); "
         "i.count",
         "-1"},
    };
    probe_context c;
    const log_recording log;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.script);
        EXPECT_EQ(text_of(c, test.script), test.expected);
    }
    // Refused values and foreign receivers show up in the script as Errors or undefined, and the
    // binder must write nothing to its log for them.
    EXPECT_TRUE(log.entries("js_binder").empty());
}

// Checks the copy in each direction. The change to v.x after setVec leaves the native 1, the
// native change of y to 20 leaves the script's 2, and writing 7 into one getVec result does not
// show in the next.
TEST(binder_records, records_cross_bound_calls_as_copies) {
    probe_context c;
    c.eval("var v = new vnt.ProbeVec(1, 2, 3); vnt.probe.setVec(v); v.x = 10");
    EXPECT_EQ(c.probe->r.vec.x, 1.f);
    EXPECT_EQ(c.probe->r.vec.z, 3.f);
    c.probe->r.vec.y = 20.f;
    EXPECT_EQ(text_of(c, "v.y"), "2");
    EXPECT_EQ(text_of(c, "var r = vnt.probe.getVec(); r.y = 7; vnt.probe.getVec().y"), "20");
}

// As above, the rows share one context. The version row adds three calls, made through the class,
// through an object and detached from any receiver, so each must return 43 to reach 129.
TEST(binder_records, the_module_publishes_classes_enums_and_functions) {
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"typeof vnt.Probe", "object"},
        {"vnt.Probe.export === vnt.Probe", "true"},
        {"vnt.probe.export === vnt.Probe", "true"},
        {"try { vnt.Probe(); 'called' } catch (e) { 'not callable' }", "not callable"},
        {"typeof vnt.ProbeVec", "function"},
        {"vnt.ProbeVec.prototype.export === vnt.ProbeVec", "true"},
        {"Object.keys(vnt.Probe).slice(0, 4).join()", "create,version,setInt,setFloat"},
        {"JSON.stringify(vnt.ProbeMode)", "{\"OFF\":0,\"ON\":1,\"AUTO\":2}"},
        {"vnt.ProbeMode.ON = 5; vnt.ProbeMode.ON", "5"},
        {"vnt.note('noted'); typeof vnt.note", "function"},
        // Statics need no receiver.
        {"vnt.Probe.version() + vnt.probe.version() + (0, vnt.Probe.version)()", "129"},
        {"vnt.Probe.create('made').getText()", "made"},
        {"var create = vnt.Probe.create; create('loose').getText()", "loose"},
        {"vnt.other.create === undefined", "true"},
        {"vnt.Probe.create('a') === vnt.Probe.create('a')", "false"},
    };
    probe_context c;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.script);
        EXPECT_EQ(text_of(c, test.script), test.expected);
    }
    // Reads what the vnt.note row handed to native code, so it has to follow the loop.
    EXPECT_EQ(noted(), "noted");
    EXPECT_STREQ(js::bind::js_traits<std::shared_ptr<probe>>::class_name.load(), "Probe");
}

TEST(binder_records, a_class_registered_again_takes_its_objects_along) {
    probe_context c;
    // Made before the second registration, this object checks that existing objects keep their
    // methods when the class is replaced.
    c.eval("var old = vnt.Probe.create('old')");
    // Registers the whole API on the same module again. Afterwards scripts must be able to make
    // objects and records of the new classes, and native methods must still accept those records.
    register_probe_api(c.module);
    EXPECT_EQ(text_of(c, "vnt.Probe.create('new').getText()"), "new");
    EXPECT_EQ(text_of(c, "var made = new vnt.ProbeVec(1, 2, 3); vnt.probe.setVec(made); made.z"), "3");
    EXPECT_EQ(c.probe->r.vec.z, 3.f);
    EXPECT_EQ(text_of(c, "old.getText()"), "old");
}

// The symbol is looked up among the loaded libraries at run time, so the test links whether or not
// the engine exports it. Without it, the counts that depend on a finished collection are skipped.
bool synchronous_collection() { return dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging") != nullptr; }

TEST(binder_records, script_objects_release_their_shares) {
    auto held = std::make_shared<probe_impl>();
    {
        probe_context c;
        c.probe->r.peer = held;
        EXPECT_EQ(held.use_count(), 2);
        // The loop runs inside a function, so no global refers to its 50 objects once it returns.
        // Only kept stays reachable, and the result of getPeers is dropped at once.
        c.eval("(function() { for (var i = 0; i < 50; ++i) vnt.probe.getPeer().getText(); })();"
               "var kept = vnt.probe.getPeer(); vnt.probe.getPeers();");
        if (synchronous_collection()) {
            // Collected objects gave their shares back (the stack scan may keep a few alive).
            c.ctx.collect_garbage();
            EXPECT_LT(held.use_count(), 10);
            EXPECT_GE(held.use_count(), 3); // the test, the probe, `kept`
        }
        // Takes away the probe's share. What may remain is the test's own and those of script
        // objects not yet collected, so only a lower bound can be checked here.
        c.probe->r.peer.reset();
        EXPECT_GE(held.use_count(), 1);
    }
    // With the context gone, kept has been finalized too, and the test is the single owner left.
    EXPECT_EQ(held.use_count(), 1);
}

} // namespace
} // namespace vnt::binder_test
