// The mesh-effect binding and its API object on a real scene: frx.js ahead of the first
// evaluation, frame and input events as global functions, face states, the commands that give
// legacy entities meshes and queue their animations, and the queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "vnt/js_engine/scripting/meshfx_binding.hpp"
#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/interfaces/morphing.hpp"
#include "vnt/scene/interfaces/weighted_lut.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/components/physics_simulator.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/scene/testing/boned_mesh.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::scripting {
namespace {

using test::log_recording;

// Holds what each test needs: a real scene drawn by a recording render engine, three entities "a",
// "b" and "c" under the root, and a binding that takes them as legacy entities 0, 1 and 2. Tests
// drive it from script through run() and from the host through process() and the event calls, then
// read the result from script values, from the scene's components or from recorded logs. The
// constructor already evaluates code, so frx.js has run and the handlers are installed before a
// test's first line.
struct meshfx_fixture {
    meshfx_fixture() {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file://" + engine_resources.path().string() + "/");
        // Must be written before the first eval below, which makes the binding run it. The script
        // counts its own runs in the global frxRuns, so a second run in the same context would
        // read 2, not 1.
        engine_resources.write("frx/frx.js", "var frxRuns = (typeof frxRuns === 'number' ? frxRuns : 0) + 1;\n");
        for (const char* name : {"a", "b", "c"}) {
            auto entity = scene->create_entity(name);
            scene->get_root()->add_child(entity);
            entities.push_back(entity);
        }
        binding = std::make_unique<meshfx_binding>(*scene);
        // The order of this list is the index that meshfxMsg takes: 0 is "a", 1 is "b", 2 is "c",
        // and 3 is the first index without an entity.
        binding->set_api_legacy_entities(entities);
        // Every handler leaves a short mark in the global array, with argument counts or lengths
        // where a test compares them. The two touch and recording events are also hooked through
        // vnt.eventListener under different marks, which shows by which path an event came and in
        // which order.
        binding->eval("var seen = [];"
                      "function onFRXUpdate(l, t) { seen.push('F' + l.length + ',' + t.length); }"
                      "function onUpdate() { seen.push('U' + arguments.length); }"
                      "function onTouchesBegan(ts) { seen.push('T' + ts.length); }"
                      "function onVideoRecordStart() { seen.push('R'); }"
                      "vnt.eventListener.on('onTouchesBegan', function() { seen.push('registry touch'); });"
                      "vnt.eventListener.on('onVideoRecordStart', function() { seen.push('registry R'); });");
    }
    // Empties the array after joining it, so each call returns just the marks left since the
    // previous one.
    std::string seen() { return binding->eval("var out = seen.join('|'); seen = []; out").as_string(); }
    // Numbers come back as text too: a global holding 1 reads "1". Globals declared with var stay
    // for later calls, as the binding keeps one context; some tests declare api once and use it in
    // the next run().
    std::string run(const std::string& code) { return binding->eval(code).as_string(); }
    std::shared_ptr<interfaces::mesh_instance> instance(std::size_t i) { return instance_of(*entities[i]); }
    // Null means the entity has no MESH_INSTANCE component, which is how tests see that a spawn
    // was refused or that an instance was removed.
    static std::shared_ptr<interfaces::mesh_instance> instance_of(const interfaces::entity& e) {
        const auto c = e.get_component(interfaces::component_type::MESH_INSTANCE);
        return c ? c->as_mesh_instance() : nullptr;
    }
    // The cast is unchecked. It holds because the scene member below is built with the manager
    // from test::make_asset_manager(); another kind of manager there would break this line without
    // a compile error.
    asset_manager& assets() { return static_cast<asset_manager&>(*scene->get_asset_manager()); }
    // Creating the mesh through the scene's manager is what lets a script find it:
    // meshfxMsg('spawn', ...) looks meshes up by this name.
    std::shared_ptr<assets::mesh> mesh(const std::string& name, std::vector<std::string> sub_geometries) {
        auto made = std::static_pointer_cast<assets::mesh>(assets().create_static_mesh(name));
        made->set_sub_geometries(std::move(sub_geometries));
        return made;
    }
    // Made directly and not through the asset manager, so two materials may carry one name. The
    // tex test uses this to have two separate materials called "child".
    std::shared_ptr<interfaces::material> material(const std::string& name) {
        return std::make_shared<assets::material>(name, scene->get_render_engine());
    }
    // A new entity under `parent` with an instance of `m` whose sub-geometries use `materials` in order.
    std::shared_ptr<interfaces::entity>
    child_with_instance(const std::shared_ptr<interfaces::entity>& parent, const std::string& name,
                        const std::shared_ptr<assets::mesh>& m,
                        const std::vector<std::shared_ptr<interfaces::material>>& materials) {
        auto made = scene->create_entity(name);
        parent->add_child(made);
        give_instance(*made, m, materials);
        return made;
    }
    // Pairs sub-geometries with materials by position and stops at the shorter list: a mesh with
    // "skin" and "hat" given one material leaves "hat" without any. The instance is attached to
    // the entity last, when its mesh and materials are in place.
    static void give_instance(interfaces::entity& e, const std::shared_ptr<assets::mesh>& m,
                              const std::vector<std::shared_ptr<interfaces::material>>& materials) {
        auto made = interfaces::mesh_instance::create();
        made->set_mesh(m);
        const auto names = m->get_sub_geometries();
        for (std::size_t i = 0; i < names.size() && i < materials.size(); ++i)
            made->set_sub_geometry_material(names[i], materials[i]);
        e.add_component(made->as_component());
    }

