// The effect manager and its effect contexts on real scenes: small effect folders made by the tests
// in temporary directories, read by the configuration reader with the JavaScriptCore script engine,
// drawn on the EGL test context.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vnt/audio_player/audio_manager.hpp"
#include "vnt/audio_player/testing/recording_audio_manager.hpp"
#include "vnt/effect_player/internal/effect/effect_manager.hpp"
#include "vnt/effect_player/internal/effect/scene_effect_context.hpp"
#include "vnt/effect_player/internal/effect/weak_effect.hpp"
#include "vnt/scene/interfaces/segmentation_mask.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/test/exception_text.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/bus_events.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/interfaces/pixel_buffer.hpp"
#include "vnt/utils/engine_limits.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/video_player/video_player.hpp"

namespace vnt {
namespace {

using interfaces::effect_status;
using interfaces::feature_id;
using test::log_recording;

struct error_record {
    std::string domain;
    std::string message;
};

// Keeps the reported errors until a test takes them. The mutex lets on_error and taken run on
// different threads, so a report made while an effect loads in the background cannot race with the
// test reading the list.
class recording_error_listener : public interfaces::error_listener {
public:
    void on_error(const std::string& domain, const std::string& message) override {
        std::lock_guard lock(mutex);
        errors.push_back({domain, message});
    }
    std::vector<error_record> taken() {
        std::lock_guard lock(mutex);
        // Hands the list over and leaves an empty one, so a second call returns just the errors
        // reported since the first. Tests that check for a size of 1 depend on this, and some call
        // taken() merely to discard earlier reports.
        return std::exchange(errors, {});
    }

private:
    std::mutex mutex;
    std::vector<error_record> errors;
};

// Stores the activated URLs in the order they arrive; the empty effect shows up as "". There is no
// lock here, so the notifications must not overlap with a test's reads of urls.
class recording_activation_listener : public interfaces::effect_activated_listener {
public:
    void on_effect_activated(const std::string& url) override { urls.push_back(url); }
    std::vector<std::string> urls;
};

// Records what a script call returned and which thread delivered it. The two vectors grow
// together, so results[i] was delivered on threads[i], and their length is the number of
// deliveries.
class recording_callback : public interfaces::js_callback {
public:
    void on_script_result(const std::string& result) override {
        results.push_back(result);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> results;
    std::vector<std::thread::id> threads;
};

// Gives each test its own resource manager, temporary folders, event bus, audio recorder and
// effect manager. Two accessors are easily confused: current() gives the effect context itself,
// while manager->current() gives the handle a host would hold, which outlives the effect and then
// becomes detached.
class effect_manager_gl_test : public test::gl_test {
protected:
    // Surface, effect and picture are squares of this many pixels, so an RGBA buffer holds 32 * 32
    // * 4 = 4096 bytes.
    static constexpr uint32_t side = 32;

    // The order matters: the base class sets up the GL test context, and GL functions can be
    // loaded only with a context current. The resource manager and its base URLs come next, so
    // they are in place before the effect manager is made.
    void SetUp() override {
        gl_test::SetUp();
        gl::load_functions();
        resources = std::make_unique<resource_manager>();
        resources->add_url_scheme_handler("file");
        // Lets absolute paths resolve as they stand. The flag is read here, so a derived fixture
        // has to change it in its constructor, which runs before SetUp.
        if (root_base) resources->add_base_url("file:///");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown. The
        // manager is then still null, and resetting a null pointer does nothing.
        ASSERT_NE(source, nullptr);
        resources_folder = std::string(source) + "/resources";
        // The resource folder's base URL as the engine's start-up object makes it.
        resources->add_base_url("file:///" + resources_folder);
        // Copies each published feature set into `announced`, in order of arrival. The downcast
        // relies on the registration being for this event type's id alone.
        events.register_callback_for_event(
            [this](const event_manager::event& e) {
                announced.push_back(static_cast<const recognition_features_event&>(*e));
            },
            recognition_features_event::get_id());
        // The manager is given the fixture's own bus, audio, video, gyroscope and mutex. The same
        // mutex is locked by a test that draws while another thread dumps the scene.
        manager = std::make_unique<effect_manager>(events, audio, video, gyro, size{side, side}, render_mutex,
                                                   interfaces::render_backend_type::opengl);
        manager->add_error_listener(errors);
        manager->add_effect_activated_listener(activations);
    }
    // Reverse order of SetUp: the manager goes first, since unloading an effect removes its base
    // URLs from the resource manager and its GL objects need the context that the base class ends
    // last.
    void TearDown() override {
        manager.reset();
        resources.reset();
        gl_test::TearDown();
    }

    // An effect folder "<name>" holding config.json (and the files given).
    std::string make_effect(const std::string& name, const std::string& config,
                            const std::vector<std::pair<std::string, std::string>>& files = {}) {
        folders.write(name + "/config.json", config);
        for (const auto& [file, text] : files) folders.write(name + "/" + file, text);
        return (folders / name).string();
    }
    // An effect whose script writes down what reaches it. The global `log` collects entries from
    // note, echo and the two listeners, and note returns the whole log joined by commas, so a
    // result shows the order of the calls as well as the last one. The variable `a` exists for the
    // parameter quoting test.
    std::string scripted_effect(const std::string& name) {
        return make_effect(
            name, R"({"scene": "s", "script": {"type": "scene", "entry_point": "main.js"}})",
            {{"main.js", "var log = []; var a = 'variable';"
                         "function note(x) { log.push(x); return log.join(); }"
                         "function echo(v) { log.push(typeof v + ':' + v); return v; }"
                         "vnt.eventListener.on('onTouchesBegan', function(ts) { log.push('touch ' + ts[0].x); });"
                         "vnt.eventListener.on('onDoubleTapGesture', function(x, y) { log.push('tap ' + x); });"}});
    }
    void show_surface() { manager->surface_created(size{side, side}); }
    // update until the loading effect has been decided (the loading thread is waited for).
    void settle() {
        // The first update starts the reading of an effect queued by load_async; the second waits
        // for that reading and then either activates the effect or drops it with an error. A
        // single update(false) would leave the outcome to the speed of the loading thread.
        manager->update(false);
        manager->update(true);
    }
    // The context of the effect being shown, or null after the surface was destroyed. The handles
    // returned by load and load_async are different objects, so compare contexts, or a handle's
    // target(), when identity matters.
    std::shared_ptr<effect_context> current() { return manager->current_effect_context(); }
    // How many times the folder's base URL was added to the resource manager.
    static int base_url_adds(const log_recording& log, const std::string& folder) {
        int adds = 0;
        for (const auto& entry : log.entries("resource_manager"))
            if (log_recording::text(entry) == "added base url: file://" + folder) ++adds;
        return adds;
    }

    // How many records of the tag begin with `prefix`.
    static int texts_starting(const log_recording& log, const std::string& tag, const std::string& prefix) {
        // rfind with position 0 can match only at the start of the text, so this tests for a
        // prefix without searching the rest of the record.
        int found = 0;
        for (const auto& entry : log.entries(tag))
            if (log_recording::text(entry).rfind(prefix, 0) == 0) ++found;
        return found;
    }

