// What scripts see on the module object "vnt" of each kind of script engine, as one table: every
// key in registration order, the 18 enumerations with their numbers in key order, the classes with
// their prototype functions in order, constructors only where scripts make objects ("Touch" and
// the value records), "export" on every class, and the engine-owned instances.
//
// Each class family keeps its rows in `interface_classes` at the place of its registration.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scene_api_testing.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt {
namespace {

using test::log_recording;

// Compares what a script can list on the module object with tables written out by hand, so a key
// that is added, lost, renamed or moved fails a test. The tables serve twice: module_keys strings
// their names together into the expected key order of the whole module, and the later tests go
// through their rows to check numbers and members. Two engines are compared, the plain one behind
// run and a second from make_meshfx_engine, whose module has one more class and one more instance.
// Anything registered anew needs its row at the matching place and new totals in the tests that
// count rows.
struct enum_row {
    const char* name;
    // A list of pairs and not a map, because the order is part of what is tested and does not
    // follow the numbers: BROWS (6) stands before EYES (5).
    std::vector<std::pair<const char*, int>> values; // in registration order
};

// Built on the first call and kept for the whole run, so the returned reference and pointers to it
// stay valid.
const std::vector<enum_row>& enumerations() {
    // The numbers are written out since they cannot be taken from the position: PixelFormatType
    // goes from 1 to 3, FeatureID has no 33 or 36, and SegmentationMaskType jumps from 17 to 19.
    static const std::vector<enum_row> rows = {
        {"PixelFormatType",
         {{"R8", 0},
          {"RG8", 1},
          {"RGBA8", 3},
          {"BGRA8", 4},
          {"R16F", 5},
          {"RG16F", 6},
          {"RGBA16F", 7},
          {"R32F", 8},
          {"RGBA32F", 9},
          {"RGB10A2", 10},
          {"DEPTH16", 11},
          {"DEPTH24", 12},
          {"DEPTH32F", 13}}},
        {"FeatureID",
         {{"FRX", 0},
          {"ACTION_UNITS", 2},
          {"BACKGROUND", 3},
          {"HAIR", 4},
          {"BROWS", 6},
          {"EYES", 5},
          {"SKIN", 7},
          {"FACE", 8},
          {"LIPS", 9},
          {"LIPS_SHINE", 10},
          {"OCCLUSION", 11},
          {"GLASSES", 12},
          {"ACNE", 13},
          {"HAND_SKELET", 14},
          {"RING", 19},
          {"EYE_BAGS", 15},
          {"FACE_ACNE", 16},
          {"RULER", 17},
          {"HAIR_STRAND", 18},
          {"NECK", 20},
          {"POSE_ESTIMATION", 21},
          {"BODY", 22},
          {"NAILS", 23},
          {"TEX_NAILS", 27},
          {"BEAUTY_PREPROC", 24},
          {"ACNE_EYEBAGS", 25},
          {"HAND_GESTURES", 26},
          {"EYES_CORRECTION", 28},
          {"LIPS_CORRECTION", 29},
          {"FACE_MESH_CORRECTION", 30},
          {"PULSE", 1},
          {"LIGHT_CORRECTION", 31},
          {"WATCH", 32},
          {"EARS", 34},
          {"ACTION_UNITS_ANTIJITTER", 35},
          {"FACE_ATTRIBUTES", 37}}},
        {"TextureFilteringMode", {{"POINT", 0}, {"LINEAR", 1}, {"TRILINEAR", 2}}},
        {"AnimationMode", {{"OFF", 0}, {"LOOP", 1}, {"ONCE", 2}, {"ONCE_REVERSED", 3}, {"FIXED", 4}}},
        {"AttachmentType", {{"COLOR", 0}, {"DEPTH", 1}}},
        {"BlendingMode",
         {{"OFF", 0},
          {"ALPHA", 1},
          {"PREMUL_ALPHA", 2},
          {"ALPHA_RGBA", 3},
          {"SCREEN", 4},
          {"ADD", 5},
          {"MULTIPLY", 6},
          {"MIN", 7},
          {"MAX", 8}}},
        {"ComponentType", {{"FACE_TRACKER", 0}, {"TRANSFORMATION", 1}, {"MESH_INSTANCE", 2}, {"FACE_MORPHING", 3}}},
        {"MorphingType", {{"BEAUTY", 0}, {"MESH", 1}, {"LIPS", 2}}},
        {"ImageType",
         {{"ATTACHMENT", 0},
          {"CUBEMAP", 1},
          {"SEGM_MASK", 2},
          {"TEXTURE", 3},
          {"CAMERA_TEXTURE", 4},
          {"VIDEO", 5},
          {"LUT", 6},
          {"TEXT_TEXTURE", 7},
          {"PROCEDURAL_TEXTURE", 8}}},
        {"ProceduralAlgorithmType", {{"NEURO_BEAUTIFICATION", 1}, {"CAMERA_COMPOSER", 0}}},
        {"ProjectionType", {{"ORTHOGRAPHIC", 0}, {"PERSPECTIVE", 1}}},
        {"CameraTextureFormat", {{"Y", 0}, {"U", 1}, {"V", 2}, {"UV", 3}, {"RGBA", 4}}},
        {"SegmentationMaskType",
         {{"BACKGROUND", 0},
          {"HAIR", 1},
          {"SKIN", 2},
          {"LIPS", 3},
          {"TEETH", 4},
          {"L_EYE", 5},
          {"R_EYE", 6},
          {"L_EYE_PUPIL", 7},
          {"R_EYE_PUPIL", 8},
          {"L_EYE_CORNEOSCLERA", 9},
          {"R_EYE_CORNEOSCLERA", 10},
          {"LIPS_SHINING", 11},
          {"OCCLUSION", 12},
          {"BODY", 13},
          {"HAIR_STRAND", 14},
          {"NECK", 15},
          {"L_BROW", 16},
          {"R_BROW", 17},
          {"FACE", 19},
          {"FACE_SKIN", 20}}},
        {"TriggerType",
         {{"LEFT_EYE_STATUS", 0},
          {"RIGHT_EYE_STATUS", 1},
          {"SMILE_STATUS", 2},
          {"MOUTH_STATUS", 3},
          {"BROWS_RAISED_STATUS", 4},
          {"BROWS_SHIFTED_STATUS", 5},
          {"GLASSES_STATUS", 6}}},
        {"GestureType", {{"NO_GESTURE", 0}, {"LIKE", 1}, {"OK", 2}, {"PALM", 3}, {"ROCK", 4}, {"VICTORY", 5}}},
        {"TriggerStatusType", {{"OPENED", 0}, {"CLOSED", 1}, {"EXISTS", 2}, {"DOESNT_EXIST", 3}}},
        {"AttachmentLoadOp", {{"DONT_CARE", 0}, {"CLEAR", 1}, {"LOAD", 2}}},
        {"AttachmentStoreOp", {{"SAVE", 0}, {"DISCARD", 1}}},
    };
    return rows;
}

// A class and the names its prototype carries, in order ("export" last for classes without a
// constructor; for classes with one, "constructor" and "export" first, then the accessors).
struct class_row {
    // The key without its "vnt." prefix, which the tests put in front when they build a script.
    const char* name;
    // Only the class's own names belong here. "constructor" and "export" are added by the test
    // that compares the keys, because their place depends on the kind of class.
    std::vector<const char*> members;
};

// The interface classes of the scene API, in registration order.
const std::vector<class_row>& interface_classes() {
    // The order of the rows is checked through the module's keys and the order inside a row
    // through the class's keys, so neither can be sorted for looks. A row added or removed also
    // changes the totals 37 and 53 below.
    static const std::vector<class_row> rows = {
        {"Media",
         {"setStartPosition", "setEndPosition", "setLooped", "isLooped", "getStartPosition", "getEndPosition",
          "isPlaying", "play", "pause", "stop", "resume"}},
        {"AudioTrack", {"setVolume", "getVolume", "load", "getCurrentTrack", "asMedia"}},
        {"Video", {"asImage", "getCurrentVideo", "getWidth", "getHeight", "load", "loadByFd", "asMedia"}},
        {"AssetManager",
         {"createImage",
          "createSegmentationMask",
          "createProceduralTexture",
          "createRenderTarget",
          "createAudioTrack",
          "createFace",
          "createMorph",
          "createStaticMesh",
          "createDynamicMesh",
          "uploadMeshData",
          "createMaterial",
          "createMaterialExt",
          "findImage",
          "findRenderTarget",
          "findAudioTrack",
          "findFace",
          "findMorph",
          "findMesh",
          "findMaterial",
          "findHand",
          "createResource"}},
        {"Resource", {"path", "loaded"}},
        {"Parameter", {"create",     "getName",    "setInteger", "getInteger", "setReal",   "getReal",   "setVector3",
                       "getVector3", "setVector4", "getVector4", "setMat2x4",  "getMat2x4", "setMat3x4", "getMat3x4",
                       "setMat4x4",  "getMat4x4",  "setX",       "setY",       "setZ",      "setW"}},
        {"Camera", {"setParameters", "getParameters"}},
        // "setType" is registered twice and keeps its first place.
        {"Attachment",
         {"asImage", "setType", "getAttachmentType", "setClearColor", "getClearColor", "setWidth", "getWidth",
          "setHeight", "getHeight", "getInfo", "setInfo", "setFilteringMode", "getFilteringMode", "setFormat"}},
        {"Face", {"getName", "setIndex", "getIndex", "setFaceMesh", "getFaceMesh"}},
        {"Hand", {"getName", "setMesh", "getMesh", "getGesture"}},
        {"Component", {"getComponentType", "asFaceTracker", "asMeshInstance", "asFaceMorphing", "asTransformation"}},
        {"Cubemap", {"asImage", "loadResource", "load"}},
        {"Entity",
         {"setName", "getName", "addChild", "removeChild", "getChildren", "clearChildren", "findChildByName",
          "getParent", "setActive", "addIntoLayer", "removeFromLayer", "getLayers", "addComponent", "getComponent",
          "removeComponent"}},
        {"Morphing", {"getMorphingType", "getName", "setWarpMesh", "getWarpMesh"}},
        {"BeautyMorphing",
         {"setFaceWeight", "getFaceWeight", "setNoseWeight", "getNoseWeight", "setEyesWeight", "getEyesWeight"}},
        {"FaceMorphing",
         {"create", "setMorphing", "getMorphing", "isVisible", "setVisible", "setWeight", "getWeight", "asComponent",
          "asBeautyMorphing"}},
        {"FaceTracker",
         {"create", "setFace", "getFace", "hasFace", "isMouthOpen", "isSmiling", "isEyebrowsUp", "isDisgust",
          "asComponent", "getEyesStatus", "getEars"}},
        {"HandTracker", {"create", "setHand", "getHand", "asComponent", "setType"}},
        {"Image",
         {"getName", "getImageType", "asAttachment", "asCubemap", "asSegmentationMask", "asTexture", "asVideo",
          "asWeightedLut", "asCameraTexture", "asTextTexture", "asProceduralTexture"}},
        {"NeuroBeautificationProcessedTexture", {"getParameters", "setParameters", "setActive", "isActive"}},
        {"ProceduralTexture",
         {"getAlgorithmType", "asNeuroBeautificationProcessedTexture", "asCameraComposer", "getSrcImage", "setSrcImage",
          "asImage"}},
        {"CameraComposer",
         {"getBackgroundImage", "getBackgroundVideo", "setBackgroundImage", "setBackgroundImageByFd",
          "setBackgroundVideoByFd", "enableBlur", "setBlurRadius", "setTransparencyFactor", "setRotation", "setScale",
          "setBackgroundColor", "setClearColor", "setContentMode"}},
        {"TextTexture",
         {"asImage", "getWidth", "getHeight", "setWidth", "setHeight", "setText", "getText", "setFont", "loadResource",
          "getFont"}},
        {"CameraTexture", {"asImage", "getFormat", "setFormat"}},
        {"Mesh", {"getName", "getSubGeometries", "getAnimations"}},
        {"Texture",
         {"load", "loadResource", "loadByFd", "asImage", "getWidth", "getHeight", "getLayers", "setMips", "hasMips",
          "setTiling", "getTiling", "setFiltering", "getFilteringMode"}},
        {"Material",
         {"getName", "addParameter", "getParameters", "findParameter", "removeParameter", "getState", "setState",
          "addImage", "getSamplers", "getImages"}},
        {"Layer", {"create", "setName", "getName", "setActive", "isActive", "enableMorphing", "isMorphingEnabled"}},
        {"PhysicsSimulator",
         {"setInvMass", "setConstraint", "setDamping", "setSphereCollider", "setGravity", "setBonesInMvSpace",
          "reset"}},
        {"MeshInstance",
         {"create",
          "setVisible",
          "isVisible",
          "setSubGeometryMaterial",
          "getSubGeometryMaterial",
          "getMaterials",
          "setMesh",
          "getMesh",
          "animationChange",
          "animationPlay",
          "animationPause",
          "animationSeek",
          "getAnimation",
          "getAnimationMode",
          "getAnimationPosNS",
          "isAnimationPlaying",
          "getAnimationDurationNS",
          "asComponent",
          "getAnimationTimeOffsetNS",
          "setAnimationTimeOffsetNS",
          "getPhysicsSimulator"}},
        {"RenderList",
         {"create", "setName", "getName", "addTask", "getTaskLayer", "getTaskTarget", "getTasksCount",
          "getTaskSubGeometries", "clear"}},
        {"RenderTarget",
         {"getName", "setSamplesCount", "getSamplesCount", "setExtent", "getWidth", "getHeight", "setScale", "geScale",
          "addAttachment", "removeAttachment", "getAttachments"}},
        {"Scene",
         {"setName",
          "getName",
          "getRoot",
          "getAssetManager",
          "addLayer",
          "getLayers",
          "getComponents",
          "getLayer",
          "setRenderList",
          "getRenderList",
          "removeLayer",
          "clearRenderList",
          "getCamera",
          "enableRecognizerFeature",
          "disableRecognizerFeature",
          "addFeatureParam",
          "addEffectEvent",
          "createEntity",
          "getTriggerStatus",
          "getSurfaceWidth",
          "getSurfaceHeight",
          "findGlobalMaterialParameter"}},
        {"SegmentationMask", {"getMaskType", "asImage", "setActive", "isActive"}},
        {"Transformation3D",
         {"create", "asComponent", "setTranslation", "getTranslation", "setRotation", "getRotation", "setScale",
          "getScale"}},
        {"WeightedLut", {"setWeight", "getWeight", "asImage", "loadResource", "load"}},
        {"RenderInfo", {"getFrxVersion", "getPlatform", "getEngineVersion"}},
    };
    return rows;
}

// The classes that scripts can construct with new. Their members are accessors for fields, and
// their keys are expected after "constructor" and "export", so Vec3 reads
// "constructor,export,x,y,z".
const std::vector<class_row>& records() {
    static const std::vector<class_row> rows = {
        {"State", {"blending", "zWrite", "zTest", "colorWrite", "backFaces", "coverage"}},
        {"FeatureParameter", {"x", "y", "z", "w"}},
        {"Vec3", {"x", "y", "z"}},
        {"Vec4", {"x", "y", "z", "w"}},
        {"Mat2x4", {"m11", "m12", "m13", "m14", "m21", "m22", "m23", "m24"}},
        {"Mat3x4", {"m11", "m12", "m13", "m14", "m21", "m22", "m23", "m24", "m31", "m32", "m33", "m34"}},
        {"Mat4x4",
         {"m11", "m12", "m13", "m14", "m21", "m22", "m23", "m24", "m31", "m32", "m33", "m34", "m41", "m42", "m43",
          "m44"}},
        {"CameraParameters", {"projection", "zNear", "zFar", "fov", "frameWidth", "frameHeight"}},
        {"EyesStatus", {"isLeftOpen", "isRightOpen"}},
        {"AttachmentInfo", {"loadBehaviour", "storedBehaviour", "format", "clearColor", "generateMipmaps"}},
        {"Ear", {"translate", "visible"}},
    };
    return rows;
}

// These come first among the module's keys, before the scene API. Touch is the one row here with a
// constructor, and the class test picks it out by name.
const std::vector<class_row>& scripting_types() {
    static const std::vector<class_row> rows = {
        {"Touch", {"x", "y", "id"}},
        {"EventListener", {"on", "once", "off"}},
        {"Ruler", {"getValue"}},
        {"HeartRateMonitor", {"getPulse", "getDetectionProgress"}},
    };
    return rows;
}

// Kept apart from the tables because only the second engine has this class; module_keys adds its
// name on request, and the class test checks it on that engine alone.
const class_row meshfx_class = {"MeshfxApi", {"drawingAreaWidth",  "drawingAreaHeight", "visibleAreaWidth",
                                              "visibleAreaHeight", "playSound",         "playSoundRange",
                                              "stopSound",         "pauseSound",        "setSoundVolume",
                                              "playVideo",         "playVideoRange",    "pauseVideo",
                                              "stopVideo",         "effectEvent",       "setRecognizerFeatures",
                                              "meshfxMsg",         "meshfxReset",       "print",
                                              "getCurrentTimeNs",  "isMouthOpen",       "isSmile",
                                              "isEyebrowUp",       "isDisgust",         "getEyesStatus",
                                              "setVideoFile",      "modelview",         "getNamedState",
                                              "isMirrored",        "getRotationVector"}};

// Gives the same text as a script's join() without arguments, so a whole list is compared as one
// string: a and b become "a,b".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    // The comma goes in front of every part but the first, so none trails at the end.
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

// Works for the class tables only; the enumerations have a row type of their own, and module_keys
// loops over them itself.
std::vector<std::string> names_of(const std::vector<class_row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.emplace_back(r.name);
    return out;
}

// The module's keys of a script engine, in order: the scripting types, "log" and their instances,
// then the scene API (enumerations, interface classes, records), then what the engine adds.
std::vector<std::string> module_keys(bool meshfx) {
    // Adds up to 75 keys for the plain engine: 4 scripting types, 4 keys for log and the
    // instances, 18 enumerations, 37 interface classes, 11 records and the scene. With the second
    // engine's class and instance it is 77.
    std::vector<std::string> keys = names_of(scripting_types());
    for (const char* k : {"log", "eventListener", "ruler", "heartRateMonitor"}) keys.emplace_back(k);
    for (const auto& e : enumerations()) keys.emplace_back(e.name);
    for (const auto& c : names_of(interface_classes())) keys.push_back(c);
    for (const auto& r : names_of(records())) keys.push_back(r);
    // The class goes in before the scene and its instance after it, so the two cannot be added in
    // one step.
    if (meshfx) keys.emplace_back("MeshfxApi");
    keys.emplace_back("scene");
    if (meshfx) keys.emplace_back("meshfxApi");
    return keys;
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class scene_api_surface : public test::scene_api_gl_test {};

TEST_F(scene_api_surface, module_keys_in_registration_order) {
    // getOwnPropertyNames also lists keys that are not enumerable, so an extra key cannot hide
    // from the comparison. It keeps string keys in the order they were created, which makes this a
    // check of the registration order too.
    EXPECT_EQ(run("Object.getOwnPropertyNames(vnt).join()"), joined(module_keys(false)));
    // A second engine beside the fixture's own; run keeps talking to the first one.
    auto& legacy = make_meshfx_engine();
    EXPECT_EQ(legacy.eval_to_text("Object.getOwnPropertyNames(vnt).join()"), joined(module_keys(true)));
    // Asked after the second engine exists, so this also shows that its additions do not leak into
    // the first engine's module. The two typeof texts are simply glued together.
    EXPECT_EQ(run("typeof vnt.meshfxApi + typeof vnt.MeshfxApi"), "undefinedundefined");
}

TEST_F(scene_api_surface, enumerations_hold_the_engine_numbers_in_key_order) {
    // Sums the enumerators over all rows for the total checked after the loop.
    std::size_t count = 0;
    for (const auto& e : enumerations()) {
        std::vector<std::string> expected;
        // Builds the text the script is to produce, for example "POINT=0,LINEAR=1,TRILINEAR=2" for
        // TextureFilteringMode.
        for (const auto& [name, number] : e.values)
            expected.push_back(std::string(name) + "=" + std::to_string(number));
        count += e.values.size();
        const std::string object = std::string("vnt.") + e.name;
        // The script lists the keys in their own order and reads each value back, so a wrong name,
        // number or position fails in one comparison, and the message names the enumeration.
        EXPECT_EQ(run("Object.keys(" + object + ").map(function(k) { return k + '=' + " + object + "[k]; }).join()"),
                  joined(expected))
            << e.name;
    }
    // The totals pin the tables themselves. A new enumeration or enumerator needs its row and a
    // new number here: 18 enumerations with 135 enumerators between them.
    EXPECT_EQ(enumerations().size(), 18u);
    EXPECT_EQ(count, 135u);
    // A script's own object: changing it changes nothing the engine reads.
    EXPECT_EQ(run("vnt.BlendingMode.ADD = 7; [vnt.BlendingMode.ADD, typeof vnt.FeatureID.FACE_MATCH].join()"),
              "7,undefined");
}

TEST_F(scene_api_surface, classes_carry_their_functions_in_order_and_export_everywhere) {
    // Pairs a table with the way its classes are made, so that one loop can cover all four tables.
    struct kind {
        // Points at a table without owning it, which works because the tables outlive the loop.
        // The address also serves to recognise the second engine's table.
        const std::vector<class_row>* rows;
        bool constructor;
    };
    // Wraps the single class into a table so that it can go through the same loop as the others.
    const std::vector<class_row> meshfx_rows = {meshfx_class};
    EXPECT_EQ(interface_classes().size(), 37u);
    // 4 scripting types, 37 interface classes, 11 records and the second engine's one class make
    // 53.
    EXPECT_EQ(scripting_types().size() + interface_classes().size() + records().size() + meshfx_rows.size(), 53u);
    EXPECT_EQ(meshfx_class.members.size(), 29u);
    auto& legacy = make_meshfx_engine();
    // Takes the engine as an argument so that both engines are held to the same expectation for a
    // row.
    const auto check = [&](scripting::js_script_engine& on, const class_row& row, bool constructor) {
        const std::string cls = std::string("vnt.") + row.name;
        std::vector<std::string> expected;
        // The position of "export" depends on the kind: Touch must read
        // "constructor,export,x,y,id", but Ruler "getValue,export".
        if (constructor) {
            expected.push_back("constructor");
            expected.push_back("export");
        }
        for (const char* m : row.members) expected.emplace_back(m);
        if (!constructor) expected.push_back("export");
        // A class without a constructor is a plain object that serves as the prototype itself, so
        // its functions are looked up directly on it and not under ".prototype".
        const std::string prototype = constructor ? cls + ".prototype" : cls;
        // Object.keys returns enumerable names only, so "constructor" and "export" have to be
        // enumerable here, unlike the constructor entry of an ordinary JavaScript function's
        // prototype.
        EXPECT_EQ(on.eval_to_text("Object.keys(" + prototype + ").join()"), joined(expected)) << row.name;
        // Two checks in one text: the kind of the class, and that "export" leads back to the class
        // itself. The result is "function,true" with a constructor and "object,true" without.
        EXPECT_EQ(on.eval_to_text("typeof " + cls + " + ',' + (" + prototype + ".export === " + cls + ")"),
                  std::string(constructor ? "function" : "object") + ",true")
            << row.name;
        if (!constructor) {
            // A plain object cannot be called. The script catches the error and returns its name,
            // so a call that went through would show up as "called".
            EXPECT_EQ(on.eval_to_text("try { " + cls + "(); 'called' } catch (e) { e.name }"), "TypeError") << row.name;
        }
    };
    // The flag holds for a whole table, which is why Touch, the exception among the scripting
    // types, is handled inside the loop.
    for (const kind& k : {kind{&scripting_types(), false}, kind{&interface_classes(), false}, kind{&records(), true},
                          kind{&meshfx_rows, false}}) {
        for (const auto& row : *k.rows) {
            // Made into a std::string first, because comparing the bare pointer with the literal
            // would compare addresses and not text.
            const bool constructor = k.constructor || std::string(row.name) == "Touch";
            // The plain engine lacks the second engine's class, so that table is skipped here and
            // 52 classes are checked. The second engine has every class and gets all 53.
            if (k.rows != &meshfx_rows) check(*engine, row, constructor);
            check(legacy, row, constructor);
        }
    }
    // The engine's instances have the class object itself as their prototype, which is how they
    // come by its functions. The first part shows that they are also ordinary objects to the
    // script's own Object.
    EXPECT_EQ(run("(vnt.scene instanceof Object) + ',' + (Object.getPrototypeOf(vnt.scene) === vnt.Scene) + ',' +"
                  "(Object.getPrototypeOf(vnt.eventListener) === vnt.EventListener)"),
              "true,true,true");
    // The same link for the instance that only the second engine has.
    EXPECT_EQ(legacy.eval_to_text("Object.getPrototypeOf(vnt.meshfxApi) === vnt.MeshfxApi"), "true");
}

// Every static of the scene API answers on its class object, on any instance (whose `this` it
// ignores) and detached from both.
TEST_F(scene_api_surface, statics_answer_on_the_class_an_instance_or_detached) {
    // One static call and how to judge its result; the test turns each row into three scripts that
    // differ only in how the function is reached.
    struct row {
        const char* cls;
        // Split at its first parenthesis below, so it must hold one and have the bare function
        // name in front of it.
        const char* call;     // the static's name and arguments
        // Where names are used, this object gets a different one from the call, such as 'i'
        // against 'l' for Layer. The result must then carry 'l', which shows that it was not taken
        // from the instance.
        const char* instance; // an object whose own static is called; none: a plain object's
        const char* result;   // an expression of the result `r`
        const char* expected;
    };
    // The numbers expected from getComponentType are those of the ComponentType table: 0
    // FACE_TRACKER, 1 TRANSFORMATION, 2 MESH_INSTANCE, 3 FACE_MORPHING. That table has no kind for
    // hands, so HandTracker is recognised by its prototype instead.
    const row rows[] = {
        {"Parameter", "create('p')", "vnt.Parameter.create('i')", "r.getName()", "p"},
        {"FaceMorphing", "create(1)", "vnt.FaceMorphing.create(0)", "r.asComponent().getComponentType()", "3"},
        {"FaceTracker", "create()", "vnt.FaceTracker.create()", "r.asComponent().getComponentType()", "0"},
        {"HandTracker", "create()", "vnt.HandTracker.create()", "Object.getPrototypeOf(r) === vnt.HandTracker", "true"},
        {"Layer", "create('l')", "vnt.Layer.create('i')", "r.getName()", "l"},
        {"MeshInstance", "create()", "vnt.MeshInstance.create()", "r.asComponent().getComponentType()", "2"},
        {"RenderList", "create('rl')", "vnt.RenderList.create('i')", "r.getName()", "rl"},
        {"Transformation3D", "create()", "vnt.Transformation3D.create()", "r.asComponent().getComponentType()", "1"},
        // "RenderInfo" has no instances: a plain object holding the function stands in.
        {"RenderInfo", "getFrxVersion()", nullptr, "r", "43"},
        {"RenderInfo", "getPlatform()", nullptr, "r", "win32"},
        {"RenderInfo", "getEngineVersion()", nullptr, "typeof r + (r.length > 0)", "stringtrue"},
    };
    // Opened before the loop, so it covers all 33 calls, eleven rows in three forms each.
    log_recording log(severity_level::warning);
    for (const auto& r : rows) {
        const std::string call = r.call;
        // "create('p')" is cut into the name create and the arguments ('p'), parentheses included,
        // so the function can be fetched by name first and called later.
        const std::string name = call.substr(0, call.find('('));
        const std::string arguments = call.substr(call.find('('));
        const std::string on_class = std::string("vnt.") + r.cls + "." + call;
        // With an instance this gives (vnt.Layer.create('i')).create('l'). Without one, the
        // function is hung on a plain object and called from there, as in ({f:
        // vnt.RenderInfo.getPlatform}).f(), so that `this` is an object of no engine class.
        const std::string on_instance = r.instance ? std::string("(") + r.instance + ")." + call
                                                   : std::string("({f: vnt.") + r.cls + "." + name + "}).f" + arguments;
        // Passing the function as an argument drops the object it was read from, so the call
        // inside has no receiver at all.
        const std::string detached =
            std::string("(function(f) { return f") + arguments + "; })(vnt." + r.cls + "." + name + ")";
        // Each form is handed to a small function as r, so the row's expression can use the result
        // several times while the call is made once. String() turns numbers and booleans into
        // text, so 3 is compared as "3".
        for (const std::string& made : {on_class, on_instance, detached})
            EXPECT_EQ(run("(function(r) { return String(" + std::string(r.result) + "); })(" + made + ")"), r.expected)
                << made;
    }
    // A failed call is logged under this tag, so an empty list shows that no form of any static
    // merely happened to give the right text after an error.
    EXPECT_TRUE(log.entries("js_binder").empty());
}

TEST_F(scene_api_surface, log_writes_its_first_argument_as_text) {
    // Each script is paired with the text it must log. A missing argument counts as undefined, an
    // object is converted as String() would do it, and arguments after the first are dropped.
    const std::pair<const char*, const char*> rows[] = {
        {"vnt.log('hello')", "hello"},           {"vnt.log()", "undefined"}, {"vnt.log({a: 1})", "[object Object]"},
        {"vnt.log('first', 'second')", "first"}, {"vnt.log(2.5)", "2.5"},
    };
    for (const auto& [script, text] : rows) {
        // A new recording for each row, so the count of one below belongs to this script alone. No
        // level is given, unlike the recordings that start at warning, since the record looked for
        // here is only an info.
        log_recording log;
        // The function gives nothing back; String() makes that undefined visible as text.
        EXPECT_EQ(run("String(" + std::string(script) + ")"), "undefined") << script;
        const auto records = log.entries("SceneApi");
        // Fatal, because the next lines read the first record. It ends the whole test, so later
        // rows do not run after such a failure.
        ASSERT_EQ(records.size(), 1u) << script;
        EXPECT_EQ(records[0].level, severity_level::info);
        EXPECT_EQ(log_recording::text(records[0]), text) << script;
        // A call without arguments or with an object must count as a normal call, not as a failed
        // one.
        EXPECT_TRUE(log.entries("js_binder").empty()) << script;
    }
}

} // namespace
} // namespace vnt