    resource_manager resources;
    test::temp_dir engine_resources;
    event_manager events;
    // Declared after the event manager it is built on and before the binding that is built on it.
    // Members are destroyed in reverse, so the binding goes first and the event manager outlives
    // the scene; keep this order when adding members.
    std::shared_ptr<vnt::scene> scene = std::make_shared<vnt::scene>("", events, test::make_asset_manager(),
                                                                     std::make_unique<test::recording_render_engine>());
    std::vector<std::shared_ptr<interfaces::entity>> entities;
    std::unique_ptr<meshfx_binding> binding;
};

// Builds a frame with one valid face. The eye and smile data are added when asked for and are
// otherwise absent, not false, since tests also check how the binding reads a face frame that
// lacks them.
frame_data frame_with_face(bool eyes, bool smile) {
    frame_data frame;
    frx_recognition_result result;
    result.faces.front().face_rect.valid = 1;
    // The six values here are the 6 in the mark "F6,2" that onFRXUpdate leaves.
    result.faces.front().landmarks.assign(6, 1.f);
    result.faces.front().latents.assign(21, 1.f);
    frame.add_new_data<frx_recognition_result>(std::move(result));
    if (eyes) {
        eye_state state;
        // Closing the left eye alone makes the two sides differ, so the script's "false,true" also
        // proves that left comes first.
        state.left_open = false;
        frame.add_new_data<eye_state>(state);
    }
    if (smile) frame.add_new_data<smile_event>(true);
    return frame;
}

// The image bound to the material's sampler; null when the sampler holds none or is not declared.
std::shared_ptr<interfaces::image> bound(const interfaces::material& m, const std::string& sampler) {
    // The two lists run in parallel: the image at position i belongs to the sampler at position i.
    // The loop checks both lengths, so a sampler past the end of the images counts as unbound.
    const auto samplers = m.get_samplers();
    const auto images = m.get_images();
    for (std::size_t i = 0; i < samplers.size() && i < images.size(); ++i)
        if (samplers[i] == sampler) return images[i];
    return nullptr;
}

// A morph that keeps the warp mesh it is given.
class kept_morph : public interfaces::morphing {
public:
    // The type should equal that of the face_morphing component the morph is put in; morph_on
    // below passes the same value to both.
    explicit kept_morph(interfaces::morphing_type type) : m_type(type) {}
    interfaces::morphing_type get_morphing_type() const override { return m_type; }
    std::string get_name() const override { return "kept"; }
    // Keeping the pointer itself lets a test compare it with the mesh of the spawned instance by
    // identity.
    void set_warp_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override { m_mesh = mesh; }
    std::shared_ptr<interfaces::mesh> get_warp_mesh() const override { return m_mesh; }

private:
    interfaces::morphing_type m_type;
    // Null until set_warp_mesh is called with a mesh, which tests read as "no warp reached this
    // morph".
    std::shared_ptr<interfaces::mesh> m_mesh;
};

// Follows the events from the host into script. A frame calls one of two functions: onUpdate
// without arguments when it has no face, onFRXUpdate when it has one, hence "U0|F6,2" for the two
// frames.
TEST(meshfx_binding, frx_js_once_and_events_as_global_functions) {
    meshfx_fixture f;
    EXPECT_EQ(f.run("frxRuns"), "1") << "frx.js ran once, ahead of the first evaluation";
    EXPECT_EQ(f.binding->eval("").type(), js::val_type::null);
    EXPECT_EQ(f.run("typeof vnt.meshfxApi.meshfxMsg + typeof vnt.scene"), "functionobject");

    frame_data without;
    f.binding->process(without, glm::quat(), 0);
    frame_data with = frame_with_face(false, false);
    f.binding->process(with, glm::quat(), 0);
    EXPECT_EQ(f.seen(), "U0|F6,2");
    // The map holds a single touch, which gives the mark "T1".
    f.binding->on_touches(std::make_shared<touch_event>(touch_event::touch_map{{1, {1.f, 2.f, 1}}},
                                                        touch_event::event_type::touches_began));
    f.binding->on_video_record_start();
    EXPECT_EQ(f.seen(), "T1|registry R|R") << "touches skip the registry, recordings reach both";
}

TEST(meshfx_binding, face_states_follow_the_frames_with_a_face) {
    meshfx_fixture f;
    // Read before any frame: both eyes false, no smile, and the rotation 1,0,0,0, the identity
    // quaternion with w first.
    EXPECT_EQ(f.run("vnt.meshfxApi.getEyesStatus().join() + '/' + vnt.meshfxApi.getRotationVector().join() + '/' +"
                    "vnt.meshfxApi.isSmile()"),
              "false,false/1,0,0,0/false");
    frame_data smiling = frame_with_face(true, true);
    f.binding->process(smiling, glm::quat(0.5f, 0.1f, 0.2f, 0.3f), 0);
    EXPECT_EQ(f.run("vnt.meshfxApi.getEyesStatus().join() + '/' + vnt.meshfxApi.isSmile()"), "false,true/true");
    // This face comes without eye or smile data. The eyes then read as open and the smile is
    // dropped, so nothing carries over from the smiling frame.
    frame_data plain = frame_with_face(false, false);
    f.binding->process(plain, glm::quat(), 0);
    EXPECT_EQ(f.run("vnt.meshfxApi.getEyesStatus().join() + '/' + vnt.meshfxApi.isSmile()"), "true,true/false");
    // Sets the smile again so that the faceless frame after it has something to keep; without this
    // step "true" could not be told from a reset.
    frame_data smiling_again = frame_with_face(true, true);
    f.binding->process(smiling_again, glm::quat(), 0);
    frame_data none;
    f.binding->process(none, glm::quat(), 0);
    EXPECT_EQ(f.run("vnt.meshfxApi.isSmile() + '/' + vnt.meshfxApi.getNamedState('has_glasses')"), "true/false")
        << "a frame without a face leaves the flags";
    log_recording log;
    // An unknown state name is not an error in script: the call returns undefined and leaves one
    // record in the "js_binder" log.
    EXPECT_EQ(f.run("String(vnt.meshfxApi.getNamedState('other'))"), "undefined");
    EXPECT_EQ(log.entries("js_binder").size(), 1u);
}

// Walks legacy entities through spawn, queueing, playing and reset. In the animation verbs the
// second argument is the entity and the third the slot, so ('animOnce', 1, 3, 'late') fills
// tasks[1][3].
TEST(meshfx_api, commands_address_legacy_entities_and_queue_animations) {
    meshfx_fixture f;
    f.scene->get_asset_manager()->create_static_mesh("m");
    log_recording log;
    // Four ways to miss: an index past the three entities, a negative index, a mesh name nobody
    // created, and a verb in the wrong case. None may leave an instance on an entity.
    f.run("vnt.meshfxApi.meshfxMsg('spawn', 3, 0, 'm'); vnt.meshfxApi.meshfxMsg('spawn', -1, 0, 'm');"
          "vnt.meshfxApi.meshfxMsg('spawn', 0, 0, 'missing'); vnt.meshfxApi.meshfxMsg('Spawn', 0, 0, 'm');");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(f.instance(i), nullptr) << i;
    EXPECT_EQ(log.count("MeshfxAPi", "unknow meshfxMsg: Spawn", severity_level::error), 1);

    // Spawning twice on one entity is allowed and still leaves it with a visible instance.
    f.run("vnt.meshfxApi.meshfxMsg('spawn', 1, 0, 'm'); vnt.meshfxApi.meshfxMsg('spawn', 1, 0, 'm');");
    ASSERT_NE(f.instance(1), nullptr);
    EXPECT_TRUE(f.entities[1]->is_active());
    EXPECT_TRUE(f.instance(1)->is_visible());

    f.run("vnt.meshfxApi.meshfxMsg('animLoop', 1, 4, 'x'); vnt.meshfxApi.meshfxMsg('animOnce', 1, 3, 'late');"
          "vnt.meshfxApi.meshfxMsg('animOnceRev', 1, 1, 'first'); vnt.meshfxApi.meshfxMsg('animOnce', 2, 0, 'none');");
    // Bound by reference to the binding's own table, so the checks below see the slots change with
    // every process() call without fetching them again.
    const auto& tasks = f.binding->get_api().get_animation_tasks();
    EXPECT_FALSE(tasks[2][0].queued) << "an entity without a mesh instance queues nothing";
    EXPECT_TRUE(tasks[1][1].queued && tasks[1][3].queued);
    EXPECT_EQ(tasks[1][1].mode, 3);
    // One process() call starts one waiting slot. The first call activates slot 1 while slot 3
    // stays queued; by the second call slot 1 has ended and slot 3 takes its turn, although 'late'
    // was queued before 'first'.
    frame_data frame;
    f.binding->process(frame, glm::quat(), 0);
    EXPECT_TRUE(tasks[1][1].active);
    EXPECT_TRUE(tasks[1][3].queued) << "the lower queued slot goes first";
    f.binding->process(frame, glm::quat(), 0); // the empty animation has finished
    EXPECT_FALSE(tasks[1][1].active);
    EXPECT_TRUE(tasks[1][3].active);

    // The animation has to be queued before the reset, because an entity without an instance
    // accepts none. After the reset, slot 0 still waits and slot 3 is still marked active; the
    // next frame clears the active mark but starts nothing.
    f.run("vnt.meshfxApi.meshfxMsg('animOnce', 1, 0, 'again'); vnt.meshfxApi.meshfxReset()");
    EXPECT_EQ(f.instance(1), nullptr);
    EXPECT_FALSE(f.entities[1]->is_active());
    EXPECT_TRUE(tasks[1][0].queued) << "del leaves the slots";
    f.binding->process(frame, glm::quat(), 0);
    EXPECT_FALSE(tasks[1][3].active) << "an entity without an instance loses its active marks";
    EXPECT_TRUE(tasks[1][0].queued);
}

TEST(meshfx_api, the_29_methods_in_their_order_and_media_names_that_hold_nothing) {
    meshfx_fixture f;
    // Property names come in the order the prototype defines them, so this comparison fails when a
    // method is added, removed, renamed or moved.
    EXPECT_EQ(f.run("Object.getOwnPropertyNames(Object.getPrototypeOf(vnt.meshfxApi)).filter(function(n) { return n "
                    "!== 'export'; }).join()"),
              "drawingAreaWidth,drawingAreaHeight,visibleAreaWidth,visibleAreaHeight,playSound,playSoundRange,"
              "stopSound,pauseSound,setSoundVolume,playVideo,playVideoRange,pauseVideo,stopVideo,effectEvent,"
              "setRecognizerFeatures,meshfxMsg,meshfxReset,print,getCurrentTimeNs,isMouthOpen,isSmile,isEyebrowUp,"
              "isDisgust,getEyesStatus,setVideoFile,modelview,getNamedState,isMirrored,getRotationVector");
    log_recording log;
    // Uses names that were never played or loaded. Such calls must pass quietly: no track is
    // created as a side effect and nothing reaches the "js_binder" log.
    f.run(
        "vnt.meshfxApi.stopSound('never'); vnt.meshfxApi.pauseSound('never'); vnt.meshfxApi.setSoundVolume('never', 2);"
        "vnt.meshfxApi.playVideo('none', true); vnt.meshfxApi.stopVideo('none'); vnt.meshfxApi.setVideoFile('none', "
        "'x.mp4')");
    EXPECT_EQ(f.scene->get_asset_manager()->find_audio_track("never"), nullptr) << "only playing makes a track";
    EXPECT_TRUE(log.entries("js_binder").empty());
}

TEST(meshfx_api, look_and_physics_verbs_on_what_is_missing) {
    meshfx_fixture f;
    log_recording log;
    // For wlut the second argument is the number of the table, not an entity: 3 gives the sampler
    // name glfx_WLUT3 seen in the log, though no entity 3 exists. The remaining verbs meet an
    // entity without an instance, an index without an entity, or an empty scene.
    f.run("var api = vnt.meshfxApi; api.meshfxMsg('wlut', 3, 50, 'folder/lut.png'); api.meshfxMsg('tex', 0, 0, 'none');"
          "api.meshfxMsg('shaderVec4', 0, 0, '1 2'); api.meshfxMsg('dynGravity', 0, 0, '1 2');"
          "api.meshfxMsg('dynDamping', 9, 35, ''); api.meshfxMsg('dynConstraint', 0, 10, 'a   b');"
          "api.meshfxMsg('warp', 0, 50, ''); api.meshfxMsg('beautyMorph', 0, 50, 'nose')");
    EXPECT_EQ(log.count("MeshfxAPi", "Cannot find lut image glfx_WLUT3", severity_level::error), 1);
    EXPECT_EQ(log.entries("MeshfxAPi").size(), 1u) << "the other verbs find nothing to change and log nothing";
    EXPECT_TRUE(log.entries("js_binder").empty());
}

TEST(meshfx_api, shader_vectors_by_their_position_in_the_global_list) {
    meshfx_fixture f;
    auto globals = std::make_shared<params_list>("glfx_GLOBALS", f.scene->get_render_engine());
    auto first = std::make_shared<parameter>("first");
    auto second = std::make_shared<parameter>("second");
    globals->add_parameter(first);
    globals->add_parameter(second);
    // The verb finds its parameters through this key, so the list has to be registered under
    // exactly this name.
    f.scene->get_global_params()["glfx_GLOBALS"] = globals;
    // The third argument is the position. '9 9 9 9' goes to position 2, past the two parameters,
    // and is dropped; were the second argument the position, it would overwrite the first
    // parameter. Numbers missing from the text become zero: '1 2' gives (1, 2, 0, 0) and an empty
    // text gives all zeros.
    f.run("vnt.meshfxApi.meshfxMsg('shaderVec4', 1, 1, '1 2'); vnt.meshfxApi.meshfxMsg('shaderVec4', 0, 0, '');"
          "vnt.meshfxApi.meshfxMsg('shaderVec4', 0, 2, '9 9 9 9')");
    const auto v = second->get_vector4();
    EXPECT_EQ(std::vector<float>({v.x, v.y, v.z, v.w}), std::vector<float>({1.f, 2.f, 0.f, 0.f}));
    const auto z = first->get_vector4();
    EXPECT_EQ(std::vector<float>({z.x, z.y, z.z, z.w}), std::vector<float>({0.f, 0.f, 0.f, 0.f}));
}

TEST(meshfx_api, queries_and_host_events) {
    meshfx_fixture f;
    EXPECT_EQ(f.run("[vnt.meshfxApi.drawingAreaWidth(), vnt.meshfxApi.drawingAreaHeight(),"
                    " vnt.meshfxApi.visibleAreaWidth(), vnt.meshfxApi.visibleAreaHeight()].join()"),
              "640,480,640,480");
    EXPECT_EQ(f.run("var m = vnt.meshfxApi.modelview(); [m.m11, m.m12, m.m22, m.m44].join()"), "1,0,1,1")
        << "no face tracker: the identity";
    EXPECT_EQ(f.run("typeof vnt.meshfxApi.getCurrentTimeNs()"), "number");
    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    f.events.register_callback_for_event(
        [&](const event_manager::event& e) {
            // The callback is registered for effect_event's id alone, which is what makes this
            // unchecked cast valid.
            const auto& posted = static_cast<const effect_event&>(*e);
            names.push_back(posted.name);
            sizes.push_back(posted.params.size());
        },
        effect_event::get_id());
    // Each own property of the object becomes one parameter, 0 for {} and 2 for {a, b}.
    // setRecognizerFeatures is called as well to show that it posts no effect_event: two names are
    // expected, not three.
    f.run("vnt.meshfxApi.effectEvent('done', {}); vnt.meshfxApi.effectEvent('with', {a: 'x', b: 2});"
          "vnt.meshfxApi.setRecognizerFeatures([])");
    EXPECT_EQ(names, (std::vector<std::string>{"done", "with"}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 2}));
    log_recording log;
    f.run("vnt.meshfxApi.print('')");
    EXPECT_EQ(log.count("MeshfxAPi", "", severity_level::info), 1);
}