    bool root_base = true; // whether the root base URL "file:///" is listed
    std::string resources_folder;
    std::unique_ptr<resource_manager> resources;
    test::temp_dir folders;
    event_manager events;
    // Shared with the recording audio manager that `audio` takes over, so the calls stay readable
    // here after that object has been moved away. It has to be declared before `audio`, whose
    // initialiser uses it.
    std::shared_ptr<test::audio_recording> audio_calls = std::make_shared<test::audio_recording>();
    audio_manager audio{std::make_unique<test::recording_audio_manager>(audio_calls)};
    video_player video;
    gyroscope gyro;
    // Recursive, so a test can hold it around update and draw while the manager, which refers to
    // the same mutex, is still able to lock it on that thread.
    std::recursive_mutex render_mutex;
    std::vector<recognition_features_event> announced;
    std::shared_ptr<recording_error_listener> errors = std::make_shared<recording_error_listener>();
    std::shared_ptr<recording_activation_listener> activations = std::make_shared<recording_activation_listener>();
    // Declared last and so destroyed first, because it was constructed with the bus, audio, video,
    // gyroscope and mutex above. A new member the manager refers to belongs above this line.
    std::unique_ptr<effect_manager> manager;
};

TEST_F(effect_manager_gl_test, idle_loads_the_empty_effect_at_the_first_update_once_a_surface_exists) {
    // Asking for the current effect when there is none gives a handle and not a null pointer. Its
    // status is failed, the same as for a handle whose effect has been unloaded.
    EXPECT_EQ(manager->current()->status(), effect_status::failed) << "no effect: a detached handle";
    try {
        manager->update(false);
        // FAIL records the failure and returns from the test without throwing, so the catch below
        // sees only what update throws.
        FAIL() << "no surface yet";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("Surface size invalid!"), std::string::npos) << e.what();
    }
    show_surface();
    // One update that does not wait is enough: the empty effect is already loaded and activated
    // when it returns. Its URL is "", which is how the other tests recognise it.
    manager->update(false);
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->url(), "");
    EXPECT_EQ(current()->status(), effect_status::loaded);
    EXPECT_EQ(activations->urls, std::vector<std::string>{""});
    EXPECT_TRUE(errors->taken().empty());
}

TEST_F(effect_manager_gl_test, an_unresolvable_url_reports_one_error_and_shows_the_empty_effect) {
    show_surface();
    // The folder is not created, so the failure is decided within load itself. The returned handle
    // then refers to the empty effect shown in its place, which is why it reports loaded and an
    // empty URL.
    const auto handle = manager->load((folders / "missing").string());
    const auto reported = errors->taken();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].domain, "effect_manager");
    EXPECT_EQ(reported[0].message.rfind("Effect loading error. ", 0), 0u) << reported[0].message;
    EXPECT_EQ(handle->url(), "");
    EXPECT_EQ(handle->status(), effect_status::loaded);
}

TEST_F(effect_manager_gl_test, a_broken_config_is_reported_and_the_empty_or_previous_effect_shows) {
    show_surface();
    // The text ends where the value of "scene" should begin, so the JSON parser must fail. The
    // folder exists, which separates this case from a URL that cannot be resolved.
    const std::string broken = make_effect("broken", "{ \"scene\": ");
    const std::string good = make_effect("good", R"({"scene": "good"})");

    // Synchronously: reported, and the empty effect in its place.
    manager->load(broken);
    auto reported = errors->taken();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].domain, "effect_manager");
    EXPECT_EQ(reported[0].message.rfind("Failed to load " + broken + "/: ", 0), 0u) << reported[0].message;
    EXPECT_EQ(current()->url(), "");

    // Asynchronously: reported when the update drops it; the previous effect stays, with its files.
    manager->load(good);
    ASSERT_EQ(current()->url(), good + "/");
    // load_async alone, before an update has run, already takes the shown effect's base URL off
    // the list, so that a file name found in both folders is read from the loading effect's. When
    // the load fails the URL must come back, or the effect still on screen could no longer find
    // its files.
    const auto handle = manager->load_async(broken);
    EXPECT_FALSE(resources->has_base_url("file://" + good)) << "the loading effect's files come first";
    settle();
    reported = errors->taken();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].message.rfind("Failed to load " + broken + "/: ", 0), 0u) << reported[0].message;
    EXPECT_EQ(current()->url(), good + "/");
    EXPECT_TRUE(resources->has_base_url("file://" + good));
    // The handle stays bound to the effect that was dropped. It does not move over to the effect
    // that is still being shown.
    EXPECT_EQ(handle->status(), effect_status::failed);
}

TEST_F(effect_manager_gl_test, load_async_of_the_loading_folder_returns_the_loading_effect) {
    show_surface();
    manager->update(false); // the empty effect is shown
    const std::string folder = make_effect("fx", R"({"scene": "fx"})");
    log_recording log;
    // A new load returns a weak_effect handle. Asking again for a folder that is already loading
    // returns the loading context itself, so the cast to weak_effect gives null and the context
    // equals the first handle's target.
    const auto first = manager->load_async(folder);
    ASSERT_NE(std::dynamic_pointer_cast<weak_effect>(first), nullptr) << "a new load gives a handle";
    // Before its reading starts (no update has run init yet), with and without the trailing "/".
    for (const std::string& url : {folder, folder + "/"}) {
        const auto again = manager->load_async(url);
        EXPECT_EQ(std::dynamic_pointer_cast<weak_effect>(again), nullptr) << url;
        EXPECT_EQ(std::dynamic_pointer_cast<weak_effect>(first)->target(), again) << url;
    }
    // After the reading has started: init ran, the loading thread reads it.
    manager->update(false);
    // The same request once the loading thread has begun reading. It must still join the running
    // load, because a second reader would add the folder's base URL twice.
    const auto after_start = manager->load_async(folder);
    EXPECT_EQ(std::dynamic_pointer_cast<weak_effect>(first)->target(), after_start);
    manager->update(true);
    EXPECT_EQ(current()->url(), folder + "/");
    EXPECT_EQ(base_url_adds(log, folder), 1) << "read once";
    // Two requests in the loop and one after the start make three joined requests. The first
    // load_async began the load and is not counted.
    EXPECT_EQ(texts_starting(log, "effect_manager", "Effect already loading: " + folder), 3);
}

TEST_F(effect_manager_gl_test, a_sync_load_takes_over_a_loading_effect_and_reads_it_once) {
    show_surface();
    manager->update(false);
    const std::string folder = make_effect("fx", R"({"scene": "fx"})");
    // The load is taken over in two states: still queued, and already being read by the loading
    // thread. The log recording is made inside the loop, so the counts below belong to one round.
    for (const bool init_ran : {false, true}) {
        SCOPED_TRACE(init_ran);
        log_recording log;
        const auto loading = manager->load_async(folder);
        if (init_ran) manager->update(false);
        // The trailing "/" must not make this a different folder. Both handles have to end up with
        // the same target, which shows that the synchronous load finished the running one and did
        // not start its own.
        const auto loaded = manager->load(folder + "/");
        EXPECT_EQ(std::dynamic_pointer_cast<weak_effect>(loading)->target(),
                  std::dynamic_pointer_cast<weak_effect>(loaded)->target());
        EXPECT_EQ(loaded->status(), effect_status::loaded);
        EXPECT_EQ(current()->url(), folder + "/");
        // An update that waits for loading work: had the takeover left the asynchronous load
        // queued, it would run here and add the base URL a second time.
        manager->update(true);
        EXPECT_EQ(base_url_adds(log, folder), 1);
        EXPECT_EQ(texts_starting(log, "effect_manager", "Effect already loading, sync until done: " + folder), 1);
        // Returns to the empty effect, so the next round has to load the folder again.
        manager->unload(loaded);
    }
    EXPECT_TRUE(errors->taken().empty());
}

TEST_F(effect_manager_gl_test, a_dropped_loading_effect_is_released) {
    show_surface();
    manager->update(false);
    const std::string a = make_effect("a", R"({"scene": "a"})");
    const std::string b = make_effect("b", R"({"scene": "b"})");
    // Replaces a loading effect before and after its reading has started. In the second case the
    // effect may already have listed its folder, so dropping it also has to undo that.
    for (const bool init_ran : {false, true}) {
        SCOPED_TRACE(init_ran);
        const auto dropped = manager->load_async(a);
        if (init_ran) manager->update(false);
        const auto replacing = manager->load_async(b);
        manager->update(false);
        manager->update(true);
        // The context behind the handle is gone while the handle itself lives on and answers as
        // detached. Only the later request is shown.
        EXPECT_EQ(dropped->status(), effect_status::failed) << "detached";
        EXPECT_EQ(dropped->url(), "");
        EXPECT_EQ(current()->url(), b + "/");
        EXPECT_FALSE(resources->has_base_url("file://" + a));
        manager->unload(replacing);
    }
}

TEST_F(effect_manager_gl_test, load_and_unload_cycles_leave_the_base_urls_as_they_were) {
    show_surface();
    const std::string folder = make_effect("fx", R"({"scene": "fx"})");
    // One count held by the test: a leaked count would keep the folder listed after it lets go.
    resources->add_base_url("file://" + folder);
    // Base URLs are counted. Six loads and six unloads should leave the test's one count. If each
    // synchronous load leaked one, the count would be 4 here and 3 after the removal below, so the
    // folder would still be listed.
    for (int round = 0; round < 3; ++round) {
        manager->unload(manager->load(folder));
        const auto handle = manager->load_async(folder + "/");
        settle();
        EXPECT_EQ(current()->url(), folder + "/");
        manager->unload(handle);
        EXPECT_EQ(current()->url(), "");
    }
    resources->remove_base_url("file://" + folder);
    EXPECT_FALSE(resources->has_base_url("file://" + folder));
    EXPECT_TRUE(resources->has_base_url("file:///")) << "the empty effect adds and removes no base URL";
    // SetUp added the root once, so one removal must take it off the list. A count left behind by
    // one of the empty effects shown between the loads would keep it there.
    resources->remove_base_url("file:///");
    EXPECT_FALSE(resources->has_base_url("file:///"));
    // Put back so that TearDown meets the list as SetUp left it.
    resources->add_base_url("file:///");
}

