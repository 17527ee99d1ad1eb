// The value records and "Touch" as scripts make and change them (defaults, number conversions,
// copies on every crossing, refused arguments), the scripting types' methods on their instances and
// on anything else, and the mesh-effect API called with each of its argument shapes, checked on the
// engine side.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "scene_api_testing.hpp"
#include "vnt/scene/interfaces/segmentation_mask.hpp"
#include "vnt/scene/interfaces/video.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt {
namespace {

using test::log_recording;

// The script is the body of a function, so it hands over its result with return. Lists are joined
// inside the script, which lets one text check several values at once.
struct row {
    std::string script;
    std::string expected; // the completion value as text
};

// The message of the Error a statement raises, without the check's location and condition ("At
// <file>:<line>. <message>: <condition>"), or "no error".
std::string raised(const std::string& statement) {
    // Builds an expression, not a call: the caller pastes it after "return" or into a longer sum.
    // For a message of the form "At f.cpp:12. js value is not an object: cond", the first ". "
    // ends the location and the last ": " starts the condition, which leaves "js value is not an
    // object". A thrown value that is no Error gets a prefix, so it can't match an expected
    // message. The statement is inserted as it stands, so a line comment in it would swallow the
    // closing code.
    return "(function() { try { " + statement +
           "; return 'no error'; } catch (e) { var m = String(e.message); if (m.indexOf('At ') === 0) {"
           " m = m.substr(m.indexOf('. ') + 2); m = m.substr(0, m.lastIndexOf(': ')); }"
           " return (e instanceof Error ? '' : 'not an Error: ') + m; } })()";
}

// Adds two ways of judging a script: run_rows for scripts whose bound calls succeed or raise an
// Error they catch themselves, and failed_call for calls that log one failure and answer
// undefined. The mesh-effect fixture below derives from it and uses the second.
class scene_api_values : public test::scene_api_gl_test {
protected:
    // Runs each row in a fresh function scope; no row may log a failed call.
    void run_rows(const std::vector<row>& rows) {
        for (const auto& r : rows) {
            // A recording for each row keeps the failures of one script out of the check of the
            // next.
            log_recording log;
            // The function scope keeps a row's var names out of the global object. Changes to
            // shared objects such as a prototype would still reach later rows.
            EXPECT_EQ(run("(function() { " + r.script + " })()"), r.expected) << r.script;
            EXPECT_TRUE(log.entries("js_binder").empty()) << r.script;
        }
    }
    // The one ERROR record of a failed bound call, its text after "Exception: " and the location.
    static std::string failed_call(const log_recording& log) {
        // A count other than one comes back as text such as "2 records" instead of ending the
        // test, so the caller's comparison fails and shows the count. The condition stays at the
        // end of the returned text, unlike in raised, so callers look for a prefix or a part of
        // it.
        const auto records = log.entries("js_binder");
        if (records.size() != 1) return std::to_string(records.size()) + " records";
        EXPECT_EQ(records[0].level, severity_level::error);
        std::string text = log_recording::text(records[0]);
        if (text.rfind("Exception: ", 0) != 0) return "not an exception record: " + text;
        // 11 is the length of "Exception: ", which the line above has just found at the start.
        text = text.substr(11);
        if (text.rfind("At ", 0) == 0) text = text.substr(text.find(". ") + 2);
        return text;
    }
};

// A missing argument is undefined, and each field converts that in its own way: floats become NaN,
// integers and enums 0, booleans false. Surplus arguments are dropped: the fifth one of Vec4
// leaves v[4] undefined, which join writes as the empty text after the last comma. Texts turn into
// booleans by being empty or not, so 'x' is true and '' is false. Matrix arguments run row by row:
// m24 of a Mat4x4 is the (2 - 1) * 4 + 4 = 8th argument. A constructor called without new makes a
// record as well.
TEST_F(scene_api_values, record_constructors_take_every_field_in_order) {
    run_rows({
        {"var v = new vnt.Vec3(); return [v.x, v.y, v.z].join()", "NaN,NaN,NaN"},
        {"var c = new vnt.CameraParameters(); return [c.projection, c.zNear, c.zFar, c.fov, c.frameWidth, "
         "c.frameHeight].join()",
         "0,NaN,NaN,NaN,0,0"},
        {"var e = new vnt.EyesStatus(); return [e.isLeftOpen, e.isRightOpen].join()", "false,false"},
        {"var s = new vnt.State(); return [s.blending, s.zWrite, s.zTest, s.colorWrite, s.backFaces, "
         "s.coverage].join()",
         "0,false,false,false,false,false"},
        {"var v = new vnt.Vec4(1, 2, 3, 4, 5); return [v.x, v.y, v.z, v.w, v[4]].join()", "1,2,3,4,"},
        {"var f = new vnt.FeatureParameter(1, 2, 3, 4); return [f.x, f.y, f.z, f.w].join()", "1,2,3,4"},
        {"var s = new vnt.State(5, 1, 0, 'x', '', true); return [s.blending, s.zWrite, s.zTest, s.colorWrite, "
         "s.backFaces, s.coverage].join()",
         "5,true,false,true,false,true"},
        {"var c = new vnt.CameraParameters(1, 0.5, '100', 60, 1920.9, 1080); return [c.projection, c.zNear, c.zFar, "
         "c.fov, c.frameWidth, c.frameHeight].join()",
         "1,0.5,100,60,1920,1080"},
        {"var m = new vnt.Mat2x4(1, 2, 3, 4, 5, 6, 7, 8); return [m.m11, m.m14, m.m21, m.m24].join()", "1,4,5,8"},
        {"var m = new vnt.Mat3x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12); return [m.m21, m.m31, m.m34].join()",
         "5,9,12"},
        {"var m = new vnt.Mat4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); return [m.m11, m.m24, "
         "m.m41, m.m44].join()",
         "1,8,13,16"},
        {"var a = new vnt.AttachmentInfo(2, 1, 9, new vnt.Vec4(1, 2, 3, 4), 1); var c = a.clearColor; return "
         "[a.loadBehaviour, a.storedBehaviour, a.format, c.x, c.w, a.generateMipmaps, c instanceof vnt.Vec4].join()",
         "2,1,9,1,4,true,true"},
        {"var e = new vnt.Ear(new vnt.Vec3(1, 2, 3), 1); return [e.translate.x, e.translate.z, e.visible].join()",
         "1,3,true"},
        {"return [new vnt.Vec3(1, 2, 3) instanceof vnt.Vec3, vnt.Vec3(1, 2, 3).y].join()", "true,2"},
    });
}

TEST_F(scene_api_values, record_properties_convert_like_their_fields) {
    run_rows({
        {"var v = new vnt.Vec3(1, 2, 3); var y = v.y; v.y = '4'; v.z = true; return [y, v.y, v.z].join()", "2,4,1"},
        {"var v = new vnt.Vec3(1, 2, 3); v.x = 0.1; return v.x", "0.10000000149011612"},
        {"var c = new vnt.CameraParameters(); var out = []; [1.9, 3.7, -1, 4294967301, 'abc'].forEach(function(n) { "
         "c.frameWidth = n; out.push(c.frameWidth); }); return out.join()",
         "1,3,-1,5,0"},
        {"var s = new vnt.State(); s.zWrite = 'false'; var first = s.zWrite; s.zWrite = 0; return [first, "
         "s.zWrite].join()",
         "true,false"},
        {"var a = new vnt.AttachmentInfo(0, 0, 0, new vnt.Vec4(0, 0, 0, 1), false); a.format = 999; return a.format",
         "999"},
        {"var m = new vnt.Mat2x4(1, 2, 3, 4, 5, 6, 7, 8); m.m21 = 50; return [m.m14, m.m21, m.m22].join()", "4,50,6"},
    });
}

// Reading clearColor makes a new object, so a change to the result is lost until it is assigned
// back, and two reads are never the same object. In the second row x = 9 is written back, while y
// = 8 comes after the assignment and the field keeps 2. The constructor copies too: changing v
// afterwards does not move the ear.
TEST_F(scene_api_values, record_fields_of_record_type_are_copies) {
    run_rows({
        {"var a = new vnt.AttachmentInfo(0, 0, 0, new vnt.Vec4(1, 2, 3, 4), false); a.clearColor.x = 9; "
         "return a.clearColor.x",
         "1"},
        {"var a = new vnt.AttachmentInfo(0, 0, 0, new vnt.Vec4(1, 2, 3, 4), false); var c = a.clearColor; c.x = 9; "
         "a.clearColor = c; c.y = 8; return [a.clearColor.x, a.clearColor.y, a.clearColor === a.clearColor].join()",
         "9,2,false"},
        {"var v = new vnt.Vec3(1, 2, 3); var e = new vnt.Ear(v, true); v.x = 7; e.translate.y = 7; return "
         "[e.translate.x, e.translate.y].join()",
         "1,2"},
    });
}

// Where a record is expected only an object made for that record's class is taken; the constructor
// or the assignment raises an Error and nothing changes.
TEST_F(scene_api_values, record_conversions_refuse_everything_but_their_class) {
    // The message tells the cases apart: a missing argument or a number is no object, null has its
    // own text, a record of another class names the expected one, and a plain object with matching
    // x, y and z still has no native data behind it. The last two rows read clearColor after the
    // refusal to show the old value in place. These refusals reach the script as Errors and leave
    // no js_binder record, which run_rows checks as well.
    run_rows({
        {("return " + raised("new vnt.Ear()")), "js value is not an object"},
        {("return " + raised("new vnt.Ear(null, true)")), "js value is null where a record is expected"},
        {("return " + raised("new vnt.Ear(new vnt.Vec4(1, 2, 3, 4), true)")),
         "js object is of another class (expected Vec3)"},
        {("return " + raised("new vnt.Ear({x: 1, y: 2, z: 3}, true)")), "private data is null"},
        {("return " + raised("new vnt.AttachmentInfo(1, 0, 3)")), "js value is not an object"},
        {("var a = new vnt.AttachmentInfo(0, 0, 0, new vnt.Vec4(1, 2, 3, 4), false); return " +
          raised("a.clearColor = 5") + " + '/' + [a.clearColor.x, a.clearColor.y, a.clearColor.z, a.clearColor.w]"),
         "js value is not an object/1,2,3,4"},
        {("var a = new vnt.AttachmentInfo(0, 0, 0, new vnt.Vec4(1, 2, 3, 4), false); return " +
          raised("a.clearColor = new vnt.Vec3(5, 5, 5)") + " + '/' + a.clearColor.x"),
         "js object is of another class (expected Vec4)/1"},
    });
}

// The prototype and objects of other classes hold no record: getters answer undefined, setters
// store nothing.
TEST_F(scene_api_values, accessors_on_objects_without_a_record) {
    // The accessors are taken from the prototype's property descriptor so that they can be applied
    // to a foreign object. In the last row Touch has an x of its own, and the x setter of Vec4
    // must leave it at 1. Since the write to Vec3.prototype.x stores nothing, a later Vec3 still
    // reads its own x.
    run_rows({
        {"return String(vnt.Vec3.prototype.x) + ',' + String(vnt.Touch.prototype.id)", "undefined,undefined"},
        {"vnt.Vec3.prototype.x = 5; return String(vnt.Vec3.prototype.x) + ',' + new vnt.Vec3(1).x", "undefined,1"},
        {"var get = Object.getOwnPropertyDescriptor(vnt.Vec3.prototype, 'x').get; return [new vnt.Vec4(1, 2, 3, 4), "
         "{}, vnt.scene].map(function(o) { return String(Reflect.apply(get, o, [])); }).join()",
         "undefined,undefined,undefined"},
        {"var set = Object.getOwnPropertyDescriptor(vnt.Vec4.prototype, 'x').set; var t = new vnt.Touch(1, 2, 3); "
         "Reflect.apply(set, t, [9]); return t.x",
         "1"},
    });
}

TEST_F(scene_api_values, touch_records) {
    run_rows({
        {"var t = new vnt.Touch(); return [t.x, t.y, t.id].join()", "NaN,NaN,0"},
        {"var t = new vnt.Touch('5', true, '7'); return [t.x, t.y, t.id].join()", "5,1,7"},
        {"var t = new vnt.Touch(1, 2, 3, 4); return [t.x, t.y, t.id, t instanceof vnt.Touch].join()", "1,2,3,true"},
        {"var t = new vnt.Touch(); t.x = 0.1; return t.x", "0.10000000149011612"},
        {"var t = new vnt.Touch(); var out = []; [3.9, -3.9, NaN, Infinity, 4294967296, 9007199254740993].forEach("
         "function(n) { t.id = n; out.push(t.id); }); return out.join()",
         "3,-3,0,0,4294967296,9007199254740992"},
    });
}

TEST_F(scene_api_values, scripting_types_on_their_instances_and_on_anything_else) {
    frame_data frame;
    frame.add_new_data<ruler_event>(31.5f);
    // The two numbers differ so that a mix-up would show: getPulse has to answer the second, 64,
    // and getDetectionProgress the first, 75.
    frame.add_new_data<pulse_event>(pulse_value{75, 64.f});
    // The events lie in the frame but have not been processed yet, so the getters still answer 0.
    EXPECT_EQ(run("[vnt.ruler.getValue(), vnt.heartRateMonitor.getPulse(), "
                  "vnt.heartRateMonitor.getDetectionProgress()].join()"),
              "0,0,0");
    engine->process(frame, glm::quat(), 0);
    EXPECT_EQ(run("[vnt.ruler.getValue(), vnt.heartRateMonitor.getPulse(), "
                  "vnt.heartRateMonitor.getDetectionProgress()].join()"),
              "31.5,64,75");
    {
        log_recording log;
        // A misspelt event name is an error reported by the listener itself. The call as such
        // succeeds, so js_binder stays silent.
        EXPECT_EQ(run("String(vnt.eventListener.on('onUpdat', function() {}))"), "undefined");
        EXPECT_EQ(log.count("event_listener", "Unknown event: onUpdat", severity_level::error), 1);
        EXPECT_TRUE(log.entries("js_binder").empty());
    }
    {
        log_recording log;
        // This script runs without a function around it: calls has to be a global for the later
        // run to read it. The same function is registered twice, by once and by on, and a single
        // off follows.
        EXPECT_EQ(run("var calls = 0; var f = function() { ++calls; }; vnt.eventListener.once('onUpdate', f);"
                      "vnt.eventListener.on('onUpdate', f); vnt.eventListener.off('onUpdate', f); calls"),
                  "0");
        // A registration that off had left behind would be called during this frame and raise
        // calls above 0.
        engine->process(frame, glm::quat(), 0);
        EXPECT_EQ(run("calls"), "0") << "off removed both registrations";
        EXPECT_TRUE(log.entries("js_binder").empty());
    }
    // Unlike a refused record conversion, a refused receiver raises nothing in the script: the
    // call answers undefined and the failure goes to the log.
    const row refused[] = {
        {"Reflect.apply(vnt.ruler.getValue, vnt.eventListener, [])", "js object is of another class (expected Ruler)"},
        {"vnt.Ruler.getValue()", "private data is null"},
        {"Reflect.apply(vnt.heartRateMonitor.getPulse, new vnt.Touch(1, 2, 3), [])",
         "js object is of another class (expected HeartRateMonitor)"},
        // A primitive receiver arrives as its wrapper object, null and undefined as the global object.
        {"Reflect.apply(vnt.eventListener.on, 5, ['onUpdate', function() {}])", "private data is null"},
        {"Reflect.apply(vnt.eventListener.on, null, ['onUpdate', function() {}])", "private data is null"},
        {"(function(detached) { return detached(); })(vnt.heartRateMonitor.getDetectionProgress)",
         "private data is null"},
    };
    for (const auto& r : refused) {
        log_recording log;
        // String turns the undefined result into text. An exception that escaped to the script
        // would not produce that text.
        EXPECT_EQ(run("String((function() { return " + r.script + "; })())"), "undefined") << r.script;
        // rfind from position 0 tests for a prefix, since failed_call leaves the failed condition
        // after the message.
        EXPECT_EQ(failed_call(log).rfind(r.expected, 0), 0u) << r.script << ": " << failed_call(log);
        // 31.5 comes from the frame processed above, so this also shows that the refused call left
        // the ruler's value alone.
        EXPECT_EQ(run("vnt.ruler.getValue()"), "31.5") << "the next call works";
    }
}

// The mesh-effect API over a scene with three legacy entities, a mesh, two masks and a video.
class scene_api_meshfx : public scene_api_values {
protected:
    // The base has to run first, because it provides the scene and the assets used here.
    void SetUp() override {
        scene_api_values::SetUp();
        for (const char* name : {"a", "b", "c"}) {
            auto entity = scene->create_entity(name);
            scene->get_root()->add_child(entity);
            // The position in this list is the number that the spawn message takes: 0 is "a", 1 is
            // "b", 2 is "c".
            entities.push_back(entity);
        }
        assets->create_static_mesh("m");
        hair =
            assets->create_segmentation_mask("hair", interfaces::segmentation_mask_type::HAIR)->as_segmentation_mask();
        skin =
            assets->create_segmentation_mask("skin", interfaces::segmentation_mask_type::SKIN)->as_segmentation_mask();
        clip = assets->create_image("clip", interfaces::image_type::VIDEO)->as_video();
        // clip and video are two interfaces of one asset: the first answers for the current file,
        // the second for the range and the looping.
        video = clip->as_media();
        // The list is passed on after the loop has filled it.
        make_meshfx_engine().set_api_legacy_entities(entities);
    }
    // Members of a fixture live until its destructor, which runs after TearDown. Letting go of
    // them here, before the base tears down, keeps these pointers from holding scene objects
    // beyond that.
    void TearDown() override {
        entities.clear();
        hair.reset();
        skin.reset();
        video.reset();
        clip.reset();
        scene_api_values::TearDown();
    }
    // Evaluates in the mesh-effect engine, whose vnt.meshfxApi these tests call, and returns the
    // result as text.
    std::string legacy(const std::string& code) { return meshfx->eval_to_text(code); }
    // A spawned mesh shows as a mesh instance component on the entity. The index must be below 3,
    // as the list is read without a check.
    bool has_instance(std::size_t i) {
        return entities[i]->get_component(interfaces::component_type::MESH_INSTANCE) != nullptr;
    }