TEST(meshfx_api, on_face_meshes_take_the_on_face_entities_which_leave_the_root_once) {
    meshfx_fixture f;
    // One mesh with one sub-geometry serves both on-face entities; what differs between them is
    // the material each instance puts on "retouch".
    const auto mask = f.mesh("mask!glfx_FACE", {"retouch"});
    const std::vector<std::shared_ptr<interfaces::material>> materials{f.material("shaders/lips"),
                                                                       f.material("shaders/brows")};
    std::vector<std::shared_ptr<interfaces::entity>> on_face;
    for (const char* name : {"shaders/lips", "shaders/brows"}) {
        on_face.push_back(f.scene->create_entity(name));
        f.scene->get_root()->add_child(on_face.back()); // where the configuration reader leaves them
    }
    f.binding->set_api_on_face_lists(materials, on_face);
    log_recording log;
    // The first spawn moves the on-face entities from the root to entity 0. The second finds them
    // moved already and must not try to take them from the root again, which would leave a record
    // in "js_binder".
    f.run("vnt.meshfxApi.meshfxMsg('spawn', 0, 0, 'mask!glfx_FACE');"
          "vnt.meshfxApi.meshfxMsg('spawn', 0, 0, 'mask!glfx_FACE')");
    EXPECT_TRUE(log.entries("js_binder").empty()) << "the second spawn does not look for them under the root again";
    // Back to the three legacy entities in their old order, so the on-face entities are gone from
    // the root and nothing else was disturbed.
    EXPECT_EQ(f.scene->get_root()->get_children(), f.entities);
    EXPECT_EQ(f.entities[0]->get_children(), on_face);
    ASSERT_NE(f.instance(0), nullptr);
    EXPECT_EQ(f.instance(0)->get_mesh(), mask);
    for (std::size_t i = 0; i < on_face.size(); ++i) {
        const auto instance = meshfx_fixture::instance_of(*on_face[i]);
        ASSERT_NE(instance, nullptr) << i;
        EXPECT_EQ(instance->get_mesh(), mask);
        EXPECT_EQ(instance->get_sub_geometry_material("retouch"), materials[i]);
        EXPECT_TRUE(instance->is_visible() && on_face[i]->is_active()) << i;
    }

    // Deleting the owner also undoes the on-face part of the spawn: the entities are detached,
    // made inactive and lose their instances.
    f.run("vnt.meshfxApi.meshfxMsg('del', 0, 0, '')");
    EXPECT_TRUE(f.entities[0]->get_children().empty());
    for (const auto& e : on_face) EXPECT_TRUE(!e->is_active() && !meshfx_fixture::instance_of(*e)) << e->get_name();

    // Two materials against one entity. The entity has had no parent since the del above, and
    // spawning on another legacy entity must attach it all the same.
    f.binding->set_api_on_face_lists(materials, {on_face[0]});
    f.run("vnt.meshfxApi.meshfxMsg('spawn', 1, 0, 'mask!glfx_FACE')");
    EXPECT_EQ(f.entities[1]->get_children(), std::vector<std::shared_ptr<interfaces::entity>>{on_face[0]})
        << "the walk ends with the shorter list";
    EXPECT_TRUE(log.entries("js_binder").empty());
}