TEST_F(effect_manager_gl_test, eval_js_runs_in_queue_order_with_each_callback_once_on_the_drawing_thread) {
    show_surface();
    manager->load(scripted_effect("scripted"));
    const auto handle = manager->current();
    auto first = std::make_shared<recording_callback>();
    auto second = std::make_shared<recording_callback>();
    // The calls come from another thread, as a host may make them, and the thread is joined before
    // an update runs. Their order in the queue is therefore fixed and the results below can be
    // compared exactly.
    std::thread([&] {
        handle->eval_js("note(1)", first);
        handle->eval_js("note(2)", second);
        handle->eval_js("note(3)", nullptr);
    }).join();
    EXPECT_TRUE(first->results.empty()) << "queued until the next update";
    manager->update(false);
    // Updating twice shows that the queue is emptied as it runs: a call left in it would run again
    // and give its callback a second result.
    current()->update();
    current()->update();
    // note returns the log as it was after its own call, so "1" and then "1,2" prove the order.
    // The third call has no callback, and the joined log below is what shows that it ran.
    EXPECT_EQ(first->results, std::vector<std::string>{"1"});
    EXPECT_EQ(second->results, std::vector<std::string>{"1,2"});
    EXPECT_EQ(first->threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(handle->eval_js_sync("log.join()"), "1,2,3");
}

TEST_F(effect_manager_gl_test, eval_js_without_a_script_engine_gives_empty_text_and_an_error) {
    show_surface();
    // The empty effect has no script. The callback must still be answered, with empty text, or a
    // host waiting for its result would wait for ever.
    manager->load("");
    auto callback = std::make_shared<recording_callback>();
    log_recording log;
    manager->current()->eval_js("1 + 1", callback);
    current()->update();
    EXPECT_EQ(callback->results, std::vector<std::string>{""});
    EXPECT_EQ(log.count("scene_effect_context",
                        "Could not execute JS script. JS engine is not created, possibly effect was not loaded "
                        "yet. Script: `1 + 1`",
                        severity_level::error),
              1);
}

TEST_F(effect_manager_gl_test, call_js_method_quotes_an_unquoted_parameter) {
    show_surface();
    manager->load(scripted_effect("scripted"));
    struct quoting_case {
        std::string params;
        std::string noted; // what echo received, "" when the call is not valid script
    };
    // Quoted text passes as it is. A bare a becomes the string "a"; evaluated as a variable it
    // would log string:variable. A bare 0.5 is also quoted, so echo sees a string and not a
    // number. A lone opening quote is left alone, which makes the call a syntax error, and echo is
    // not reached.
    const quoting_case cases[] = {
        {"'a'", "string:a"}, {"\"a\"", "string:a"}, {"a", "string:a"}, // not the script variable a
        {"'a", ""},          {"0.5", "string:0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // Clears the log for each case. eval_js_sync runs at once, whereas call_js_method waits
        // for the update two lines below.
        current()->eval_js_sync("log = []");
        current()->call_js_method("echo", c.params);
        current()->update();
        EXPECT_EQ(current()->eval_js_sync("log.join()"), c.noted);
    }
}

TEST_F(effect_manager_gl_test, the_recognizer_features_are_announced_when_they_change) {
    show_surface();
    manager->load(make_effect("trackers", R"({"scene": "t", "assets": {"faces": {"f": {"index": 0}}},
        "entities": {"a": {"components": {"face_tracker": {"face": "f"}}},
                     "b": {"components": {"face_tracker": {"face": "f"}}}, "c": {}},
        "hierarchy": {"root": ["a", "c"], "c": ["b"]}})"));
    ASSERT_FALSE(announced.empty());
    // Entities a and b both use the face `f`, yet max_faces is 2: the trackers are counted and not
    // the distinct faces. b sits below c in the hierarchy, so nested entities count too.
    EXPECT_EQ(announced.back().features, std::set<feature_id>{feature_id::FRX});
    EXPECT_EQ(announced.back().max_faces, std::optional<unsigned int>(2));

    announced.clear();
    manager->load(make_effect("masks", R"({"scene": "m", "assets": {"images": {
        "strands": {"type": "segmentation_mask", "recognizer_feature_name": "hair_strand", "active": true},
        "body": {"type": "segmentation_mask", "recognizer_feature_name": "body", "active": true},
        "off": {"type": "segmentation_mask", "recognizer_feature_name": "skin", "active": false}}}})"));
    // One load publishes one set. The inactive skin mask is left out of it, and with no face
    // tracker in the scene max_faces has no value, which is not the same as 0.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].features, (std::set<feature_id>{feature_id::HAIR_STRAND, feature_id::BODY}));
    // Pins the numeric values of the two features, so that inserting a feature before them in the
    // enumeration fails here.
    EXPECT_EQ(static_cast<int>(feature_id::HAIR_STRAND), 18);
    EXPECT_EQ(static_cast<int>(feature_id::BODY), 22);
    EXPECT_FALSE(announced[0].max_faces.has_value());

    current()->update();
    current()->update();
    EXPECT_EQ(announced.size(), 1u) << "an unchanged set publishes nothing";

    auto strands = current()->scene()->get_asset_manager()->find_image("strands");
    ASSERT_NE(strands, nullptr);
    // Switching the mask off publishes nothing by itself. The next update compares the set with
    // the last one announced and publishes the difference, here body alone.
    strands->as_segmentation_mask()->set_active(false);
    current()->update();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].features, std::set<feature_id>{feature_id::BODY});
}

TEST_F(effect_manager_gl_test, a_handle_is_detached_once_its_effect_is_unloaded) {
    show_surface();
    // Taken before an effect exists. Such a handle does not start to follow the effect loaded
    // afterwards.
    const auto before = manager->current();
    const auto handle = manager->load(scripted_effect("scripted"));
    EXPECT_EQ(before->status(), effect_status::failed) << "current() without an effect stays detached";
    auto callback = std::make_shared<recording_callback>();
    manager->unload(handle);
    EXPECT_EQ(handle->status(), effect_status::failed);
    // Each query on a detached handle gives an empty answer and does not throw. The empty dump
    // here differs from the "null" that a handle to the live empty effect returns.
    EXPECT_EQ(handle->url(), "");
    EXPECT_EQ(handle->scene(), nullptr);
    EXPECT_EQ(handle->dump_json(), "");
    handle->eval_js("note(1)", callback);
    handle->call_js_method("echo", "a");
    // Updates the empty effect that took over. Had the detached handle passed its call on to the
    // current effect, the callback would have received empty text, since that effect has no script
    // engine; no result at all shows that the call was dropped.
    current()->update();
    EXPECT_TRUE(callback->results.empty());
}

TEST_F(effect_manager_gl_test, reload_config_reads_the_current_folder_again_with_the_given_text) {
    show_surface();
    EXPECT_THROW(manager->reload_config("{}"), std::logic_error) << "no current effect";
    const std::string folder = make_effect("fx", R"({"scene": "fx"})");
    manager->load(folder);
    announced.clear();
    // This effect has no "version", and the reload is not taken in place: the result carries a
    // handle to a new load of the same folder, which still has to be settled.
    const auto result = manager->reload_config(R"({"scene": "fx", // a comment is allowed
        "assets": {"faces": {"f": {"index": 0}}}, "entities": {"a": {"components": {"face_tracker": {"face": "f"}}}},
        "hierarchy": {"root": ["a"]}})");
    EXPECT_FALSE(result->hot_reload());
    ASSERT_NE(std::dynamic_pointer_cast<weak_effect>(result->effect()), nullptr);
    settle();
    EXPECT_EQ(result->effect()->status(), effect_status::loaded);
    EXPECT_EQ(current()->url(), folder + "/");
    ASSERT_FALSE(announced.empty());
    // The folder's own config.json has no face tracker, so a max_faces of 1 can come only from the
    // text passed in.
    EXPECT_EQ(announced.back().max_faces, std::optional<unsigned int>(1)) << "the text took config.json's place";
    EXPECT_TRUE(errors->taken().empty());
}

