// The mesh-effect binding and its API object on a real scene: frx.js ahead of the first
// evaluation, frame and input events as global functions, face states, the commands that give
// legacy entities meshes and queue their animations, and the queries.
#include <gtest/gtest.h>

#include "vnt/js_engine/scripting/meshfx_binding.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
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

struct meshfx_fixture {
    meshfx_fixture() {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file://" + engine_resources.path().string() + "/");
        engine_resources.write("frx/frx.js", "var frxRuns = (typeof frxRuns === 'number' ? frxRuns : 0) + 1;\n");
        for (const char* name : {"a", "b", "c"}) {
            auto entity = scene->create_entity(name);
            scene->get_root()->add_child(entity);
            entities.push_back(entity);
        }
        binding = std::make_unique<meshfx_binding>(*scene);
        binding->set_api_legacy_entities(entities);
        binding->eval("var seen = [];"
                      "function onFRXUpdate(l, t) { seen.push('F' + l.length + ',' + t.length); }"
                      "function onUpdate() { seen.push('U' + arguments.length); }"
                      "function onTouchesBegan(ts) { seen.push('T' + ts.length); }"
                      "function onVideoRecordStart() { seen.push('R'); }"
                      "vnt.eventListener.on('onTouchesBegan', function() { seen.push('registry touch'); });"
                      "vnt.eventListener.on('onVideoRecordStart', function() { seen.push('registry R'); });");
    }
    std::string seen() { return binding->eval("var out = seen.join('|'); seen = []; out").as_string(); }
    std::string run(const std::string& code) { return binding->eval(code).as_string(); }
    std::shared_ptr<interfaces::mesh_instance> instance(std::size_t i) {
        const auto c = entities[i]->get_component(interfaces::component_type::MESH_INSTANCE);
        return c ? c->as_mesh_instance() : nullptr;
    }

    resource_manager resources;
    test::temp_dir engine_resources;
    event_manager events;
    std::shared_ptr<vnt::scene> scene = std::make_shared<vnt::scene>("", events, test::make_asset_manager(),
                                                                     std::make_unique<test::recording_render_engine>());
    std::vector<std::shared_ptr<interfaces::entity>> entities;
    std::unique_ptr<meshfx_binding> binding;
};

frame_data frame_with_face(bool eyes, bool smile) {
    frame_data frame;
    frx_recognition_result result;
    result.faces.front().face_rect.valid = 1;
    result.faces.front().landmarks.assign(6, 1.f);
    result.faces.front().latents.assign(21, 1.f);
    frame.add_new_data<frx_recognition_result>(std::move(result));
    if (eyes) {
        eye_state state;
        state.left_open = false;
        frame.add_new_data<eye_state>(state);
    }
    if (smile) frame.add_new_data<smile_event>(true);
    return frame;
}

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
    f.binding->on_touches(std::make_shared<touch_event>(touch_event::touch_map{{1, {1.f, 2.f, 1}}},
                                                        touch_event::event_type::touches_began));
    f.binding->on_video_record_start();
    EXPECT_EQ(f.seen(), "T1|registry R|R") << "touches skip the registry, recordings reach both";
}

TEST(meshfx_binding, face_states_follow_the_frames_with_a_face) {
    meshfx_fixture f;
    EXPECT_EQ(f.run("vnt.meshfxApi.getEyesStatus().join() + '/' + vnt.meshfxApi.getRotationVector().join() + '/' +"
                    "vnt.meshfxApi.isSmile()"),
              "false,false/1,0,0,0/false");
    frame_data smiling = frame_with_face(true, true);
    f.binding->process(smiling, glm::quat(0.5f, 0.1f, 0.2f, 0.3f), 0);
    EXPECT_EQ(f.run("vnt.meshfxApi.getEyesStatus().join() + '/' + vnt.meshfxApi.isSmile()"), "false,true/true");
    frame_data plain = frame_with_face(false, false);
    f.binding->process(plain, glm::quat(), 0);
    EXPECT_EQ(f.run("vnt.meshfxApi.getEyesStatus().join() + '/' + vnt.meshfxApi.isSmile()"), "true,true/false");
    frame_data smiling_again = frame_with_face(true, true);
    f.binding->process(smiling_again, glm::quat(), 0);
    frame_data none;
    f.binding->process(none, glm::quat(), 0);
    EXPECT_EQ(f.run("vnt.meshfxApi.isSmile() + '/' + vnt.meshfxApi.getNamedState('has_glasses')"), "true/false")
        << "a frame without a face leaves the flags";
    log_recording log;
    EXPECT_EQ(f.run("String(vnt.meshfxApi.getNamedState('other'))"), "undefined");
    EXPECT_EQ(log.entries("js_binder").size(), 1u);
}