TEST(meshfx_api, tex_binds_by_legacy_index_on_the_entity_and_its_direct_children) {
    meshfx_fixture f;
    const auto body = f.mesh("body", {"skin", "hat"});
    const auto own = f.material("own");
    const auto hat = f.material("hat");
    const auto child = f.material("child");
    const auto unlisted = f.material("unlisted");
    const auto grandchild = f.material("grandchild");
    // Entity 0 carries "own" and "hat", its child "child" and "unlisted", and the child's child
    // "grandchild". The command should stop at the direct child.
    meshfx_fixture::give_instance(*f.entities[0], body, {own, hat});
    const auto c = f.child_with_instance(f.entities[0], "child", body, {child, unlisted});
    f.child_with_instance(c, "grandchild", body, {grandchild});
    // Shares its name with the material under entity 0, so a lookup by material name alone,
    // without regard to the entity, would be caught.
    const auto of_b = f.material("child");
    f.child_with_instance(f.entities[1], "child of b", body, {of_b});
    // Maps a material name and a legacy index to a sampler. Index 2 means "diffuse" for "own" but
    // "decal" for "hat", so one command fills differently named samplers.
    f.binding->set_api_sampler_indices({{"own", {{2, "diffuse"}}},
                                        {"hat", {{1, "diffuse"}, {2, "decal"}}},
                                        {"child", {{2, "diffuse"}}},
                                        {"grandchild", {{2, "diffuse"}}}});
    const auto picture = f.scene->get_asset_manager()->create_image("picture", interfaces::image_type::TEXTURE);
    // Index 7 is listed for no material and changes nothing. Entity 1 has no instance of its own,
    // so the last command does nothing even for its direct child, whose material name is listed
    // with index 2.
    f.run("vnt.meshfxApi.meshfxMsg('tex', 0, 2, 'picture'); vnt.meshfxApi.meshfxMsg('tex', 0, 7, 'picture');"
          "vnt.meshfxApi.meshfxMsg('tex', 1, 2, 'picture')");
    struct row {
        std::shared_ptr<interfaces::material> material;
        const char* sampler;
        bool bound;
    };
    const row rows[] = {{own, "diffuse", true},   {hat, "decal", true},           {hat, "diffuse", false},
                        {child, "diffuse", true}, {grandchild, "diffuse", false}, {of_b, "diffuse", false}};
    for (const auto& r : rows)
        EXPECT_EQ(bound(*r.material, r.sampler), r.bound ? picture : nullptr)
            << r.material->get_name() << " " << r.sampler;
    // A null from bound() could also mean a declared but empty sampler; this shows that none was
    // added to the material missing from the map.
    EXPECT_TRUE(unlisted->get_samplers().empty());
}