// A version-2 effect: two indexed face masks and a prefab with a script object, a prefab with
// settings and no script, and config.js, which runs after the prefab statements.
std::string version2_config(int plain_x, int mask_colour) {
    // The colour goes to the first mask's "@c" and the x to the second mask's plain setting:
    // version2_config(5, 1) gives faces[0] "@c": 1 and faces[1] "@c": 2, "x": 5. Changing x can be
    // taken by the running effect, while changing an "@" key calls for a new load.
    return R"({"version": "2.0", "scene": "v2", "beauty": {"level": 1}, "plain": {"a": 1},
        "faces": [{"face_mask": {"@c": )" +
           std::to_string(mask_colour) + R"(}}, {"face_mask": {"@c": 2, "x": )" + std::to_string(plain_x) + "}}]}";
}

// apply_order puts beauty (0) ahead of the masks (1). The scripts share one global `order` array,
// which whichever runs first creates, and each exports a constructor under the capitalised form of
// its prefab's name, as face_mask exports FaceMask. `plain` has no script, so its settings have no
// object to go to.
const std::vector<std::pair<std::string, std::string>> version2_files = {
    {"vnt_prefabs/face_mask/config.json", R"({"apply_order": 1, "script": "vnt_prefabs/face_mask/mask.js", "@c": 0})"},
    {"vnt_prefabs/face_mask/mask.js", "var order = globalThis.order = globalThis.order || [];"
                                      "exports.FaceMask = function(i) { this.index = i; order.push('mask' + i); };"
                                      "exports.FaceMask.prototype.setPrefabSettings = function(s) { this.settings = s; "
                                      "order.push('set' + this.index); };"},
    {"vnt_prefabs/beauty/config.json", R"({"apply_order": 0, "script": "beauty.js"})"},
    {"beauty.js",
     "exports.Beauty = function() { globalThis.order = globalThis.order || []; order.push('beauty'); };"
     "exports.Beauty.prototype.setPrefabSettings = function(s) { this.level = s.level; order.push('setb'); };"},
    {"vnt_prefabs/plain/config.json", R"({"apply_order": 0})"},
    {"config.js", "order.push('config'); var configRan = true;"},
};

TEST_F(effect_manager_gl_test, a_version2_effect_builds_its_prefab_objects_and_reloads_plain_settings_in_place) {
    show_surface();
    // Keeps warnings and more severe records, for the check on `plain` below.
    log_recording log(severity_level::warning);
    const std::string folder = make_effect("v2", version2_config(5, 1), version2_files);
    manager->load(folder);
    const auto handle = manager->current();
    ASSERT_EQ(handle->status(), effect_status::loaded) << current()->load_error();
    // All objects are constructed before the first setting is passed, so a setPrefabSettings may
    // count on the other prefabs' objects existing. config.js comes last and can change what the
    // settings have set.
    EXPECT_EQ(handle->eval_js_sync("order.join()"), "beauty,mask0,mask1,setb,set0,set1,config")
        << "construction in load order, settings in key order, then config.js";
    // The second entry of "faces" becomes the global vnt_face_mask1, numbered from 0. The "@c"
    // value also reaches the script object, beside the plain x.
    EXPECT_EQ(handle->eval_js_sync("vnt_face_mask1.settings.x + ':' + vnt_face_mask1.settings['@c']"), "5:2");
    EXPECT_EQ(handle->eval_js_sync("String(configRan)"), "true") << "the settings of `plain` made no failing statement";
    EXPECT_EQ(log.count("scene_json_deserializer_2", "prefab `plain` has settings but no script object",
                        severity_level::warning),
              1);
    const auto scene = handle->scene();
    ASSERT_NE(scene, nullptr);

    // The "@c" values stay as loaded and x alone changes, so both rounds are taken in place. The
    // handle from before the reloads keeps working, and the scene pointer must stay the same.
    for (int x : {6, 7}) {
        const auto result = manager->reload_config(version2_config(x, 1));
        EXPECT_TRUE(result->hot_reload());
        current()->update(); // the settings reach the scripts on the drawing thread
        EXPECT_EQ(handle->eval_js_sync("vnt_face_mask1.settings.x"), std::to_string(x));
        EXPECT_EQ(handle->scene(), scene) << "the same scene";
    }
    // x is 7 as after the last round, and the first mask's "@c" goes from 1 to 3, so the "@" key
    // is the one difference that can force the new load.
    const auto reloaded = manager->reload_config(version2_config(7, 3));
    EXPECT_FALSE(reloaded->hot_reload()) << "an @ setting loads anew";
    settle();
    EXPECT_EQ(reloaded->effect()->status(), effect_status::loaded);
    EXPECT_NE(current()->scene(), scene);
    EXPECT_TRUE(errors->taken().empty());
}

// A second reload while an "@" reload loads: the same folder again, with the newest text, even when
// that text is the running effect's own (which the running effect could take in place).
TEST_F(effect_manager_gl_test, a_reload_while_a_reload_loads_reads_the_same_folder_with_the_newest_text) {
    show_surface();
    const std::string folder = make_effect("v2", version2_config(5, 1), version2_files);
    // The folder's text has "@c" 1 and the first reload 3. A second text of 4 differs from both. A
    // text of 1 equals the running effect's, so a comparison with the running effect alone would
    // wrongly take it in place while the older text with 3 was still loading.
    for (const int second : {4, 1}) {
        manager->load(folder);
        ASSERT_EQ(current()->status(), effect_status::loaded) << current()->load_error();
        EXPECT_FALSE(manager->reload_config(version2_config(5, 3))->hot_reload());
        const auto result = manager->reload_config(version2_config(5, second));
        EXPECT_FALSE(result->hot_reload()) << second;
        settle();
        EXPECT_EQ(result->effect()->status(), effect_status::loaded) << second;
        ASSERT_EQ(current()->url(), folder + "/") << second;
        // Reads the value back from the script object: seeing 3 would mean that the first reload
        // had won over the newer text.
        EXPECT_EQ(manager->current()->eval_js_sync("String(vnt_face_mask0.settings['@c'])"), std::to_string(second));
        EXPECT_TRUE(errors->taken().empty());
    }
}

// A hot reload's text runs on the drawing thread: one over max_hot_reload_mb is read on the loading
// thread instead, as a new load of the folder with that text (its settings arrive all the same).
TEST_F(effect_manager_gl_test, a_reload_text_over_the_hot_reload_limit_loads_anew) {
    // The limit is set before the effect loads and put back to its default at the end, because
    // engine_limits::set changes it for the engine and not for this fixture's manager.
    engine_limits small;
    small.max_hot_reload_bytes = 1024;
    engine_limits::set(small);
    show_surface();
    const std::string folder = make_effect("v2", version2_config(5, 1), version2_files);
    manager->load(folder);
    ASSERT_EQ(current()->status(), effect_status::loaded) << current()->load_error();
    const auto scene = current()->scene();
    // A plain setting of 2,000 characters, then of one.
    const auto with_plain = [](int x, std::size_t length) {
        std::string text = version2_config(x, 1);
        // Must match the text made by version2_config character for character. If it were not
        // found, find would return npos and replace would throw std::out_of_range.
        const std::string plain = R"("plain": {"a": 1})";
        return text.replace(text.find(plain), plain.size(), R"("plain": {"a": ")" + std::string(length, 'p') + "\"}");
    };
    // The 2,000 characters put the text over the 1,024 bytes allowed. Nothing but plain settings
    // changed, so without the limit this reload would be taken in place. x moves from 5 to 6 to
    // show that the new text arrived.
    const auto result = manager->reload_config(with_plain(6, 2000));
    EXPECT_FALSE(result->hot_reload());
    settle();
    EXPECT_EQ(result->effect()->status(), effect_status::loaded);
    EXPECT_NE(current()->scene(), scene) << "loaded anew";
    EXPECT_EQ(manager->current()->eval_js_sync("String(vnt_face_mask1.settings.x)"), "6");
    EXPECT_TRUE(manager->reload_config(with_plain(7, 1))->hot_reload()) << "a short text still in place";
    EXPECT_TRUE(errors->taken().empty());
    engine_limits::set({});
}

TEST_F(effect_manager_gl_test, a_version2_effect_of_version_and_scene_alone_draws_the_camera_as_the_empty_effect_does) {
    show_surface();
    // The array deleter is needed because this shared_ptr is declared for a single unsigned char,
    // and its default would call delete on memory made with new[].
    std::shared_ptr<unsigned char> picture(new unsigned char[side * side * 4], std::default_delete<unsigned char[]>());
    for (uint32_t i = 0; i < side * side; ++i) {
        const unsigned char colour[] = {200, 100, 30, 255};
        std::copy(colour, colour + 4, picture.get() + i * 4);
    }
    frame_data frame;
    frame.add_new_data<full_image_t>(
        full_image_t(bpc8_image_t(picture, interfaces::pixel_format::rgba,
                                  image_format(side, side, camera_orientation::deg_0, false, 0, std::nullopt))));
    // Loads a folder and returns one frame of it as RGBA bytes. Both calls draw the same picture,
    // at increasing times, so the buffers can be compared byte for byte.
    const auto drawn = [&](const std::string& folder, uint64_t time) {
        manager->load(folder);
        EXPECT_EQ(current()->status(), effect_status::loaded) << current()->load_error();
        manager->update(false);
        std::vector<unsigned char> pixels(side * side * 4);
        EXPECT_EQ(current()->draw_to_buffer(frame, side, side, pixels.data(), time), interfaces::pixel_format::rgba);
        return pixels;
    };
    const auto empty = drawn("", 1);
    const auto version2 = drawn(make_effect("v2", R"({"version": "2.0", "scene": "only"})"), 2);
    EXPECT_EQ(version2, empty);
    // Red byte of the middle pixel: (16 * 32 + 16) * 4 = 2112. The camera's red is 200, and the
    // bound of 150 leaves room for colour conversion while ruling out a black frame, which would
    // also make the two buffers equal.
    const std::size_t centre = (side / 2 * side + side / 2) * 4;
    EXPECT_GT(int(version2[centre]), 150) << "the camera picture shows";
    EXPECT_TRUE(errors->taken().empty());
}

// The text of the std::runtime_error that f throws, without its "At <file>:<line>. " prefix.
template <typename F>
std::string error_text(F&& f) {
    // "At x.cpp:12. Text" becomes "Text". The search is for a full stop followed by a space, so
    // the one in the file name does not end the prefix. Text without the prefix is returned whole.
    const std::string text = test::quiet_exception_text<std::runtime_error>(std::forward<F>(f));
    const auto at = text.rfind("At ", 0) == 0 ? text.find(". ") : std::string::npos;
    return at == std::string::npos ? text : text.substr(at + 2);
}

// A coloured camera picture of the test's size.
frame_data camera_frame(uint32_t side) {
    std::shared_ptr<unsigned char> picture(new unsigned char[side * side * 4], std::default_delete<unsigned char[]>());
    for (uint32_t i = 0; i < side * side; ++i) {
        // Blue counts up from pixel to pixel and starts again after 256 pixels, that is every 8
        // rows at a side of 32. A shifted or mirrored picture therefore gives different bytes,
        // which a single colour would hide.
        const unsigned char colour[] = {200, 100, uint8_t(i % 256), 255};
        std::copy(colour, colour + 4, picture.get() + i * 4);
    }
    frame_data frame;
    frame.add_new_data<full_image_t>(
        full_image_t(bpc8_image_t(picture, interfaces::pixel_format::rgba,
                                  image_format(side, side, camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

// A script-less effect: the camera composition through a colour attachment blitted to the screen.
const std::string written_effect = R"({"scene": "w",
    "assets": {"attachments": {"c": {"type": "color"}},
               "images": {"camera": {"type": "procedural_texture", "algorithm": "camera_composer"}}},
    "layers": {"l": {}}, "entities": {"e": {"layer": "l"}}, "hierarchy": {"root": ["e"]},
    "render_targets": {"rt": ["c"]}, "render_list": {"main": [{"layer": "l", "render_target": "rt"}]}})";

TEST_F(effect_manager_gl_test, dump_fs_writes_a_folder_that_draws_the_same_frame) {
    show_surface();
    frame_data frame = camera_frame(side);
    const auto drawn = [&](const std::string& folder, uint64_t time) {
        manager->load(folder);
        EXPECT_EQ(current()->status(), effect_status::loaded) << current()->load_error();
        manager->update(false);
        std::vector<unsigned char> pixels(side * side * 4);
        current()->draw_to_buffer(frame, side, side, pixels.data(), time);
        return pixels;
    };
    // lib/a.js is named nowhere in the configuration. It is there to show that dump_fs copies the
    // effect's other files and does not stop at config.json.
    const std::string folder = make_effect("w", written_effect, {{"lib/a.js", "exports.a = 1;"}});
    const auto original = drawn(folder, 1);
    EXPECT_GT(int(*std::max_element(original.begin(), original.end())), 100) << "the camera picture shows";
    // Taken before dump_fs runs, so the written config.json can be compared with the scene as it
    // was.
    const std::string document = manager->current()->dump_json();
    const std::string target = (folders / "out").string();
    manager->current()->dump_fs(target);
    EXPECT_EQ(test::read_file(folders / "out/config.json"), document);
    EXPECT_EQ(test::read_file(folders / "out/lib/a.js"), "exports.a = 1;");
    // Loads the written folder as an effect of its own. Equal pixels show that nothing visible was
    // lost, and the equal dump below shows that writing and reading again reaches the same
    // document.
    EXPECT_EQ(drawn(target, 2), original);
    EXPECT_EQ(manager->current()->dump_json(), document) << "the written effect is the same scene";
    EXPECT_TRUE(errors->taken().empty());
}

TEST_F(effect_manager_gl_test, dump_rewrites_a_script_less_effect_in_place_and_refuses_to_drop_a_script) {
    show_surface();
    const std::string folder = make_effect("w", written_effect);
    manager->load(folder);
    // Without a script in its config.json the effect loses nothing when its own file is
    // overwritten by the dump.
    manager->current()->dump();
    EXPECT_EQ(test::read_file(folders / "w/config.json"), manager->current()->dump_json());

    manager->load(resources_folder + "/effects/Makeup");
    ASSERT_EQ(current()->status(), effect_status::loaded) << current()->load_error();
    // This effect lies in the source tree and has a script, which a dump of the scene would not
    // contain. dump has to throw before it opens the file for writing, so the contents are
    // compared before and after.
    const std::string before = test::read_file(resources_folder + "/effects/Makeup/config.json");
    const std::string message = error_text([&] { manager->current()->dump(); });
    EXPECT_EQ(message,
              "dump would drop `script` from the effect's own config.json: write the scene into another folder with "
              "dump_fs");
    EXPECT_EQ(test::read_file(resources_folder + "/effects/Makeup/config.json"), before);

    // The empty effect is loaded and has a live handle, but no folder. dump_json answers "null",
    // while both writing calls throw, and dump_fs must do so before it creates the target folder.
    manager->load("");
    EXPECT_EQ(manager->current()->dump_json(), "null") << "no folder on disk";
    EXPECT_EQ(error_text([&] { manager->current()->dump_fs((folders / "x").string()); }),
              "The effect has no folder on disk to write from: ``");
    EXPECT_FALSE(std::filesystem::exists(folders / "x"));
    EXPECT_EQ(error_text([&] { manager->current()->dump(); }), "The effect has no folder on disk to write from: ``");
}

TEST_F(effect_manager_gl_test, dump_json_from_a_host_thread_while_frames_are_drawn) {
    show_surface();
    manager->load(make_effect("w", written_effect));
    const auto handle = manager->current();
    // Drawing does not alter the document, so this one dump serves as the expected text for every
    // dump made on the other thread.
    const std::string expected = handle->dump_json();
    frame_data frame = camera_frame(side);
    std::atomic<bool> done{false};
    // Until the join below, nothing may leave this function early: destroying a std::thread that
    // is still joinable ends the process.
    std::thread host([&] {
        while (!done) EXPECT_EQ(handle->dump_json(), expected);
    });
    std::vector<unsigned char> pixels(side * side * 4);
    for (uint64_t time = 1; time <= 20; ++time) {
        // Held for one frame at a time and released between frames, as a player would do, so that
        // the other thread gets turns between the 20 draws.
        std::lock_guard lock(render_mutex);
        manager->update(false);
        current()->draw_to_buffer(frame, side, side, pixels.data(), time);
    }
    done = true;
    host.join();
}

TEST_F(effect_manager_gl_test, a_destroyed_surface_drops_the_effects_and_the_next_update_shows_the_empty_one) {
    show_surface();
    manager->load(make_effect("fx", R"({"scene": "fx"})"));
    // The effects go, but the surface size is remembered. The update that follows therefore does
    // not throw the way it does before a first surface exists, and it activates the empty effect
    // at the remembered size.
    manager->surface_destroyed();
    EXPECT_EQ(current(), nullptr);
    manager->update(false);
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->url(), "");
    EXPECT_EQ(manager->surface_size().width, int32_t(side)) << "activated with the last surface size";
}

TEST_F(effect_manager_gl_test, sizes_and_volume) {
    show_surface();
    manager->load("");
    EXPECT_EQ(manager->effect_volume(), 1.f);
    manager->set_effect_volume(0.25f);
    // 0.25 is exact in binary, so comparing for equality is sound as long as the volume is stored
    // as a float.
    EXPECT_EQ(manager->effect_volume(), 0.25f);
    {
        log_recording log;
        // The inner scope ends this recording before the next one starts. Asking for the size
        // already set must not resize anything, as the missing log record shows.
        manager->set_effect_size(int32_t(side), int32_t(side));
        EXPECT_EQ(texts_starting(log, "scene_effect_context", "fx resized"), 0) << "the same size changes nothing";
    }
    log_recording log;
    manager->set_effect_size(16, 8);
    EXPECT_EQ(texts_starting(log, "scene_effect_context", "fx resized (32x32) -> (16x8)"), 1);
    EXPECT_EQ(manager->effect_size().width, 16);
    EXPECT_EQ(manager->effect_size().height, 8);
}

TEST_F(effect_manager_gl_test, an_effect_draws_only_once_activated) {
    show_surface();
    // create_effect returns the context itself and not a weak handle, so the cast succeeds. The
    // caller then has to take the steps that load does in one: make it current, deserialize,
    // activate.
    const auto made = manager->create_effect("");
    auto context = std::dynamic_pointer_cast<effect_context>(made);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->status(), effect_status::created) << "initialised, not read";
    frame_data frame;
    // Filled with 7 so that an untouched buffer can be told from one drawn black.
    std::vector<unsigned char> pixels(side * side * 4, 7);
    {
        log_recording log;
        context->draw(frame, side, side);
        EXPECT_EQ(log.count("scene_effect_context", "No surface to draw on", severity_level::error), 1);
        EXPECT_EQ(context->draw_to_buffer(frame, side, side, pixels.data(), 1000), interfaces::pixel_buffer::no_pixels);
        EXPECT_EQ(pixels[0], 7) << "nothing written";
    }
    // The manager must be given something it can draw, and a handle merely points at a context.
    EXPECT_THROW(manager->set_current_effect(manager->current()), std::invalid_argument) << "a handle is no context";
    manager->set_current_effect(made);
    EXPECT_EQ(current(), context);
    context->deserialize("", "");
    // An effect is now current, so this update has no reason to load the empty one. It does not
    // activate the context either, which stays the caller's task.
    manager->update(false);
    EXPECT_EQ(current(), context) << "set_current_effect does not activate: nothing to do for update";
    // From here on the same draw_to_buffer call that returned no_pixels reports rgba.
    context->activate(int32_t(side), int32_t(side), int32_t(side), int32_t(side));
    EXPECT_EQ(context->draw_to_buffer(frame, side, side, pixels.data(), 1000), interfaces::pixel_format::rgba);
}

TEST_F(effect_manager_gl_test, without_an_external_surface_no_effect_is_made) {
    // A second manager on the fixture's bus and audio. With this backend type surface_created
    // leaves it without a surface, so the ways of making an effect fail differently: load_async
    // gives a detached handle, create_effect gives null, and load throws because there is not even
    // an empty effect to fall back on.
    effect_manager external(events, audio, video, gyro, size{side, side}, render_mutex,
                            interfaces::render_backend_type::external_surface);
    external.surface_created(size{side, side});
    log_recording log;
    const auto handle = external.load_async(make_effect("fx", R"({"scene": "fx"})"));
    EXPECT_EQ(handle->status(), effect_status::failed) << "a detached handle";
    EXPECT_EQ(external.create_effect("x"), nullptr);
    EXPECT_EQ(texts_starting(log, "effect_manager", "No surface, failed to load effect: "), 1);
    EXPECT_EQ(texts_starting(log, "effect_manager", "No surface, failed to create effect: x"), 1);
    try {
        external.load("");
        FAIL() << "not even the empty effect can be made";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("Critical Error: failed to load empty effect."), std::string::npos);
    }
}

TEST_F(effect_manager_gl_test, a_recording_notes_looped_tracks_and_the_sounds_started_during_it) {
    show_surface();
    manager->load(make_effect("sounds", R"({"scene": "s", "assets": {"media": {
        "loop": {"type": "audio", "file_name": "loop.ogg", "play": true, "looped": true},
        "once": {"type": "audio", "file_name": "once.ogg", "play": false}}}})",
                              {{"loop.ogg", "x"}, {"once.ogg", "x"}}));
    // The looping track starts with the effect ("play": true) and the other waits for play(). The
    // files hold a single letter, which is enough because the recording audio manager stands in
    // for real playback.
    const auto context = current();
    const auto assets = context->scene()->get_asset_manager();
    const auto play = [&](const std::string& name) { assets->find_audio_track(name)->as_media()->play(); };
    play("once"); // before the recording: not noted
    context->update();
    // Returns the volumes set since the last call and clears the whole call record, so each use
    // covers one phase. The bare call below discards what loading and the first play caused.
    const auto volumes = [&] {
        std::vector<float> set;
        for (const auto& call : audio_calls->of("set_volume")) set.push_back(call.volume);
        audio_calls->calls.clear();
        return set;
    };
    volumes();

    // The recording begins with sound muted: volumes set from here on are 0, and ending it sets
    // the effect volume, 1, again.
    context->on_video_record_start(true, false);
    for (const float volume : volumes()) EXPECT_EQ(volume, 0.f) << "muted while recording";
    play("once");
    context->update();
    context->on_video_record_end();
    const auto restored = volumes();
    ASSERT_FALSE(restored.empty());
    for (const float volume : restored) EXPECT_EQ(volume, 1.f) << "the effect volume again";
    play("once");
    context->update();

    const auto noted = context->get_recorded_sound_events();
    // Two of the four sounds: the loop, noted although it was already playing when the recording
    // began, and the one play of "once" made during it. Its plays before the start and after the
    // end are left out.
    ASSERT_EQ(noted.size(), 2u);
    EXPECT_EQ(noted[0].sound, "loop.ogg");
    EXPECT_TRUE(noted[0].loop);
    EXPECT_EQ(noted[1].sound, "once.ogg");
    EXPECT_FALSE(noted[1].loop);
    EXPECT_GE(noted[1].offset_ms, 0);
}

