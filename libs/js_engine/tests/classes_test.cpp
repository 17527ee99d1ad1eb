// Native classes, functions and accessors: construction with and without `new`, native data and
// finalizers, accessors, and C++ exceptions that reach scripts as catchable Errors.
#include <gtest/gtest.h>

#include <stdexcept>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt::js {
namespace {

using test::log_recording;

// Native data of one script instance. It is allocated by the constructor callback, or by a test
// that passes it to new_object_of_class, and the instance owns it until the finalizer deletes it.
struct point {
    double x = 0;
    double y = 0;
};

// Filled in by the callbacks of point_class. Finalizers can run as late as the teardown of the
// context, so a counts object must be declared before the context and outlive it.
struct counts {
    int constructed = 0;
    int finalized = 0;
    int finalized_without_data = 0;
};

// Builds the description shared by most tests here. The constructor and finalizer keep a reference
// to c, not a copy, so one counts object can serve several registrations.
class_description point_class(counts& c) {
    class_description d;
    d.name = "Point";
    d.constructor = [&c](context& ctx, object& instance, const std::vector<value>& args) {
        ++c.constructed;
        // Missing arguments become 0, so Point(5) would hold {5, 0}; surplus arguments are
        // ignored.
        auto* p = new point{args.size() > 0 ? args[0].as_double() : 0, args.size() > 1 ? args[1].as_double() : 0};
        // From here on the instance owns the point, and the finalizer is what frees it.
        instance.set_opaque(p);
    };
    d.functions.push_back({"sum", [](context& ctx, const object&, object& self, const std::vector<value>&) {
                               auto* p = static_cast<point*>(self.get_opaque());
                               // A receiver without native data, such as the prototype itself,
                               // gives undefined instead of a read through null.
                               return p ? value(ctx, p->x + p->y) : value(ctx);
                           }});
    d.functions.push_back({"scale", [](context& ctx, const object&, object& self, const std::vector<value>& args) {
                               auto* p = static_cast<point*>(self.get_opaque());
                               if (p && !args.empty()) {
                                   p->x *= args[0].as_double();
                                   p->y *= args[0].as_double();
                               }
                               return value(ctx);
                           }});
    d.properties.push_back({"x",
                            [](context& ctx, const object& self, const std::string& name) {
                                EXPECT_EQ(name, "x");
                                auto* p = static_cast<point*>(self.get_opaque());
                                return p ? value(ctx, p->x) : value(ctx);
                            },
                            [](context&, const object& self, const std::string& name, value v) {
                                EXPECT_EQ(name, "x");
                                auto* p = static_cast<point*>(self.get_opaque());
                                // Returning false tells the caller that nothing was stored,
                                // because the receiver has no point to write to.
                                if (!p) return false;
                                p->x = v.as_double();
                                return true;
                            }});
    d.finalizer = [&c](object& instance) {
        // By now the object reports itself as not valid, yet its native pointer can still be read.
        // The finalizer should do no more with the instance than that.
        EXPECT_FALSE(instance.valid());
        auto* p = static_cast<point*>(instance.get_opaque());
        // Counted apart so that tests can tell an instance that lost or never received its data;
        // deleting the null pointer below has no effect.
        if (!p) ++c.finalized_without_data;
        delete p;
        ++c.finalized;
    };
    return d;
}

TEST(js_classes, constructor_with_and_without_new) {
    // Declared outside the block so that the counts can be read after the context has been
    // destroyed.
    counts c;
    {
        context ctx;
        class_t cls(ctx, point_class(c));
        // The class object is the prototype; its export is what scripts see under the class name,
        // here the constructor.
        ctx.global_object().set_property("Point", cls.object().get_export().to_value());
        EXPECT_EQ(ctx.eval("var a = new Point(1, 2); a.sum()").as_int(), 3);
        EXPECT_EQ(ctx.eval("var b = Point(3, 4); b.sum()").as_int(), 7);
        EXPECT_TRUE(ctx.eval("Object.getPrototypeOf(a) === Point.prototype && "
                             "Object.getPrototypeOf(b) === Point.prototype && a instanceof Point && "
                             "b instanceof Point && !({} instanceof Point)")
                        .as_bool());
        // The prototype of a.sum is null, and join turns null into an empty string, hence the
        // trailing comma in the expected text.
        EXPECT_EQ(ctx.eval("[typeof a, typeof Point, typeof a.sum, Object.getPrototypeOf(a.sum)].join()").as_string(),
                  "object,function,function,");
        // Native functions do not inherit from Function.prototype, so call, apply and bind are
        // missing on them. Scripts have to go through Reflect.apply instead.
        EXPECT_EQ(ctx.eval("typeof a.sum.call").as_string(), "undefined");
        EXPECT_EQ(ctx.eval("a.x").as_int(), 1);
        // The setter writes to the native point, and sum reads the same point: 10 + 2 gives 12.
        EXPECT_EQ(ctx.eval("a.x = 10; a.sum()").as_int(), 12);
        EXPECT_EQ(ctx.eval("Object.keys(Point.prototype).includes('x')").as_bool(), true);
        EXPECT_EQ(c.constructed, 2);
        // The instance's data is native: a plain object, an array and a script function have none.
        EXPECT_NE(ctx.eval("a").as_object().get_opaque(), nullptr);
        EXPECT_NE(ctx.eval("a").as_object().type_tag(), nullptr);
        // The constructor and a method are tried as well, since they belong to the class without
        // being instances of it.
        for (const char* code : {"({})", "[]", "(function() {})", "Point", "a.sum"})
            EXPECT_EQ(ctx.eval(code).as_object().get_opaque(), nullptr) << code;
        // The globals a and b still refer to both instances, so neither may have been finalized
        // yet.
        EXPECT_EQ(c.finalized, 0);
    }
    // Every instance is finalized exactly once, at the latest when the context goes.
    EXPECT_EQ(c.finalized, 2);
    EXPECT_EQ(c.finalized_without_data, 0);
}

// With no constructor in the description, the export is a plain object carrying the functions.
// Tools.twice works directly on it, while new Tools() is a TypeError.
TEST(js_classes, class_without_constructor_publishes_its_prototype) {
    context ctx;
    log_recording log;
    class_description d;
    d.name = "Tools";
    d.functions.push_back({"twice", [](context& ctx, const object&, object&, const std::vector<value>& args) {
                               // A call without arguments makes at(0) throw instead of reading
                               // past the end of the vector.
                               return value(ctx, args.at(0).as_double() * 2);
                           }});
    class_t cls(ctx, d);
    ctx.global_object().set_property("Tools", cls.object().get_export().to_value());
    EXPECT_EQ(ctx.eval("Tools.twice(21)").as_int(), 42);
    EXPECT_EQ(ctx.eval("try { new Tools(); 'made' } catch (e) { e.name }").as_string(), "TypeError");
}

TEST(js_classes, instances_of_registered_classes_by_name) {
    counts c;
    {
        context ctx;
        class_t cls(ctx, point_class(c));
        auto* data = new point{5, 6};
        // The class was registered as "Point"; the name with a trailing star finds it as well. The
        // instance takes over data, which the finalizer later deletes.
        class_t made = ctx.new_object_of_class("Point*", data);
        EXPECT_EQ(made.object().get_opaque(), data);
        ctx.global_object().set_property("p", made.object().to_value());
        EXPECT_EQ(ctx.eval("p.sum()").as_int(), 11);
        try {
            // An unknown class name is reported to native callers as a C++ exception, not as an
            // empty object.
            ctx.new_object_of_class("Nothing", nullptr);
            FAIL();
        } catch (const exception& e) {
            EXPECT_NE(std::string(e.what()).find("JSContext has no class"), std::string::npos);
        }
        // Registered again: later instances use the new class, older ones keep working.
        class_description second = point_class(c);
        // Index 0 is sum, the first function pushed by point_class. Replacing it makes the two
        // registrations tell themselves apart by their results.
        second.functions[0].callback = [](context& ctx, const object&, object&, const std::vector<value>&) {
            return value(ctx, "second");
        };
        class_t again(ctx, second);
        ctx.global_object().set_property("q", ctx.new_object_of_class("Point", new point{}).object().to_value());
        // q was made after the second registration and answers "second", while p still runs the
        // first sum: 5 + 6 = 11.
        EXPECT_EQ(ctx.eval("q.sum() + ':' + p.sum()").as_string(), "second:11");
        // The tag belongs to a registration, not to a class name, so two classes both named Point
        // have different tags.
        EXPECT_NE(ctx.eval("q").as_object().type_tag(), ctx.eval("p").as_object().type_tag());
        EXPECT_EQ(cls.object().type_tag(), nullptr); // the prototype is no instance
    }
    // p and q came from different registrations, but both finalizers count into the same c.
    EXPECT_EQ(c.finalized, 2);
}

TEST(js_classes, finalizer_runs_once_per_instance_outside_script) {
    counts c;
    {
        context ctx;
        class_t cls(ctx, point_class(c));
        ctx.global_object().set_property("Point", cls.object().get_export().to_value());
        // Makes 51 instances: 50 that nothing refers to after their loop step, and kept, which the
        // global holds.
        ctx.eval("for (let i = 0; i < 50; i++) new Point(i, i); var kept = new Point(1, 1);");
        ctx.collect_garbage();
        ctx.eval("0");
        // Collection is not prompt: some may stay until teardown, but none twice, and the kept one lives.
        EXPECT_LE(c.finalized, 50);
        EXPECT_EQ(ctx.eval("kept.sum()").as_int(), 2);
    }
    // The teardown finalizes whatever collection left over, so the total is exact here: 50 + 1.
    EXPECT_EQ(c.finalized, 51);
    EXPECT_EQ(c.finalized_without_data, 0);
}

TEST(js_classes, callback_exceptions_become_catchable_errors) {
    context ctx;
    log_recording log;
    object global = ctx.global_object();
    global.add_function({"throwsRuntime", [](context&, const object&, object&, const std::vector<value>&) -> value {
                             throw std::runtime_error("native failure");
                         }});
    // The thrown int has no message to pass on, so the script gets an Error with a fixed text
    // instead.
    global.add_function(
        {"throwsInt", [](context&, const object&, object&, const std::vector<value>&) -> value { throw 7; }});
    EXPECT_EQ(ctx.eval("try { throwsRuntime(); } catch (e) { (e instanceof Error) + ':' + e.message }").as_string(),
              "true:native failure");
    EXPECT_EQ(ctx.eval("try { throwsInt(); } catch (e) { (e instanceof Error) + ':' + e.message }").as_string(),
              "true:unknown exception in a native callback");
    // Errors that the script catches itself are not logged.
    EXPECT_EQ(log.entries("java script").size(), 0u);
    // Uncaught, the entry reports it once.
    EXPECT_EQ(ctx.eval("throwsRuntime()").type(), val_type::null);
    // Asks for an entry made of the bare message and expects none. The loop below therefore
    // compares only the start of each entry.
    EXPECT_EQ(log.count("java script", "native failure", severity_level::warning), 0); // the stack follows the text
    int warned = 0;
    for (const auto& e : log.entries("java script"))
        if (log_recording::text(e).rfind("quickjs exception: 'Error: native failure'", 0) == 0) ++warned;
    EXPECT_EQ(warned, 1);
}

TEST(js_classes, accessor_and_setter_checks) {
    counts c;
    context ctx;
    log_recording log;
    class_t cls(ctx, point_class(c));
    ctx.global_object().set_property("Point", cls.object().get_export().to_value());
    // The setter has no apply of its own, so Reflect.apply calls it, with an empty argument list.
    // Without a value to store it must throw an Error, not read a missing argument. If it did have
    // apply, the script would return 'has apply' and the check below would fail.
    const std::string setter_call =
        ctx.eval("var set = Object.getOwnPropertyDescriptor(Point.prototype, 'x').set;"
                 "try { set.apply ? 'has apply' : Reflect.apply(set, new Point(1, 1), []); } catch (e) { e.message }")
            .as_string();
    EXPECT_NE(setter_call.find("set_property_cb has no callback data"), std::string::npos) << setter_call;
    // A constructor callback that throws leaves a catchable Error.
    class_description failing;
    failing.name = "Failing";
    failing.constructor = [](context&, object&, const std::vector<value>&) { throw std::invalid_argument("bad args"); };
    class_t f(ctx, failing);
    ctx.global_object().set_property("Failing", f.object().get_export().to_value());
    EXPECT_EQ(ctx.eval("try { new Failing(); } catch (e) { e.message }").as_string().find("bad args") !=
                  std::string::npos,
              true);
}

TEST(js_classes, functions_on_plain_objects_see_this_and_arguments) {
    context ctx;
    object target(ctx);
    // Returns the argument count, each argument as text after a comma, and the receiver's tag. For
    // (1, 'two', [3]) that is "3", then ",1", ",two", ",3" and "!".
    target.add_function({"describe", [](context& ctx, const object& fn, object& self, const std::vector<value>& args) {
                             std::string out = std::to_string(args.size());
                             for (const auto& a : args) out += "," + a.as_string();
                             out += self.get_property("tag").as_string();
                             return value(ctx, out);
                         }});
    target.set_property("tag", value(ctx, "!"));
    ctx.global_object().set_property("t", target.to_value());
    EXPECT_EQ(ctx.eval("t.describe(1, 'two', [3])").as_string(), "3,1,two,3!");
    // Arguments kept past the call are protected once copied.
    value kept(ctx);
    target.add_function({"keep", [&kept](context& ctx, const object&, object&, const std::vector<value>& args) {
                             kept = args.at(0);
                             return value(ctx);
                         }});
    ctx.eval("t.keep({ label: 'kept' + 'object' });");
    // Makes 20000 short-lived objects before the explicit collection, so an unprotected object
    // would have a real chance of being reclaimed before the label is read.
    ctx.eval("var garbage = []; for (let i = 0; i < 20000; i++) garbage.push({i}); garbage = null;");
    ctx.collect_garbage();
    EXPECT_EQ(kept.as_object().get_property("label").as_string(), "keptobject");
}

// The context owns the callbacks, and these callbacks own a value of that same context. Teardown
// has to release them without leaving the instance unfinalized or using the value too late.
TEST(js_classes, callbacks_may_own_script_values_until_the_context_goes) {
    counts c;
    {
        context ctx;
        const value kept = ctx.eval("({ label: 'owned' + 'value' })");
        ctx.global_object().add_function(
            {"label", [kept](context& ctx, const object&, object&, const std::vector<value>&) {
                 return value(kept).as_object().get_property("label");
             }});
        class_description d = point_class(c);
        // Covers a function belonging to a class, while label above covers one added to a plain
        // object; both capture their own copy of kept.
        d.functions.push_back(
            {"owned", [kept](context& ctx, const object&, object&, const std::vector<value>&) { return kept; }});
        class_t cls(ctx, d);
        ctx.global_object().set_property("Point", cls.object().get_export().to_value());
        ctx.eval("var p = new Point(1, 2);");
        ctx.collect_garbage();
        EXPECT_EQ(ctx.eval("label() + p.owned().label").as_string(), "ownedvalueownedvalue");
    }
    // The single instance p was still reachable, so its finalizer ran during teardown.
    EXPECT_EQ(c.finalized, 1);
}

} // namespace
} // namespace vnt::js