TEST(meshfx_api, wlut_weights_the_table_and_binds_the_materials_that_sample_it) {
    meshfx_fixture f;
    const auto lut = f.scene->get_asset_manager()->create_image("grade.png", interfaces::image_type::LUT);
    f.scene->get_asset_manager()->create_image("plain.png", interfaces::image_type::TEXTURE);
    const auto body = f.mesh("body", {"skin", "hat"});
    const auto first = f.material("first");
    const auto other = f.material("other");
    const auto deep = f.material("deep");
    // Adding a null image declares the sampler without filling it, which marks the material as one
    // that samples table 3. "other" declares table 1 and must stay unbound.
    first->add_image("glfx_WLUT3", nullptr);
    other->add_image("glfx_WLUT1", nullptr);
    deep->add_image("glfx_WLUT3", nullptr);
    meshfx_fixture::give_instance(*f.entities[0], body, {first, other});
    // This entity has no instance and sits between "c" and "deep", so the search has to pass
    // through it and go more than one level down.
    const auto middle = f.scene->create_entity("middle");
    f.entities[2]->add_child(middle);
    f.child_with_instance(middle, "deep", body, {other, deep});
    log_recording log;
    // The image is found as "grade.png" although the text names a folder, and 50 becomes the
    // weight 0.5. "plain.png" exists but is a plain texture, so the second command ends in an
    // error record.
    f.run("vnt.meshfxApi.meshfxMsg('wlut', 3, 50, 'looks/grade.png'); vnt.meshfxApi.meshfxMsg('wlut', 4, 10, "
          "'plain.png')");
    EXPECT_FLOAT_EQ(lut->as_weighted_lut()->get_weight(), 0.5f);
    EXPECT_EQ(bound(*first, "glfx_WLUT3"), lut);
    EXPECT_EQ(bound(*deep, "glfx_WLUT3"), lut);
    EXPECT_EQ(bound(*other, "glfx_WLUT1"), nullptr);
    const std::pair<severity_level, const char*> records[] = {
        {severity_level::info, "grade.png updated. New weight 0.500000. New file looks/grade.png"},
        {severity_level::info, "first sampler updated. glfx_WLUT3"},
        {severity_level::info, "deep sampler updated. glfx_WLUT3"},
        {severity_level::error, "Image plain.png is not weighted_lut."},
    };
    for (const auto& [level, text] : records) EXPECT_EQ(log.count("MeshfxAPi", text, level), 1) << text;
    // With the four texts above each found once, a total of four shows that no other material was
    // reported as updated.
    EXPECT_EQ(log.entries("MeshfxAPi").size(), 4u);
}