TEST(meshfx_api, commands_address_legacy_entities_and_queue_animations) {
    meshfx_fixture f;
    f.scene->get_asset_manager()->create_static_mesh("m");
    log_recording log;
    f.run("vnt.meshfxApi.meshfxMsg('spawn', 3, 0, 'm'); vnt.meshfxApi.meshfxMsg('spawn', -1, 0, 'm');"
          "vnt.meshfxApi.meshfxMsg('spawn', 0, 0, 'missing'); vnt.meshfxApi.meshfxMsg('Spawn', 0, 0, 'm');");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(f.instance(i), nullptr) << i;
    EXPECT_EQ(log.count("MeshfxAPi", "unknow meshfxMsg: Spawn", severity_level::error), 1);

    f.run("vnt.meshfxApi.meshfxMsg('spawn', 1, 0, 'm'); vnt.meshfxApi.meshfxMsg('spawn', 1, 0, 'm');");
    ASSERT_NE(f.instance(1), nullptr);
    EXPECT_TRUE(f.entities[1]->is_active());
    EXPECT_TRUE(f.instance(1)->is_visible());

    f.run("vnt.meshfxApi.meshfxMsg('animLoop', 1, 4, 'x'); vnt.meshfxApi.meshfxMsg('animOnce', 1, 3, 'late');"
          "vnt.meshfxApi.meshfxMsg('animOnceRev', 1, 1, 'first'); vnt.meshfxApi.meshfxMsg('animOnce', 2, 0, 'none');");
    const auto& tasks = f.binding->get_api().get_animation_tasks();
    EXPECT_FALSE(tasks[2][0].queued) << "an entity without a mesh instance queues nothing";
    EXPECT_TRUE(tasks[1][1].queued && tasks[1][3].queued);
    EXPECT_EQ(tasks[1][1].mode, 3);
    frame_data frame;
    f.binding->process(frame, glm::quat(), 0);
    EXPECT_TRUE(tasks[1][1].active);
    EXPECT_TRUE(tasks[1][3].queued) << "the lower queued slot goes first";
    f.binding->process(frame, glm::quat(), 0); // the empty animation has finished
    EXPECT_FALSE(tasks[1][1].active);
    EXPECT_TRUE(tasks[1][3].active);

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
    EXPECT_EQ(f.run("Object.getOwnPropertyNames(Object.getPrototypeOf(vnt.meshfxApi)).filter(function(n) { return n "
                    "!== 'export'; }).join()"),
              "drawingAreaWidth,drawingAreaHeight,visibleAreaWidth,visibleAreaHeight,playSound,playSoundRange,"
              "stopSound,pauseSound,setSoundVolume,playVideo,playVideoRange,pauseVideo,stopVideo,effectEvent,"
              "setRecognizerFeatures,meshfxMsg,meshfxReset,print,getCurrentTimeNs,isMouthOpen,isSmile,isEyebrowUp,"
              "isDisgust,getEyesStatus,setVideoFile,modelview,getNamedState,isMirrored,getRotationVector");
    log_recording log;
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
    f.scene->get_global_params()["glfx_GLOBALS"] = globals;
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
            const auto& posted = static_cast<const effect_event&>(*e);
            names.push_back(posted.name);
            sizes.push_back(posted.params.size());
        },
        effect_event::get_id());
    f.run("vnt.meshfxApi.effectEvent('done', {}); vnt.meshfxApi.effectEvent('with', {a: 'x', b: 2});"
          "vnt.meshfxApi.setRecognizerFeatures([])");
    EXPECT_EQ(names, (std::vector<std::string>{"done", "with"}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 2}));
    log_recording log;
    f.run("vnt.meshfxApi.print('')");
    EXPECT_EQ(log.count("MeshfxAPi", "", severity_level::info), 1);
}

} // namespace
} // namespace vnt::scripting