TEST_F(effect_manager_gl_test, touches_and_gestures_on_the_bus_reach_the_current_effect_at_its_update) {
    show_surface();
    manager->load(scripted_effect("scripted"));
    // Events may be put on the bus by any thread. They stay queued, as the empty log shows, until
    // the current effect's update passes them to the script in the order they were added.
    std::thread([&] {
        events.add_event(std::make_shared<touch_event>(touch_event::touch_map{{1, {3.f, 4.f, 1}}},
                                                       touch_event::event_type::touches_began));
        events.add_event(
            std::make_shared<gesture_event>(std::pair<float, float>{5.f, 6.f}, gesture_event::event_type::double_tap));
    }).join();
    EXPECT_EQ(current()->eval_js_sync("log.join()"), "") << "queued";
    current()->update();
    // The listeners log the x values alone: 3 from the touch and 5 from the double tap.
    EXPECT_EQ(current()->eval_js_sync("log.join()"), "touch 3,tap 5");
}

TEST_F(effect_manager_gl_test, work_queued_on_a_loading_effect_runs_at_its_activation) {
    show_surface();
    manager->update(false);
    const auto handle = manager->load_async(scripted_effect("scripted"));
    auto callback = std::make_shared<recording_callback>();
    // Queued before the script has been read. The call must wait with its own effect and must not
    // run on the empty effect that is being shown.
    handle->eval_js("note('early')", callback);
    manager->update(false);
    current()->update(); // the effect still shown is another one
    EXPECT_TRUE(callback->results.empty());
    // Waits for the load and activates the effect. The callback has its result without a further
    // current()->update(), so the queue is run as part of the activation, after the script has
    // defined note.
    manager->update(true);
    EXPECT_EQ(current()->url(), handle->url());
    EXPECT_EQ(callback->results, std::vector<std::string>{"early"}) << "the script loaded before the queue ran";
}