TEST(meshfx_api, physics_verbs_scale_their_numbers_and_need_whole_texts) {
    meshfx_fixture f;
    test::make_boned_mesh(f.assets(), "boned");
    f.run("vnt.meshfxApi.meshfxMsg('spawn', 0, 0, 'boned')");
    const auto& slot = f.binding->get_api().get_animation_tasks()[0][0];
    EXPECT_TRUE(slot.queued && slot.name == "idle" && slot.mode == 4) << "a spawned animation waits in slot 0, FIXED";
    ASSERT_NE(f.instance(0), nullptr);
    const auto simulator = std::dynamic_pointer_cast<physics_simulator>(f.instance(0)->get_physics_simulator());
    ASSERT_NE(simulator, nullptr);
    // Taken before the refused commands; comparing the whole state catches a change to any field
    // it holds, not just the one a verb aims at.
    const auto before = simulator->to_json();

    // Gravity needs three numbers, a sphere four, and a constraint two bone names with a space
    // between them. Entity 1 has no instance, so its damping has nowhere to go.
    f.run(
        "var api = vnt.meshfxApi; api.meshfxMsg('dynGravity', 0, 0, '1 2'); api.meshfxMsg('dynSphere', 0, 1, '1 2 3');"
        "api.meshfxMsg('dynConstraint', 0, 50, 'roottip'); api.meshfxMsg('dynDamping', 1, 35, '')");
    EXPECT_EQ(simulator->to_json(), before) << "too few numbers, no space, or an entity without physics";

    // Damping and constraint length are given in hundredths, 35 to 0.35 and 50 to 0.5, while the
    // dynImass value 2 is stored as it is. A run of several spaces still separates the two bone
    // names.
    f.run("api.meshfxMsg('dynDamping', 0, 35, ''); api.meshfxMsg('dynImass', 0, 2, 'tip');"
          "api.meshfxMsg('dynGravity', 0, 0, '1 2 3'); api.meshfxMsg('dynSphere', 0, 1, '4 5 6 7');"
          "api.meshfxMsg('dynConstraint', 0, 50, 'root   tip')");
    const auto j = simulator->to_json();
    // The value passes through a float, so it equals double(0.35f) and not the double 0.35.
    EXPECT_EQ(j["damping"].get<double>(), double(0.35f));
    EXPECT_EQ(j["bones"]["tip"], 2.0);
    EXPECT_EQ(j["gravity"], nlohmann::json::array({1.0, 2.0, 3.0}));
    // Must be an ASSERT: j is const, and indexing a const json array past its end is undefined, so
    // the test has to stop before reading element 1.
    ASSERT_EQ(j["spheres"].size(), 2u);
    EXPECT_EQ(j["spheres"][1], nlohmann::json({{"center", {{"x", 4.0}, {"y", 5.0}, {"z", 6.0}}}, {"radius", 7.0}}));
    EXPECT_EQ(j["constraints"], nlohmann::json::array({{{"from", "root"}, {"to", "tip"}, {"length", 0.5}}}));
}

