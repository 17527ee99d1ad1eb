// A host loading an effect the way the effect context does: the configuration reader with the
// script engine factory over a real scene, the script loaded by the reader's activation step,
// then frames, host evaluations, touches and gestures; and a legacy effect on the mesh-effect binding,
// whose commands change the entities the reader made.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vnt/js_engine/scripting/js_script_engine.hpp"
#include "vnt/js_engine/scripting/js_script_engine_factory.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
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

// Loads modules by a bare path and by a relative one, and notes each event so that the test can
// read the order. Each entry of escapes is true if require refused the name with an Error, or
// 'loaded ' and the name if it let it through. The fixture replaces /OUTSIDE with the path of a
// real folder beside the effect.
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

// Reads the folder's configuration into the scene with the script engine factory, as the effect
// context does, and runs both activation lists (the script loads in the second).
void load_effect(const test::temp_dir& effect, const std::shared_ptr<vnt::scene>& scene, script_engine_holder& holder) {
    auto reader = create_scene_json_deserializer(640, 480, std::make_shared<scripting::js_script_engine_factory>());
    const std::string folder = "file://" + effect.path().string();
    activation_actions first;
    activation_actions second;
    reader->deserialize(folder, load_effect_config(folder), scene, first, holder, second);
    // The first list runs to its end before the second, because the script loaded there expects a
    // scene that is already in place.
    for (auto& action : first) action();
    for (auto& action : second) action();
}

// What both hosts hold: the resource manager, the effect folder, a scene over the recording render
// engine and the script engine the reader makes.
struct host_base {
    // Members are destroyed in reverse order: the holder with the script engine goes first, then
    // the scene, then the event manager that the scene was given by reference. Keep this order
    // when adding members.
    resource_manager resources;
    test::temp_dir effect;
    event_manager events;
    std::shared_ptr<vnt::scene> scene = std::make_shared<vnt::scene>("", events, test::make_asset_manager(),
                                                                     std::make_unique<test::recording_render_engine>());
    script_engine_holder holder;
};

// Writes the whole effect folder before loading it, since main.js runs and calls require during
// load_effect.
struct host_fixture : host_base {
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
        // './names' has to be resolved against lib/filters, the folder of the module that asks,
        // and not against the root of the effect.
        effect.write("lib/filters/filters.js", "var names = require('./names');"
                                               "exports.apply = function(n) { return names[n] || 'none'; };");
        effect.write("lib/filters/names.js", "module.exports = { sepia: 'sepia on', mono: 'mono on' };");
        // Running this file by any route would set a global, which the test looks for afterwards.
        outside.write("outside.js", "globalThis.escaped = true;");
        // Makes linked/outside look like a path inside the effect while the file lies elsewhere,
        // so checking the text of the path alone would not catch it.
        std::filesystem::create_directory_symlink(outside.path(), effect.path() / "linked");
        effect.write("config.json", R"({"scene": "effect", "script": {"type": "scene", "entry_point": "main.js"}})");

        load_effect(effect, scene, holder);
        // The holder knows only the general interface; the cast gives the tests eval and the
        // context, and yields null for any other kind of engine.
        engine = dynamic_cast<scripting::js_script_engine*>(holder.get());
    }

    test::temp_dir outside;
    scripting::js_script_engine* engine = nullptr;
};