// Without the root base URL "file:///": effect folders named relative to the resource folder, as
// Glimmerly names "effects/Makeup", or absolutely, are found through the folders the manager resolves
// them to.
class effect_folders_gl_test : public effect_manager_gl_test {
protected:
    // Set in the constructor because SetUp reads the flag. An initialiser in this class would
    // declare a second member and leave the base's value as it was.
    effect_folders_gl_test() { root_base = false; }
};

TEST_F(effect_folders_gl_test, relative_and_absolute_folders_load_activate_and_draw_without_the_root_base) {
    show_surface();
    const std::string makeup = resources_folder + "/effects/Makeup/";
    const std::string absolute = make_effect("fx", R"({"scene": "fx"})");
    struct folder_case {
        std::string url;
        std::string folder; // the context's folder
        bool async;
    };
    // The relative name resolves through the resource folder's base URL, the absolute one by
    // itself. Each form is loaded both ways, and url() must give the full folder with a trailing
    // "/" whichever way it was written.
    const std::vector<folder_case> cases = {{"effects/Makeup", makeup, false},
                                            {"effects/Makeup", makeup, true},
                                            {absolute, absolute + "/", false},
                                            {absolute + "/", absolute + "/", true}};
    uint64_t time = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + (c.async ? " (async)" : " (sync)"));
        std::shared_ptr<interfaces::effect> handle;
        if (c.async) {
            handle = manager->load_async(c.url);
            settle();
        } else {
            handle = manager->load(c.url);
        }
        ASSERT_NE(current(), nullptr);
        EXPECT_EQ(current()->url(), c.folder) << current()->load_error();
        EXPECT_EQ(current()->status(), effect_status::loaded) << current()->load_error();
        ASSERT_FALSE(activations->urls.empty());
        EXPECT_EQ(activations->urls.back(), c.folder);
        for (const auto& error : errors->taken()) ADD_FAILURE() << error.message;

        frame_data frame;
        std::vector<unsigned char> pixels(side * side * 4);
        manager->update(false);
        EXPECT_EQ(current()->draw_to_buffer(frame, side, side, pixels.data(), ++time), interfaces::pixel_format::rgba);

        manager->unload(handle);
        EXPECT_EQ(current()->url(), "");
        // Checked after each unload, so a base URL left behind is reported for the case that
        // caused it.
        EXPECT_FALSE(resources->has_base_url("file://" + c.folder)) << "the effect's base URL is removed";
    }
    EXPECT_FALSE(resources->has_base_url("file:///")) << "no root base URL is added on the way";
    // An effect inside the resource folder must not take that folder's own URL away when it is
    // unloaded.
    EXPECT_TRUE(resources->has_base_url("file:///" + resources_folder));
}

} // namespace
} // namespace vnt

