// A host loading an effect the way the effect context does: the configuration reader with the
// script engine factory over a real scene, the script loaded by the reader's activation step,
// then frames, host evaluations, touches and gestures.
#include <gtest/gtest.h>

#include <filesystem>

#include "vnt/js_engine/scripting/js_script_engine.hpp"
#include "vnt/js_engine/scripting/js_script_engine_factory.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {
namespace {

using test::log_recording;

constexpr const char* main_js = R"(
var events = require('lib/events');
var filters = require('./lib/filters/filters');
var touches = [];
vnt.eventListener.on('onFRXUpdate', function(landmarks, latents) { events.note('frx' + landmarks.length); });
vnt.eventListener.on('onUpdate', function() { events.note('update'); });
vnt.eventListener.on('onTouchesBegan', function(ts) { touches.push(ts[0].x + ',' + ts[0].y); });
vnt.eventListener.on('onDoubleTapGesture', function(x, y) { touches.push('double ' + x + ',' + y); });
function setFilter(name) { return filters.apply(name); }
var escapes = ['../outside', '../outside.js', '/OUTSIDE/outside.js', 'file:///OUTSIDE/outside.js', 'linked/outside',
               'lib/../../outside'].map(function(name) {
    try { require(name); return 'loaded ' + name; } catch (e) { return e instanceof Error; }
});
)";

struct host_fixture {
    host_fixture() {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file:///");
        std::string script = main_js;
        const std::string outside_folder = outside.path().string();
        for (std::size_t at; (at = script.find("/OUTSIDE")) != std::string::npos;)
            script.replace(at, 8, outside_folder);
        effect.write("main.js", script);
        effect.write("lib/events.js", "var log = []; exports.note = function(e) { log.push(e); };"
                                      "exports.take = function() { var out = log.join(); log = []; return out; };");
        effect.write("lib/filters/filters.js", "var names = require('./names');"
                                               "exports.apply = function(n) { return names[n] || 'none'; };");
        effect.write("lib/filters/names.js", "module.exports = { sepia: 'sepia on', mono: 'mono on' };");
        outside.write("outside.js", "globalThis.escaped = true;");
        std::filesystem::create_directory_symlink(outside.path(), effect.path() / "linked");
        effect.write("config.json", R"({"scene": "effect", "script": {"type": "scene", "entry_point": "main.js"}})");

        auto reader = create_scene_json_deserializer(640, 480, std::make_shared<scripting::js_script_engine_factory>());
        const std::string folder = "file://" + effect.path().string();
        reader->deserialize(folder, load_effect_config(folder), scene, first, holder, second);
        for (auto& action : first) action();
        for (auto& action : second) action(); // the script loads here
        engine = dynamic_cast<scripting::js_script_engine*>(holder.get());
    }

    resource_manager resources;
    test::temp_dir outside;
    test::temp_dir effect;
    event_manager events;
    std::shared_ptr<vnt::scene> scene = std::make_shared<vnt::scene>("", events, test::make_asset_manager(),
                                                                     std::make_unique<test::recording_render_engine>());
    activation_actions first;
    activation_actions second;
    script_engine_holder holder;
    scripting::js_script_engine* engine = nullptr;
};

TEST(effect_host, an_effect_with_modules_runs_in_a_scene_binding) {
    host_fixture f;
    ASSERT_NE(f.engine, nullptr);
    EXPECT_TRUE(f.engine->eval("vnt.scene instanceof Object").as_bool());

    frame_data with_face;
    frx_recognition_result result;
    result.faces.front().face_rect.valid = 1;
    result.faces.front().landmarks.assign(10, 1.f);
    result.faces.front().latents.assign(30, 2.f);
    with_face.add_new_data<frx_recognition_result>(std::move(result));
    frame_data without_face;
    f.holder->process(with_face, glm::quat(), 1);
    f.holder->process(without_face, glm::quat(), 2);
    EXPECT_EQ(f.engine->eval("events.take()").as_string(), "frx10,update,update");

    EXPECT_EQ(f.holder->eval_to_text("setFilter('sepia')"), "sepia on");
    EXPECT_EQ(f.holder->eval_to_text("setFilter('other')"), "none");

    f.holder->on_touches(std::make_shared<touch_event>(touch_event::touch_map{{1, {3.f, 4.f, 1}}},
                                                       touch_event::event_type::touches_began));
    f.holder->on_gestures(
        std::make_shared<gesture_event>(std::pair<float, float>{5.f, 6.f}, gesture_event::event_type::double_tap));
    EXPECT_EQ(f.engine->eval("touches.join('|')").as_string(), "3,4|double 5,6");

    EXPECT_EQ(f.engine->eval("escapes.join()").as_string(), "true,true,true,true,true,true");
    EXPECT_EQ(f.engine->eval("typeof escaped").as_string(), "undefined") << "no file outside the folder ran";
    for (const auto& url : f.engine->get_context().modules())
        EXPECT_EQ(url.rfind("file://" + f.effect.path().string() + "/", 0), 0u) << url;

    log_recording log;
    f.engine->eval("vnt.eventListener.on('onUpdate', function() { throw new Error('handler failed'); });");
    f.holder->process(without_face, glm::quat(), 3);
    f.holder->eval_to_text("null.property");
    int warnings = 0;
    for (const auto& e : log.entries("java script")) warnings += e.level == severity_level::warning;
    EXPECT_EQ(warnings, 2) << "one warning for each script error";
    EXPECT_EQ(f.engine->eval("events.take()").as_string(), "update") << "the other handlers still ran";
}

} // namespace
} // namespace vnt