// The bones of an upright two-bone mesh ("root", then "tip" one unit up) over 30 frames at 30 fps.
std::vector<glm::mat3x4> after_frames(physics_simulator& simulator) {
    std::vector<glm::mat3x4> bones;
    for (int k = 0; k < 30; ++k) {
        // Time starts at 0 on each call, also for a simulator that has been stepped before, and
        // ends at 29/30 of a second.
        const auto& step = simulator.step(glm::mat4(1.f), glm::quat(1, 0, 0, 0), float(k) / 30.f);
        // Copies the bones out at every step, so the caller gets the last frame's pose as its own
        // data.
        bones.assign(step.begin(), step.end());
    }
    return bones;
}

float largest_difference(const std::vector<glm::mat3x4>& a, const std::vector<glm::mat3x4>& b) {
    float worst = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(a[i][r][c] - b[i][r][c]));
    // Different bone counts return a huge value, so that both the exact and the tolerance checks
    // fail instead of passing on the common part.
    return a.size() == b.size() ? worst : 1e9f;
}

TEST(meshfx_api, physics_verbs_change_the_motion) {
    meshfx_fixture f;
    test::make_boned_mesh(f.assets(), "boned");
    test::make_boned_mesh(f.assets(), "twin");
    test::make_boned_mesh(f.assets(), "pinned");
    f.run("var api = vnt.meshfxApi; api.meshfxMsg('spawn', 0, 0, 'boned'); api.meshfxMsg('spawn', 1, 0, 'twin');"
          "api.meshfxMsg('spawn', 2, 0, 'pinned');");
    const auto simulator = [&](std::size_t i) {
        return std::dynamic_pointer_cast<physics_simulator>(f.instance(i)->get_physics_simulator());
    };
    ASSERT_TRUE(simulator(0) && simulator(1) && simulator(2));
    // Taken as a copy at time 0, before any gravity is set, to be the pose the pinned bones are
    // later compared with.
    const auto rest = simulator(2)->step(glm::mat4(1.f), glm::quat(1, 0, 0, 0), 0.f);

    // Sideways gravity through the verb falls exactly as the same gravity from the configuration.
    log_recording log;
    // A value of 0 from dynImass pins a bone. Both bones of the third mesh are pinned, while it
    // gets the same gravity as the first.
    f.run("api.meshfxMsg('dynGravity', 0, 0, '20 0 0'); api.meshfxMsg('dynGravity', 2, 0, '20 0 0');"
          "api.meshfxMsg('dynImass', 2, 0, 'tip'); api.meshfxMsg('dynImass', 2, 0, 'root');");
    simulator(1)->set_gravity({20, 0, 0});
    const auto fallen = after_frames(*simulator(0));
    EXPECT_EQ(largest_difference(fallen, after_frames(*simulator(1))), 0.f);
    // Bone 1 is the tip and [0][3] its x offset. Without this check the comparison above would
    // also pass if neither simulator had moved.
    EXPECT_GT(fallen[1][0][3], 0.3f) << "the tip has fallen to the right";
    // Pinned bones stay at rest under the same gravity.
    EXPECT_LT(largest_difference(after_frames(*simulator(2)), rest), 1e-4f);

    // Non-finite numbers leave the gravity as it was, with one warning.
    const auto before = simulator(0)->to_json();
    // Three commands with bad numbers leave two records, so a repeated refusal is not logged each
    // time.
    f.run("api.meshfxMsg('dynGravity', 0, 0, 'nan 0 0'); api.meshfxMsg('dynGravity', 0, 0, '0 inf 0');"
          "api.meshfxMsg('dynSphere', 0, 0, '0 0 0 nan');");
    EXPECT_EQ(simulator(0)->to_json(), before);
    EXPECT_EQ(log.entries("bone_physics").size(), 2u);
    // Steps the simulator again after the refused values, to show that none of them got into the
    // motion.
    for (const auto& m : after_frames(*simulator(0)))
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(m[r][c]));
}