namespace vnt {
namespace {

// Hostile shaders: an effect's full-screen pass reading the camera composer (whose shader the
// engine rewrites to read the camera planes itself) with long runs of white space, and shaders
// over the size limit.
class hostile_shader_gl_test : public effect_manager_gl_test {
protected:
    // 256 KiB, or 262,144 bytes. The white space paddings below stay under it, so those tests meet
    // the shader rewriting and not the size check.
    static constexpr std::size_t shader_limit = std::size_t{256} << 10;

    // The limits are set before the base class makes the manager and go back to their defaults
    // after it is gone, so the effects of one test live under one set of limits.
    void SetUp() override {
        engine_limits small;
        small.max_shader_bytes = shader_limit;
        engine_limits::set(small);
        effect_manager_gl_test::SetUp();
    }
    void TearDown() override {
        effect_manager_gl_test::TearDown();
        engine_limits::set({});
    }
    // One full-screen triangle drawn with a shader that inverts the camera: a red of 200 comes out
    // as 255 - 200 = 55. The padding goes right after the sampler's declaration in pass.frag, a
    // line the engine has to find when it rewrites the camera access.
    std::string camera_pass(const std::string& name, const std::string& padding) {
        return make_effect(
            name, R"({"scene": "s", "assets": {"attachments": {"frame": {"type": "color"}},
                "images": {"camera": {"type": "procedural_texture", "algorithm": "camera_composer"}},
                "meshes": {"screen": "$builtin$meshes/fs_tri"},
                "materials": {"pass": {"path": "pass", "state": {"blend": "off", "zwrite": false, "ztest": false,
                    "colorwrite": true, "backfaces": true}, "samplers": [{"name": "tex_camera", "image": "camera"}]}}},
                "render_targets": {"main": ["frame"]}, "layers": {"one": {}},
                "entities": {"e": {"components": {"mesh_instance": {"mesh": "screen", "materials": ["pass"]}},
                                   "layer": "one"}},
                "hierarchy": {"root": ["e"]}, "render_list": {"default": [{"layer": "one", "render_target": "main"}]}})",
            {{"pass.vert",
              "layout(location = 0) in vec2 attrib_pos;\nout vec2 v_uv;\n"
              "void main() { v_uv = attrib_pos * 0.5 + 0.5; gl_Position = vec4(attrib_pos, 0.0, 1.0); }\n"},
             {"pass.frag", "precision highp float;\nuniform sampler2D tex_camera;" + padding +
                               "\nin vec2 v_uv;\nlayout(location = 0) out vec4 frag_color;\n"
                               "void main() { frag_color = vec4(1.0 - texture(tex_camera, v_uv).rgb, 1.0); }\n"}});
    }
    std::vector<unsigned char> draw_frame() {
        frame_data frame = camera_frame(side);
        std::vector<unsigned char> pixels(side * side * 4);
        EXPECT_EQ(current()->draw_to_buffer(frame, side, side, pixels.data(), 1), interfaces::pixel_format::rgba);
        return pixels;
    }
};