TEST(effect_host, an_effect_with_modules_runs_in_a_scene_binding) {
    host_fixture f;
    ASSERT_NE(f.engine, nullptr);
    EXPECT_TRUE(f.engine->eval("vnt.scene instanceof Object").as_bool());

    frame_data with_face;
    frx_recognition_result result;
    result.faces.front().face_rect.valid = 1;
    // The script notes the number of landmarks, so these 10 values are what turns into "frx10"
    // below.
    result.faces.front().landmarks.assign(10, 1.f);
    result.faces.front().latents.assign(30, 2.f);
    with_face.add_new_data<frx_recognition_result>(std::move(result));
    frame_data without_face;
    f.holder->process(with_face, glm::quat(), 1);
    f.holder->process(without_face, glm::quat(), 2);
    // The frame with a face calls both handlers, onFRXUpdate first; the one without calls only
    // onUpdate. Taking the log also empties it, which the last check of this test relies on.
    EXPECT_EQ(f.engine->eval("events.take()").as_string(), "frx10,update,update");

    EXPECT_EQ(f.holder->eval_to_text("setFilter('sepia')"), "sepia on");
    EXPECT_EQ(f.holder->eval_to_text("setFilter('other')"), "none");

    f.holder->on_touches(std::make_shared<touch_event>(touch_event::touch_map{{1, {3.f, 4.f, 1}}},
                                                       touch_event::event_type::touches_began));
    f.holder->on_gestures(
        std::make_shared<gesture_event>(std::pair<float, float>{5.f, 6.f}, gesture_event::event_type::double_tap));
    // Touches arrive as objects with x and y, whereas the double tap hands its coordinates over as
    // two plain arguments.
    EXPECT_EQ(f.engine->eval("touches.join('|')").as_string(), "3,4|double 5,6");

    EXPECT_EQ(f.engine->eval("escapes.join()").as_string(), "true,true,true,true,true,true");
    EXPECT_EQ(f.engine->eval("typeof escaped").as_string(), "undefined") << "no file outside the folder ran";
    // Looks at the loaded modules from the engine's side as well: each URL must lie below the
    // effect folder.
    for (const auto& url : f.engine->get_context().modules())
        EXPECT_EQ(url.rfind("file://" + f.effect.path().string() + "/", 0), 0u) << url;

    // Recording begins only now, so the two warnings counted below come from the throwing handler
    // and from the failing host evaluation.
    log_recording log;
    f.engine->eval("vnt.eventListener.on('onUpdate', function() { throw new Error('handler failed'); });");
    f.holder->process(without_face, glm::quat(), 3);
    f.holder->eval_to_text("null.property");
    int warnings = 0;
    for (const auto& e : log.entries("java script")) warnings += e.level == severity_level::warning;
    EXPECT_EQ(warnings, 2) << "one warning for each script error";
    // The handler registered first by main.js and the throwing one share the event, and the
    // failure of one must not cost the other its call.
    EXPECT_EQ(f.engine->eval("events.take()").as_string(), "update") << "the other handlers still ran";
}

// The first line uses order, which only frx.js defines, so the script fails at once if that file
// has not run before it. The handlers are plain global functions, not listeners registered with
// vnt.eventListener.
constexpr const char* legacy_js = R"(
order.push('main');
vnt.meshfxApi.meshfxMsg('spawn', 0, 0, 'hat');
function onFRXUpdate() {
    vnt.meshfxApi.meshfxMsg('spawn', 1, 0, 'mask!glfx_FACE');
    vnt.meshfxApi.meshfxMsg('tex', 0, 4, 'picture');
}
function onUpdate() { order.push('update'); }
function onTouchesBegan() { vnt.meshfxApi.meshfxReset(); }
)";

// The entities flagged for the legacy list are addressed by index in the commands: 0 is hat and 1
// is mask. The sampler's legacy_meshfx_index of 4 is the number that the tex command passes. The
// material with lagacy_onface_flag gets an entity of its own, named after it, which the hierarchy
// does not list.
constexpr const char* legacy_config = R"({"scene": "legacy", "layers": {"lips": {}},
    "assets": {"materials": {
        "shaders/skin": {"path": "m", "state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": false}, "samplers": [{"name": "diffuse", "legacy_meshfx_index": 4}]},
        "shaders/lips": {"path": "m", "state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": false}, "lagacy_onface_flag": true}}},
    "entities": {"hat": {"add_to_legacy_entities_list": true}, "mask": {"add_to_legacy_entities_list": true}},
    "hierarchy": {"root": ["hat", "mask"]},
    "script": {"type": "meshfx", "entry_point": "main.js"}})";

// A legacy effect folder; "frx/frx.js" comes from the engine's resources. The effect's meshes are
// made in the asset manager ahead of the reader (their files are the mesh loader's business).
struct legacy_host : host_base {
    legacy_host() {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file:///");
        // Two more base URLs let short names resolve in the effect folder and in the engine's
        // resources; frx/frx.js exists only in the second.
        resources.add_base_url("file://" + effect.path().string() + "/");
        resources.add_base_url("file://" + engine_resources.path().string() + "/");
        engine_resources.write("frx/frx.js", "var order = ['frx'];\n");
        effect.write("m.vert", "void main() {}");
        effect.write("m.frag", "void main() {}");
        effect.write("main.js", legacy_js);
        effect.write("config.json", legacy_config);
        const auto assets = scene->get_asset_manager();
        // The meshes must exist before load_effect, because main.js spawns the hat while it loads.
        // The names match those in the spawn commands, and the sub-geometry "skin" is the one that
        // receives the material shaders/skin.
        for (const auto& [name, sub_geometry] : {std::pair{"hat", "skin"}, std::pair{"mask!glfx_FACE", "retouch"}})
            std::static_pointer_cast<assets::mesh>(assets->create_static_mesh(name))
                ->set_sub_geometries({sub_geometry});
        picture = assets->create_image("picture", interfaces::image_type::TEXTURE);
        load_effect(effect, scene, holder);
        // A snapshot by name taken right after loading. An entity that later moves away from the
        // root can still be found here.
        for (const auto& child : scene->get_root()->get_children()) entities[child->get_name()] = child;
    }
    // Gives null when the entity has no mesh instance, which is how the test recognises an entity
    // that is not spawned. An unknown name makes at() throw.
    std::shared_ptr<interfaces::mesh_instance> instance(const std::string& entity) const {
        const auto c = entities.at(entity)->get_component(interfaces::component_type::MESH_INSTANCE);
        return c ? c->as_mesh_instance() : nullptr;
    }