TEST(meshfx_api, warp_and_beauty_morph_reach_their_own_morph_kind_below_the_root) {
    meshfx_fixture f;
    f.scene->get_asset_manager()->create_static_mesh("m");
    f.run("vnt.meshfxApi.meshfxMsg('spawn', 0, 0, 'm')");
    struct morphed {
        std::shared_ptr<interfaces::face_morphing> component;
        std::shared_ptr<kept_morph> morph;
    };
    // Adds a component of the given kind and returns it with its morph. With with_morph false the
    // morph is returned but never attached, which gives a component that the warp verb has to
    // skip.
    auto morph_on = [&](const std::shared_ptr<interfaces::entity>& e, interfaces::morphing_type type, bool with_morph) {
        morphed m{interfaces::face_morphing::create(type), std::make_shared<kept_morph>(type)};
        if (with_morph) m.component->set_morphing(m.morph);
        e->add_component(m.component->as_component());
        return m;
    };
    const auto middle = f.scene->create_entity("middle");
    f.entities[1]->add_child(middle);
    const auto below = f.scene->create_entity("below");
    middle->add_child(below);
    const auto mesh_morph = morph_on(f.entities[2], interfaces::morphing_type::MESH, true);
    const auto beauty = morph_on(below, interfaces::morphing_type::BEAUTY, true);
    const auto lips = morph_on(middle, interfaces::morphing_type::LIPS, true);
    const auto on_root = morph_on(f.scene->get_root(), interfaces::morphing_type::MESH, true);
    const auto without = morph_on(f.entities[1], interfaces::morphing_type::MESH, false);

    // The morphs sit on other entities than the one commanded: entity 0 supplies the mesh and the
    // verb reaches matching kinds below the root. Warp from entity 1, which has no mesh, must not
    // turn 0.5 into 0.9. 'lips' is no part that beautyMorph knows, and the last command, for an
    // entity without a mesh, leaves the nose at 0.4.
    f.run("var api = vnt.meshfxApi; api.meshfxMsg('warp', 0, 50, ''); api.meshfxMsg('warp', 1, 90, '');"
          "api.meshfxMsg('beautyMorph', 0, 40, 'nose'); api.meshfxMsg('beautyMorph', 0, 30, 'eyes');"
          "api.meshfxMsg('beautyMorph', 0, 20, 'face'); api.meshfxMsg('beautyMorph', 0, 90, 'lips');"
          "api.meshfxMsg('beautyMorph', 2, 90, 'nose')");
    EXPECT_EQ(mesh_morph.morph->get_warp_mesh(), f.instance(0)->get_mesh());
    EXPECT_FLOAT_EQ(mesh_morph.component->get_weight(), 0.5f) << "an entity without a mesh warps nothing";
    for (const auto* untouched : {&lips, &on_root, &without}) {
        EXPECT_EQ(untouched->morph->get_warp_mesh(), nullptr);
        EXPECT_FLOAT_EQ(untouched->component->get_weight(), 1.f);
    }
    // The beauty verb sets the part weights alone: it hands over no warp mesh and leaves the
    // component's overall weight at 1.
    EXPECT_EQ(beauty.morph->get_warp_mesh(), nullptr);
    const auto weights = beauty.component->as_beauty_morphing();
    EXPECT_FLOAT_EQ(weights->get_nose_weight(), 0.4f);
    EXPECT_FLOAT_EQ(weights->get_eyes_weight(), 0.3f);
    EXPECT_FLOAT_EQ(weights->get_face_weight(), 0.2f);
    EXPECT_FLOAT_EQ(beauty.component->get_weight(), 1.f);
}

TEST(meshfx_api, modelview_is_the_first_face_tracker_in_pre_order) {
    meshfx_fixture f;
    // Gives an entity a face tracker and a place x units along the first axis, which script reads
    // back as m41, so the number tells which tracker was chosen.
    auto track = [](const std::shared_ptr<interfaces::entity>& e, float x) {
        e->add_component(interfaces::face_tracker::create()->as_component());
        const auto t = std::dynamic_pointer_cast<components::transformation>(
            e->get_component(interfaces::component_type::TRANSFORMATION));
        t->set_translation({x, 0.f, 0.f});
        // No frame is processed in this test, so the world matrix is brought up to date by hand.
        t->update_world_matrix(glm::mat4(1.f));
    };
    const auto deep = f.scene->create_entity("deep");
    f.entities[0]->add_child(deep);
    track(deep, 1.f);
    track(f.entities[1], 2.f);
    EXPECT_EQ(f.run("var m = vnt.meshfxApi.modelview(); [m.m41, m.m42, m.m11].join()"), "1,0,1")
        << "the first child's subtree comes before the second child";
    // The root gets its tracker last and still wins, so the choice follows the tree and not the
    // order in which trackers were added.
    track(f.scene->get_root(), 3.f);
    EXPECT_EQ(f.run("vnt.meshfxApi.modelview().m41"), "3") << "the root itself first";
}

} // namespace
} // namespace vnt::scripting