    std::vector<std::shared_ptr<interfaces::entity>> entities;
    std::shared_ptr<interfaces::segmentation_mask> hair;
    std::shared_ptr<interfaces::segmentation_mask> skin;
    std::shared_ptr<interfaces::video> clip;
    std::shared_ptr<interfaces::media> video;
};

TEST_F(scene_api_meshfx, numbers_and_texts_convert_like_script_values) {
    // One recording spans the whole test, so the check at the end covers every call made here.
    log_recording log;
    legacy("vnt.meshfxApi.meshfxMsg('spawn', 1.9, 0, 'm'); vnt.meshfxApi.meshfxMsg('spawn', '2', 'x', 'm')");
    // Entity 0 staying empty shows that neither the 0 nor the 'x' in the third argument was taken
    // for the entity's number.
    EXPECT_FALSE(has_instance(0));
    EXPECT_TRUE(has_instance(1)) << "1.9 is truncated";
    EXPECT_TRUE(has_instance(2)) << "the text 2 is a number";
    // The missing text arrives as "undefined" and is looked up like any other message, so the
    // error comes from the API and not from the binder.
    legacy("vnt.meshfxApi.meshfxMsg()");
    EXPECT_EQ(log.count("MeshfxAPi", "unknow meshfxMsg: undefined", severity_level::error), 1)
        << "a missing text is undefined";

    // An end very close to zero counts as no end and is stored as -1: 0.00005 reads back as -1,
    // while the 0.001 of the next call is kept.
    legacy("vnt.meshfxApi.playVideoRange('clip', 2, 0.00005, true)");
    EXPECT_EQ(video->get_start_position(), 2.f);
    EXPECT_EQ(video->get_end_position(), -1.f);
    EXPECT_TRUE(video->is_looped());
    legacy("vnt.meshfxApi.playVideoRange('clip', '1', 0.001, 0)");
    EXPECT_EQ(video->get_start_position(), 1.f);
    EXPECT_EQ(video->get_end_position(), 0.001f);
    EXPECT_FALSE(video->is_looped());
    // playVideo puts the whole range back, start 0 and end -1, so nothing of the earlier
    // playVideoRange remains. 'yes' is a text that is not empty and turns looping on.
    legacy("vnt.meshfxApi.playVideo('clip', 'yes')");
    EXPECT_EQ(video->get_start_position(), 0.f);
    EXPECT_EQ(video->get_end_position(), -1.f);
    EXPECT_TRUE(video->is_looped());

    // The unknown name 'none' is passed over: it neither fails the call nor changes the file of
    // the other video.
    legacy("vnt.meshfxApi.setVideoFile('clip', 'clips/next.mp4'); vnt.meshfxApi.setVideoFile('none', 'other.mp4')");
    EXPECT_EQ(clip->get_current_video(), "clips/next.mp4");

    // Any value is printed as a script would turn it into text, a missing one included.
    legacy("vnt.meshfxApi.print({}); vnt.meshfxApi.print()");
    EXPECT_EQ(log.count("MeshfxAPi", "[object Object]", severity_level::info), 1);
    EXPECT_EQ(log.count("MeshfxAPi", "undefined", severity_level::info), 1);
    EXPECT_TRUE(log.entries("js_binder").empty());
}

TEST_F(scene_api_meshfx, sounds_by_name) {
    // The content is no audio data, so the checks below rely on the state of the track and on the
    // recorded audio calls.
    folder.write("s.ogg", "recorded, never decoded");
    log_recording log;
    legacy("vnt.meshfxApi.playSound('s.ogg', true, 0)");
    const auto track = assets->find_audio_track("s.ogg");
    ASSERT_NE(track, nullptr) << "the first play makes the track";
    // Taken once and kept: the later plays must show up on this object, which proves that they
    // reuse the track instead of making another.
    const auto media = track->as_media();
    EXPECT_TRUE(media->is_playing());
    // The 1 turns looping on, and the surplus fifth argument is ignored.
    legacy("vnt.meshfxApi.playSoundRange('s.ogg', 2, 5, 1, 'unused')");
    EXPECT_EQ(media->get_start_position(), 2.f);
    EXPECT_EQ(media->get_end_position(), 5.f);
    EXPECT_TRUE(media->is_looped());
    EXPECT_TRUE(media->is_playing());
    legacy("vnt.meshfxApi.setSoundVolume('s.ogg', '0.25'); vnt.meshfxApi.pauseSound('s.ogg')");
    EXPECT_FALSE(media->is_playing());
    // A plain play replaces the range 2 to 5 with 0 and 0, and not with the end of -1 that
    // playVideo gives a video.
    legacy("vnt.meshfxApi.playSound('s.ogg', 0)");
    EXPECT_EQ(media->get_start_position(), 0.f);
    EXPECT_EQ(media->get_end_position(), 0.f);
    EXPECT_FALSE(media->is_looped());
    EXPECT_TRUE(media->is_playing());
    legacy("vnt.meshfxApi.stopSound('s.ogg')");
    EXPECT_FALSE(media->is_playing());
    // The volume set before the pause has outlasted the pause, the new play and the stop. 0.25 is
    // exact in binary, so the text '0.25' can be compared without a tolerance.
    EXPECT_EQ(track->get_volume(), 0.25f);
    EXPECT_EQ(audio_calls->calls.back().what, "stop");
    EXPECT_TRUE(log.entries("js_binder").empty());
    EXPECT_TRUE(log.entries("MeshfxAPi").empty());
}

TEST_F(scene_api_meshfx, lists_and_maps_of_strings) {
    std::vector<std::unordered_map<std::string, std::string>> posted;
    // The callback is registered under effect_event's own id, which is what allows the
    // static_cast. The parameters are copied because the event need not outlive the call.
    events.register_callback_for_event(
        [&](const event_manager::event& e) { posted.push_back(static_cast<const effect_event&>(*e).params); },
        effect_event::get_id());
    {
        log_recording log;
        // The second call has no map. The event is posted all the same, with empty parameters, and
        // the bad cast is logged under "java script" without failing the bound call.
        legacy("vnt.meshfxApi.effectEvent('e', {n: 3, b: true, s: 'x'}); vnt.meshfxApi.effectEvent('e')");
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0], (std::unordered_map<std::string, std::string>{{"n", "3"}, {"b", "true"}, {"s", "x"}}));
        EXPECT_TRUE(posted[1].empty());
        EXPECT_EQ(log.count("java script", "Bad js::value cast to std::unordered_map<std::string, value>",
                            severity_level::error),
                  1);
        EXPECT_TRUE(log.entries("js_binder").empty());
    }
    {
        log_recording log;
        // The number 3 becomes a text that names no mask, and the list is not refused for it.
        legacy("vnt.meshfxApi.setRecognizerFeatures(['skin', 3])");
        EXPECT_TRUE(skin->is_active());
        EXPECT_FALSE(hair->is_active());
        // A list replaces the one before instead of adding to it, so skin goes off as hair comes
        // on.
        legacy("vnt.meshfxApi.setRecognizerFeatures(['hair'])");
        EXPECT_TRUE(hair->is_active());
        EXPECT_FALSE(skin->is_active());
        EXPECT_TRUE(log.entries("js_binder").empty());
    }
    // Both are refused: null, and an object that merely looks like an array with its length and
    // index 0.
    const row refused[] = {
        {"vnt.meshfxApi.setRecognizerFeatures(null)", "js value is not an object"},
        {"vnt.meshfxApi.setRecognizerFeatures({0: 'skin', length: 1})", "Bad js::value cast to std::vector<value>"},
    };
    for (const auto& r : refused) {
        log_recording log;
        EXPECT_EQ(legacy("String(" + r.script + ")"), "undefined");
        EXPECT_NE(failed_call(log).find(r.expected), std::string::npos) << r.script << ": " << failed_call(log);
        // hair is still on from the block above, and that state is what gives this check its
        // meaning.
        EXPECT_TRUE(hair->is_active()) << "a refused list changes nothing";
    }
    // A missing list is not treated like null: it is accepted and switches off the mask that was
    // still on.
    legacy("vnt.meshfxApi.setRecognizerFeatures()");
    EXPECT_FALSE(hair->is_active() || skin->is_active()) << "no list is the empty list";
}