    test::temp_dir engine_resources;
    std::shared_ptr<interfaces::image> picture;
    std::map<std::string, std::shared_ptr<interfaces::entity>> entities; // the root's children after loading
};

TEST(effect_host, a_legacy_effect_runs_after_frx_js_and_its_commands_change_the_scene) {
    // Starts before the host is made, so the empty logs checked at the end cover loading as well
    // as the frames.
    log_recording log;
    legacy_host f;
    ASSERT_NE(f.holder, nullptr);
    EXPECT_EQ(f.holder->eval_to_text("order.join()"), "frx,main") << "frx.js ran first, once";
    ASSERT_EQ(f.entities.size(), 3u) << "the two legacy entities and the on-face entity";
    const auto skin = f.scene->get_asset_manager()->find_material("shaders/skin");
    ASSERT_NE(skin, nullptr);
    ASSERT_NE(f.instance("hat"), nullptr) << "the script's globals spawned the hat";
    EXPECT_EQ(f.instance("hat")->get_mesh()->get_name(), "hat");
    EXPECT_EQ(f.instance("hat")->get_sub_geometry_material("skin"), skin);
    EXPECT_TRUE(f.entities["hat"]->is_active());

    frame_data with_face;
    frx_recognition_result result;
    result.faces.front().face_rect.valid = 1;
    with_face.add_new_data<frx_recognition_result>(std::move(result));
    // This frame runs onFRXUpdate: mask is spawned with the '!glfx_FACE' mesh, which moves the
    // on-face entity below it, and tex puts the picture into sampler 4 of the hat's material.
    f.holder->process(with_face, glm::quat(), 1);
    const auto lips = f.entities.at("shaders/lips");
    EXPECT_EQ(f.entities["mask"]->get_children(), std::vector<std::shared_ptr<interfaces::entity>>{lips});
    EXPECT_EQ(lips->get_parent(), f.entities["mask"]) << "the on-face entity left the root";
    ASSERT_NE(f.instance("shaders/lips"), nullptr);
    // The lips material lands on "retouch", the sub-geometry given to the mask's mesh in the
    // fixture.
    EXPECT_EQ(f.instance("shaders/lips")->get_sub_geometry_material("retouch"),
              f.scene->get_asset_manager()->find_material("shaders/lips"));
    EXPECT_EQ(skin->get_images(), std::vector<std::shared_ptr<interfaces::image>>{f.picture})
        << "tex found the sampler by its legacy index";

    frame_data without_face;
    f.holder->process(without_face, glm::quat(), 2);
    // Only one update is noted after two frames: with a face this binding called onFRXUpdate
    // alone, unlike the scene binding in the test above, which calls both.
    EXPECT_EQ(f.holder->eval_to_text("order.join()"), "frx,main,update");
    // The touch reaches the script's meshfxReset, which must undo the spawns: hat, mask and the
    // on-face entity lose their mesh instances and become inactive.
    f.holder->on_touches(std::make_shared<touch_event>(touch_event::touch_map{{1, {3.f, 4.f, 1}}},
                                                       touch_event::event_type::touches_began));
    for (const char* name : {"hat", "mask", "shaders/lips"}) {
        EXPECT_EQ(f.instance(name), nullptr) << name;
        EXPECT_FALSE(f.entities[name]->is_active()) << name;
    }
    EXPECT_TRUE(log.entries("js_binder").empty());
    EXPECT_TRUE(log.entries("java script").empty());
}

} // namespace
} // namespace vnt