TEST_F(hostile_shader_gl_test, long_runs_of_white_space_load_and_draw) {
    show_surface();
    // The camera (200, 100, ...) inverted: 55 in red, as the pass without padding draws it.
    const std::string plain = camera_pass("plain", "");
    // The unpadded pass gives the reference frame. Checking it for 55 first means that the later
    // comparisons cannot succeed on two equally wrong frames.
    manager->load(plain);
    ASSERT_EQ(current()->status(), effect_status::loaded) << current()->load_error();
    manager->update(false);
    const auto expected = draw_frame();
    ASSERT_EQ(int(expected[0]), 55);
    const std::pair<const char*, std::string> paddings[] = {{"spaces", std::string(40'000, ' ')},
                                                            {"newlines", std::string(100'000, '\n')},
                                                            {"tabs", std::string(100'000, '\t')}};
    for (const bool async : {false, true})
        for (const auto& [name, padding] : paddings) {
            SCOPED_TRACE(std::string(name) + (async ? " async" : " sync"));
            // The suffix gives the asynchronous round folders of its own, so a load there cannot
            // be answered from the effect the synchronous round made.
            const std::string folder = camera_pass(std::string(name) + (async ? "_async" : ""), padding);
            if (async) {
                manager->load_async(folder);
                settle();
            } else {
                manager->load(folder);
            }
            ASSERT_EQ(current()->status(), effect_status::loaded) << current()->load_error();
            manager->update(false);
            EXPECT_EQ(draw_frame(), expected);
        }
    EXPECT_TRUE(errors->taken().empty());
}

TEST_F(hostile_shader_gl_test, a_shader_over_the_size_limit_is_refused_by_name) {
    show_surface();
    // The padding is a comment, so the shader is valid apart from its size: 2 + 262,144 + 1 bytes
    // of padding alone are over the limit of 262,144.
    const std::string large = camera_pass("large", "//" + std::string(shader_limit, 'x') + "\n");
    manager->load(large);
    const auto taken = errors->taken();
    ASSERT_FALSE(taken.empty());
    const std::string text = taken.front().message;
    // The message has to name the file and the setting, so that whoever wrote the effect knows
    // what to shorten or raise.
    EXPECT_NE(text.find("The shader file " + large + "/pass.frag is too large"), std::string::npos) << text;
    EXPECT_NE(text.find("max_shader_mb"), std::string::npos) << text;
    // The next effect loads and draws.
    manager->load(camera_pass("next", ""));
    ASSERT_EQ(current()->status(), effect_status::loaded) << current()->load_error();
    manager->update(false);
    EXPECT_EQ(int(draw_frame()[0]), 55);
}

// Hostile scripts: the limits of "vantor.config" set small, so the frames of a test stay short.
class script_limits_gl_test : public effect_manager_gl_test {
protected:
    // Long enough that a busy machine's late wake-ups stay inside the bounds below.
    static constexpr std::chrono::milliseconds limit{200};
    // A frame with a handler stopped at the limit: the limit, the frame's own draw and a late
    // wake-up (a frame under AddressSanitizer on a busy machine took 427 ms), far from a hang.
    static constexpr auto stopped_frame = 4 * limit;
    // 128 MiB. The tests below look for this figure in the error text as "128 MB", so the two have
    // to change together.
    static constexpr std::size_t budget = std::size_t{128} << 20;
    static constexpr std::chrono::milliseconds load_limit{1000}; // a script's loading

    // Set before the manager exists, so that the script engines it creates take these limits.
    void SetUp() override {
        engine_limits small;
        small.script_time_limit = limit;
        small.script_heap_budget = budget;
        engine_limits::set(small);
        effect_manager_gl_test::SetUp();
    }
    void TearDown() override {
        effect_manager_gl_test::TearDown();
        engine_limits::set({});
    }
    std::string script_effect(const std::string& name, const std::string& script) {
        return make_effect(name, R"({"scene": "s", "script": {"type": "scene", "entry_point": "main.js"}})",
                           {{"main.js", script}});
    }
    // Shows an effect either way and returns when its fate is decided, so the tests can run the
    // same checks for synchronous and asynchronous loads.
    void load(const std::string& folder, bool async) {
        if (async) {
            manager->load_async(folder);
            settle();
        } else {
            manager->load(folder);
        }
    }
    // One frame as the player draws it: the manager's update, then the current effect's draw.
    std::chrono::steady_clock::duration frame() {
        // A steady clock, since a change of the system time must not alter the measured duration.
        // The frame holds no camera picture; the script handlers run all the same.
        const auto start = std::chrono::steady_clock::now();
        manager->update(false);
        frame_data none;
        current()->draw(none, side, side);
        return std::chrono::steady_clock::now() - start;
    }
    // The next good effect loads and draws.
    void expect_a_good_effect_draws(bool async) {
        // The ASSERT below returns from this helper alone and not from the calling test. The final
        // note gives exactly "drawn", which shows a fresh script state: a log kept from an earlier
        // use would come first.
        const std::string good = scripted_effect("good");
        load(good, async);
        ASSERT_EQ(current()->url(), good + "/");
        std::vector<unsigned char> pixels(side * side * 4, 7);
        frame_data none_for_buffer;
        EXPECT_EQ(current()->draw_to_buffer(none_for_buffer, side, side, pixels.data(), 1000),
                  interfaces::pixel_format::rgba);
        EXPECT_EQ(current()->eval_js_sync("note('drawn')"), "drawn");
    }
};

TEST_F(script_limits_gl_test, handlers_that_never_return_end_within_the_limit_on_every_frame) {
    show_surface();
    // Two ways not to return. The first handler loops itself. The second returns at once and loops
    // in a promise job that runs after it, so the limit has to cover the engine's queued jobs as
    // well as the handler call.
    const std::string per_frame =
        script_effect("per_frame", "vnt.eventListener.on('onUpdate', function() { for (;;) {} });");
    const std::string promise = script_effect(
        "promise", "vnt.eventListener.on('onUpdate', function() { Promise.resolve().then(() => { for (;;) {} }); });");
    for (const bool async : {false, true}) {
        for (const auto& folder : {per_frame, promise}) {
            load(folder, async);
            ASSERT_EQ(current()->url(), folder + "/") << async;
            // With both scripts and both ways of loading this makes 120 frames. If each runs to
            // the limit of 200 ms they take 24 seconds, so raising the limit lengthens the test in
            // proportion.
            for (int i = 0; i < 30; ++i)
                EXPECT_LT(frame(), stopped_frame) << folder << " async " << async << " frame " << i;
        }
        expect_a_good_effect_draws(async);
    }
}

TEST_F(script_limits_gl_test, a_script_that_loops_while_it_loads_is_stopped_and_the_next_effect_draws) {
    show_surface();
    // The loop is in the top level of the script, so it runs while the script loads and not in a
    // handler. The bound below is 2 * 1000 ms.
    const std::string looping = script_effect("looping", "var ready = false; for (;;) {}");
    for (const bool async : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        load(looping, async);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * load_limit);
        // One frame after the interrupted load, to show that the manager can still update and draw
        // before another effect is loaded.
        frame();
        expect_a_good_effect_draws(async);
    }
}

// The script runs as the effect is activated, before its render resources are built: one over the
// budget there is dropped at once, never activated (its shaders never compiled), in sync and async
// loads. The typed arrays are never written, so the test stays small.
TEST_F(script_limits_gl_test, a_script_over_its_budget_as_it_loads_is_dropped_before_activation) {
    show_surface();
    // Each array takes 4,194,304 * 8 bytes = 32 MiB, so the fifth passes the budget of 128 MiB and
    // all sixteen would reserve 512 MiB.
    const std::string reserving =
        script_effect("reserving", "var keep = []; for (var i = 0; i < 16; ++i) keep.push(new Float64Array(1 << 22));");
    for (const bool async : {false, true}) {
        // Start each round empty, so the activations and the single error checked below belong to
        // this load.
        activations->urls.clear();
        errors->taken();
        load(reserving, async);
        EXPECT_EQ(current()->url(), "") << "the empty effect in its place, async " << async;
        for (const auto& url : activations->urls) EXPECT_NE(url, reserving + "/") << "never activated";
        const auto reported = errors->taken();
        ASSERT_EQ(reported.size(), 1u) << async;
        EXPECT_NE(reported[0].message.find(reserving), std::string::npos) << reported[0].message;
        EXPECT_NE(reported[0].message.find("memory budget of 128 MB"), std::string::npos) << reported[0].message;
        expect_a_good_effect_draws(async);
    }
}

TEST_F(script_limits_gl_test, a_script_that_keeps_memory_every_frame_stops_at_its_budget) {
    show_surface();
    const auto resident = [] {
        // The second number in statm is the count of resident pages, turned into bytes with a page
        // size of 4096. This exists on Linux only.
        std::ifstream statm("/proc/self/statm");
        std::size_t total = 0, pages = 0;
        statm >> total >> pages;
        return pages * 4096;
    };
    // Measured once, before both rounds, so memory that the first round fails to release counts
    // against the second.
    const std::size_t start = resident();
    // Each frame keeps another 2,097,152 * 8 bytes = 16 MiB, which reaches the budget after about
    // 8 frames. Filling the array touches its pages and makes them resident; an array merely
    // reserved would not show up in the measurement.
    const std::string growing =
        script_effect("growing", "var keep = []; vnt.eventListener.on('onUpdate', function() {"
                                 "  keep.push(new Float64Array(2 << 20).fill(keep.length)); });");
    for (const bool async : {false, true}) {
        load(growing, async);
        ASSERT_EQ(current()->url(), growing + "/");
        errors->taken();
        int frames = 0;
        // Runs until the manager has put the empty effect in the script's place. The cap of 60
        // frames ends the test if the budget is not enforced.
        while (current()->url() != "" && frames < 60) {
            frame();
            ++frames;
            // Allows the budget and 300 MiB more for the engine and for memory not yet collected,
            // 428 MiB in all. Sixty frames without a budget would keep 960 MiB and break this
            // bound.
            EXPECT_LT(resident(), start + budget + (std::size_t{300} << 20)) << "frame " << frames;
        }
        EXPECT_EQ(current()->url(), "") << "the empty effect in its place";
        const auto reported = errors->taken();
        // One report for the effect, not one for each frame, naming both the effect and the
        // budget.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].message.find(growing), std::string::npos) << reported[0].message;
        EXPECT_NE(reported[0].message.find("memory budget of 128 MB"), std::string::npos) << reported[0].message;
        expect_a_good_effect_draws(async);
    }
}

} // namespace
} // namespace vnt