TEST_F(scene_api_meshfx, results_of_each_kind) {
    log_recording log;
    EXPECT_EQ(legacy("[vnt.meshfxApi.drawingAreaWidth(), vnt.meshfxApi.drawingAreaHeight(),"
                     " vnt.meshfxApi.visibleAreaWidth(), vnt.meshfxApi.visibleAreaHeight()].join()"),
              "64,32,64,32");
    // The nested array is flattened by join, so its two values end the text as "false,false".
    EXPECT_EQ(legacy("var s = vnt.meshfxApi.getEyesStatus(); [Array.isArray(s), s.length, typeof s[0], s].join()"),
              "true,2,boolean,false,false");
    // The result is a plain array holding the identity rotation, with the real part first.
    EXPECT_EQ(legacy("var r = vnt.meshfxApi.getRotationVector(); [Array.isArray(r), r].join()"), "true,1,0,0,0");
    // Each call returns a matrix of its own: writing m12 of the first leaves the 0 in the second.
    EXPECT_EQ(legacy("var a = vnt.meshfxApi.modelview(); var b = vnt.meshfxApi.modelview(); a.m12 = 5;"
                     "[a instanceof vnt.Mat4x4, a === b, b.m11, b.m12, b.m44].join()"),
              "true,false,1,0,1");
    // Two calls may fall on the same clock value, so the check asks for not less rather than
    // greater.
    EXPECT_EQ(legacy("var t0 = vnt.meshfxApi.getCurrentTimeNs(); var t1 = vnt.meshfxApi.getCurrentTimeNs();"
                     "[typeof t0, t1 >= t0].join()"),
              "number,true");
    EXPECT_EQ(legacy("[vnt.meshfxApi.isMouthOpen(), vnt.meshfxApi.isSmile(), vnt.meshfxApi.isEyebrowUp(),"
                     " vnt.meshfxApi.isDisgust(), vnt.meshfxApi.isMirrored(),"
                     " vnt.meshfxApi.getNamedState('has_glasses')].join()"),
              "false,false,false,false,false,false");
    // No call may have failed up to here. The recording goes on, so the counts below add up: 1
    // after the unknown state, 2 after the call on the class object.
    EXPECT_TRUE(log.entries("js_binder").empty());
    EXPECT_EQ(legacy("String(vnt.meshfxApi.getNamedState('other'))"), "undefined");
    EXPECT_EQ(log.entries("js_binder").size(), 1u);
    EXPECT_EQ(legacy("String(vnt.MeshfxApi.isSmile())"), "undefined") << "the class object holds no API";
    EXPECT_EQ(log.entries("js_binder").size(), 2u);
}

} // namespace
} // namespace vnt
