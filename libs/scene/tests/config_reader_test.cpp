// The configuration reader as a whole: one table of broken configurations over every section (the
// exception type and the text after the location), the nesting limit, finding and parsing
// "config.json", the order of the deferred loads, the global parameters and action units, the
// script hand-over to the recording factory, and the face tracker count.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "config_testing.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/scene/internal/render_list.hpp"

namespace {

using namespace vnt;
using json = nlohmann::json;

// Which exception class a row expects. The three json kinds are the nlohmann classes, which derive
// from std::exception and not from std::logic_error or std::runtime_error, so they need handlers
// of their own in message_of. std_range is std::out_of_range, a subclass of std::logic_error, kept
// apart from logic so that a row can insist on the exact class.
enum class kind { logic, runtime, json_type, json_range, json_parse, std_range };

// One row of the table: a configuration text, the exception it must raise and the message that is
// left once the location is stripped. A row makes one test, with its name taken from the first
// field, so two names may not become equal after the punctuation has been replaced by underscores.
struct broken {
    const char* name;
    std::string text;
    kind expected;
    std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it the struct would be shown as a dump of its bytes, so the row is reduced to its name. It has
// to stay in the namespace of broken to be found.
void PrintTo(const broken& row, std::ostream* out) { *out << row.name; }

// Puts a valid scene name in front of the given members, so that a row fails on its own fault and
// not on the missing scene. The argument is one or more complete members without outer braces and
// may not be empty, because the comma before it would then be a syntax error. For example
// "layers": [] becomes {"scene": "x", "layers": []}.
std::string with_scene(const std::string& rest) { return R"({"scene": "x", )" + rest + "}"; }
// Takes the value of "assets" as a complete JSON value with its own braces. The brace that ends
// the whole document is added by with_scene, so the rows balance just the braces they open
// themselves.
std::string with_assets(const std::string& assets) { return with_scene(R"("assets": )" + assets); }
// Makes arrays inside one another: nested(3) is [[[]]], three levels deep. When the result is put
// in through with_scene, the outer object counts as one more level, so nested(64) there reaches
// depth 65.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A full text of the exception thrown, matched by kind.
std::string message_of(test::config_fixture& f, const broken& row, bool& engine_form) {
    // Stays in place when nothing is thrown. As no row expects these words, a configuration that
    // reads without error fails its test and the failure output says why.
    std::string text = "no exception";
    {
        // The inner block limits the capture to the read itself. It ends before the text is
        // examined and before the calling test makes its checks, so their output is not captured.
        test::capture_stderr err;
        try {
            f.read(row.text);
        } catch (const nlohmann::json::type_error& e) {
            // The pattern shared by the handlers: with the expected class the plain text is kept,
            // with another one the class name goes in front. A type_error in a row of kind runtime
            // gives "type_error: ...", which cannot equal the row's message, so a single string
            // comparison checks the class and the wording together.
            text = row.expected == kind::json_type ? e.what() : std::string("type_error: ") + e.what();
        } catch (const nlohmann::json::out_of_range& e) {
            // This is the exception nlohmann throws from at() for a missing key. It is unrelated
            // to std::out_of_range despite the name, hence the longer prefix that tells the two
            // apart in a failure.
            text = row.expected == kind::json_range ? e.what() : std::string("json out_of_range: ") + e.what();
        } catch (const nlohmann::json::parse_error& e) {
            // Raised for text that is not JSON, before a section is looked at. The row of this
            // kind is compared more loosely in the test body.
            text = row.expected == kind::json_parse ? e.what() : std::string("parse_error: ") + e.what();
        } catch (const std::out_of_range& e) {
            // This handler must stand before the one for std::logic_error. std::out_of_range
            // derives from it, and handlers are tried from top to bottom, so in the other order
            // this one would not be reached and the std_range row would report a logic_error.
            text = row.expected == kind::std_range ? e.what() : std::string("std::out_of_range: ") + e.what();
        } catch (const std::logic_error& e) {
            // Receives the remaining logic errors, which in the table are mostly failed conditions
            // whose source text is part of the message, such as "assets_iter->second.is_object()".
            text = row.expected == kind::logic ? e.what() : std::string("logic_error: ") + e.what();
        } catch (const std::runtime_error& e) {
            // The last handler. An exception outside these six classes leaves the function and is
            // reported by GoogleTest as an uncaught exception in the test body.
            text = row.expected == kind::runtime ? e.what() : std::string("runtime_error: ") + e.what();
        }
    }
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. It has to happen before the location is stripped, since the prefix is gone afterwards.
    // A text that got a class name in front because of a wrong kind counts as not having the
    // engine form.
    engine_form = text.rfind("At ", 0) == 0;
    // The table holds the words after the location, so that moving code in the reader does not
    // break the rows. The json rows also leave out the bracketed identifier with which nlohmann
    // begins its messages, for example "type must be string, but is number".
    return test::strip_location(text);
}

// Shared by the rows for an empty object and for an array: a document that is not an object is
// reported as lacking a scene too. The end of the text is the failed condition itself, so renaming
// that variable in the reader changes the message. The constant must be defined above the table,
// because objects of one source file are initialised from top to bottom.
const std::string missing_scene = "Malformed config.json: missing the required property 'scene'. You may be trying to "
                                  "load an effect for SDK v0.x which is not compatible with the SDK v1.x: "
                                  "scene_name_iter != config_json.end()";
// A complete state member without enclosing braces, ready to be pasted into a material. Materials
// need a state, so rows about samplers, parameters or names add this one to make their own fault
// the one that is reported.
const std::string state =
    R"("state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": false})";
const std::string colour_attachment = R"("attachments": {"c": {"type": "color"}})";

// Rows follow the sections of the configuration and vary one fault at a time. Numbers sit just
// beyond a bound: 16385 is refused as a texture size, 2147483648 is one more than the largest int,
// and 3.5e38 exceeds the largest float of about 3.4e38. The wording tells two checks apart:
// "number out of range" means the value does not fit its type, "size out of range" that it fits
// but is too large for a texture. The "not json" row has an empty message because its wording is
// not compared in full.
const broken broken_configs[] = {
    // reader
    {"empty object", "{}", kind::logic, missing_scene},
    {"not an object", "[]", kind::logic, missing_scene},
    {"scene not a string", R"({"scene": 1})", kind::json_type, "type must be string, but is number"},
    {"assets not an object", with_assets("[]"), kind::logic, "assets_iter->second.is_object()"},
    {"materials not an object", with_assets(R"({"materials": []})"), kind::json_type,
     "type must be object, but is array"},
    {"global_params a string", with_scene(R"("global_params": "a")"), kind::json_type,
     "type must be array, but is string"},
    {"action unit not a string", with_scene(R"("action_units": [1])"), kind::json_type,
     "type must be string, but is number"},
    {"depth 65", with_scene(R"("layers": )" + nested(64)), kind::runtime,
     "config.json is nested too deeply (more than 64 levels)"},
    {"not json", R"({"scene": )", kind::json_parse, ""},
    // attachments
    {"attachment without type", with_assets(R"({"attachments": {"a": {}}})"), kind::json_range, "key 'type' not found"},
    {"attachment of another type", with_assets(R"({"attachments": {"a": {"type": "stencil"}}})"), kind::runtime,
     "invalid attachment type: stencil"},
    {"attachment not an object", with_assets(R"({"attachments": {"a": 1}})"), kind::json_type,
     "cannot use at() with number"},
    {"negative size", with_assets(R"({"attachments": {"a": {"type": "color", "size": {"width": -1}}}})"), kind::runtime,
     "`width`: number out of range: -1"},
    {"boolean size", with_assets(R"({"attachments": {"a": {"type": "color", "size": {"height": true}}}})"),
     kind::json_type, "type must be number, but is boolean"},
    {"size beyond a texture", with_assets(R"({"attachments": {"a": {"type": "color", "size": {"width": 16385}}}})"),
     kind::runtime, "`width`: size out of range: 16385"},
    {"size beyond 31 bits", with_assets(R"({"attachments": {"a": {"type": "depth", "size": {"width": 2147483648}}}})"),
     kind::runtime, "`width`: size out of range: 2147483648"},
    {"clear not numbers", with_assets(R"({"attachments": {"a": {"type": "color", "clear": ["r"]}}})"), kind::json_type,
     "type must be number, but is string"},
    // render targets
    {"target naming no attachment", with_scene(R"("render_targets": {"rt": ["c"]})"), kind::runtime,
     "cannot find value with key `c`"},
    {"target naming an image",
     with_scene(R"("render_targets": {"rt": ["t"]}, "assets": {"images": {"t": {"type": "lut"}}})"), kind::runtime,
     "cannot find value with key `t`"},
    {"target object without attachments", with_scene(R"("render_targets": {"rt": {"width": 4}})"), kind::json_type,
     "type must be array, but is object"},
    {"target width beyond int",
     with_scene(R"("render_targets": {"rt": {"attachments": [], "width": 2147483648, "height": 1}})"), kind::runtime,
     "`width`: number out of range: 2147483648"},
    {"target height beyond a texture",
     with_scene(R"("render_targets": {"rt": {"attachments": [], "width": 1, "height": 16385}})"), kind::runtime,
     "`height`: size out of range: 16385"},
    // render list
    {"empty render list", with_scene(R"("render_list": {})"), kind::logic, "!m_render_lists.empty()"},
    {"null render list", with_scene(R"("render_list": null)"), kind::logic, "!m_render_lists.empty()"},
    {"task without layer", with_scene(R"("render_list": {"a": [{"render_target": "rt"}]})"), kind::json_range,
     "key 'layer' not found"},
    {"task without target", with_scene(R"("render_list": {"a": [{"layer": "l"}]})"), kind::json_range,
     "key 'render_target' not found"},
    {"task naming no target", with_scene(R"("render_list": {"a": [{"layer": "l", "render_target": "rt"}]})"),
     kind::runtime, "cannot find value with key `rt`"},
    {"task naming no blit",
     with_scene(
         R"("render_targets": {"rt": []}, "render_list": {"a": [{"layer": "l", "render_target": "rt", "blit": "b"}]})"),
     kind::runtime, "cannot find value with key `b`"},
    // images
    {"image without type", with_assets(R"({"images": {"i": {}}})"), kind::logic, "type_it != image.value().end()"},
    {"image list of names", with_assets(R"({"images": "i"})"), kind::logic, "type_it != image.value().end()"},
    {"texture without file", with_assets(R"({"images": {"t": {"type": "texture"}}})"), kind::runtime,
     "Unspecified file name in texture t"},
    {"texture mips not boolean", with_assets(R"({"images": {"t": {"type": "texture", "mips": "yes"}}})"),
     kind::json_type, "type must be boolean, but is string"},
    {"camera without format", with_assets(R"({"images": {"c": {"type": "camera"}}})"), kind::runtime,
     "cannot find format field in camera image c"},
    {"camera of another format", with_assets(R"({"images": {"c": {"type": "camera", "format": "rgb"}}})"),
     kind::runtime, "invalid camera texture format in image c"},
    {"cubemap without file", with_assets(R"({"images": {"c": {"type": "cubemap"}}})"), kind::runtime,
     "Uspecified ktx file name in cubemap c"},
    {"video image", with_assets(R"({"images": {"v": {"type": "video"}}})"), kind::runtime,
     "not supported image type: video"},
    {"mask without feature", with_assets(R"({"images": {"m": {"type": "segmentation_mask"}}})"), kind::logic,
     "Unspecified recognizer_feature_name in segmentation_mask m: feature_it != image.value().end()"},
    {"mask of no feature",
     with_assets(R"({"images": {"m": {"type": "segmentation_mask", "recognizer_feature_name": "ears"}}})"),
     kind::runtime, "Unknown segmentation mask name."},
    {"procedural without algorithm", with_assets(R"({"images": {"p": {"type": "procedural_texture"}}})"), kind::logic,
     "Unspecified algorithm in procedural_texture p: algorithm_it != image.value().end()"},
    {"procedural of no algorithm",
     with_assets(R"({"images": {"p": {"type": "procedural_texture", "algorithm": "blur"}}})"), kind::std_range,
     "Unknown procedural texture algorithm: `blur`"},
    {"procedural naming no source",
     with_assets(
         R"({"images": {"p": {"type": "procedural_texture", "algorithm": "camera_composer", "src_image": "s"}}})"),
     kind::runtime, "cannot find value with key `s`"},
    {"text size beyond a texture", with_assets(R"({"images": {"t": {"type": "text_texture", "width": 100000}}})"),
     kind::runtime, "`width`: size out of range: 100000"},
    {"image kind held by attachment",
     with_assets(
         R"({"attachments": {"a": {"type": "color"}}, "images": {"a": {"type": "texture", "file_name": "a.png"}}})"),
     kind::logic, "Bad asset cast"},
    {"mask name held by attachment",
     with_assets(
         R"({"attachments": {"a": {"type": "color"}}, "images": {"a": {"type": "segmentation_mask", "recognizer_feature_name": "hair"}}})"),
     kind::logic, "img_it->second->get_type() == interfaces::image_type::segmentation_mask"},
    // names that leave the resource roots
    {"absolute texture", with_assets(R"({"images": {"t": {"type": "texture", "file_name": "/etc/passwd"}}})"),
     kind::runtime, "Resource names in config.json must be relative: `/etc/passwd`"},
    {"file url", with_assets(R"({"images": {"t": {"type": "lut", "file_name": "file:///x"}}})"), kind::runtime,
     "Resource names in config.json must be relative: `file:///x`"},
    {"drive letter", with_assets(R"({"images": {"t": {"type": "cubemap", "file_name": "C:/x.png"}}})"), kind::runtime,
     "Resource names in config.json must be relative: `C:/x.png`"},
    {"backslash root", with_assets(R"({"images": {"t": {"type": "texture", "file_name": "\\etc\\passwd"}}})"),
     kind::runtime, "Resource names in config.json must be relative: `\\etc\\passwd`"},
    {"http font", with_assets(R"({"images": {"t": {"type": "text_texture", "font": "http://h/f.ttf"}}})"),
     kind::runtime, "Resource names in config.json must be relative: `http://h/f.ttf`"},
    {"absolute audio", with_assets(R"({"media": {"m": {"type": "audio", "file_name": "/a.ogg"}}})"), kind::runtime,
     "Resource names in config.json must be relative: `/a.ogg`"},
    {"absolute video", with_assets(R"({"media": {"m": {"type": "video", "file_name": "/v.mp4"}}})"), kind::runtime,
     "Resource names in config.json must be relative: `/v.mp4`"},
    {"absolute mesh", with_assets(R"({"meshes": {"m": "/m.skm2"}})"), kind::runtime,
     "Resource names in config.json must be relative: `/m.skm2`"},
    {"absolute material name", with_assets(R"({"materials": {"/x": {)" + state + "}}}"), kind::runtime,
     "Resource names in config.json must be relative: `/x`"},
    {"absolute shader after the resources marker",
     with_assets(R"({"materials": {"m": {"path": "$resources$//x", )" + state + "}}}"), kind::runtime,
     "Resource names in config.json must be relative: `/x`"},
    {"absolute script", with_scene(R"("script": {"type": "scene", "entry_point": "/x.js"})"), kind::runtime,
     "Resource names in config.json must be relative: `/x.js`"},
    {"absolute inline face mesh",
     with_scene(
         R"("entities": {"e": {"components": {"face_tracker": {"face": {"index": 0, "mesh": "/f.skm2", "entity_name": "c"}}}}})"),
     kind::runtime, "Resource names in config.json must be relative: `/f.skm2`"},
    {"absolute inline morph mesh",
     with_scene(
         R"("entities": {"e": {"components": {"face_tracker": {"face": {"index": 0}, "face_morphing": {"mesh": "file:/m.skm2"}}}}})"),
     kind::runtime, "Resource names in config.json must be relative: `file:/m.skm2`"},
    // media
    {"media without type", with_assets(R"({"media": {"m": {}}})"), kind::runtime, "Unspecified type in media m"},
    {"media of another type", with_assets(R"({"media": {"m": {"type": "midi"}}})"), kind::runtime,
     "Invalid media type: midi"},
    {"media position beyond a float",
     with_assets(R"({"media": {"m": {"type": "audio", "file_name": "a.ogg", "from": 3.5e38}}})"), kind::runtime,
     "`from`: number out of range: 3.5e+38"},
    // materials
    {"material without state", with_assets(R"({"materials": {"m": {}}})"), kind::logic,
     "state_iter != material.value().end()"},
    {"state without blend", with_assets(R"({"materials": {"m": {"state": {}}}})"), kind::json_range,
     "key 'blend' not found"},
    {"state not an object", with_assets(R"({"materials": {"m": {"state": 1}}})"), kind::json_type,
     "cannot use at() with number"},
    {"sampler without name", with_assets(R"({"materials": {"m": {"samplers": [{}], )" + state + "}}}"),
     kind::json_range, "key 'name' not found"},
    {"sampler naming no image",
     with_assets(R"({"materials": {"m": {"samplers": [{"name": "s", "image": "i"}], )" + state + "}}}"), kind::runtime,
     "cannot find value with key `i`"},
    {"parameter of another type",
     with_assets(R"({"materials": {"m": {"parameters": {"p": {"type": "vec3", "value": [1, 2, 3]}}, )" + state + "}}}"),
     kind::runtime, "'p': unknow parameter type: 'vec3'. Valid types are: 'vec4', 'mat4x4'."},
    {"parameter without type",
     with_assets(R"({"materials": {"m": {"parameters": {"p": {"value": []}}, )" + state + "}}}"), kind::logic,
     "Unspecified type in parameter p: type_it != parameter.value().end()"},
    {"parameter without value",
     with_assets(R"({"materials": {"m": {"parameters": {"p": {"type": "vec4"}}, )" + state + "}}}"), kind::logic,
     "Unspecified value in parameter p: value_it != parameter.value().end()"},
    {"short vec4",
     with_assets(R"({"materials": {"m": {"parameters": {"p": {"type": "vec4", "value": [1, 2, 3]}}, )" + state + "}}}"),
     kind::runtime, "`p`: `value` needs 4 numbers"},
    {"short mat4x4",
     with_assets(R"({"materials": {"m": {"parameters": {"p": {"type": "mat4x4", "value": [1, 2, 3, 4]}}, )" + state +
                 "}}}"),
     kind::runtime, "`p`: `value` needs 16 numbers"},
    {"negative instance count", with_assets(R"({"materials": {"m": {"instance_count": -1, )" + state + "}}}"),
     kind::runtime, "`instance_count`: number out of range: -1"},
    {"unknown built-in material", with_assets(R"({"materials": {"$builtin$nothing": {)" + state + "}}}"), kind::logic,
     "cannot find builtin material.: m_builtin_materials_builders.find(*builtin_name) != "
     "m_builtin_materials_builders.end()"},
    // meshes, faces, hands, morphs
    {"mesh of another file kind", with_assets(R"({"meshes": {"m": "m.obj"}})"), kind::logic, "Not implemented"},
    // glTF models that are missing or broken: gltf_loader_test.cpp.
    {"preloaded instance without mesh", with_scene(R"("entities": {"e": {"components": {"mesh_instance": {}}}})"),
     kind::json_range, "key 'mesh' not found"},
    {"face without index", with_assets(R"({"faces": {"f": {}}})"), kind::logic,
     "Unspecified index in face f: index_it != face.value().end()"},
    {"face index beyond int", with_assets(R"({"faces": {"f": {"index": 1e300}}})"), kind::runtime,
     "`index`: number out of range: 1e+300"},
    {"face naming no mesh", with_assets(R"({"faces": {"f": {"index": 0, "mesh": "m"}}})"), kind::runtime,
     "cannot find value with key `m`"},
    {"hand without mesh", with_assets(R"({"hands": {"h": {}}})"), kind::logic,
     "Unspecified mesh in hand h: mesh_it != hand.value().end()"},
    {"hand naming no mesh", with_assets(R"({"hands": {"h": {"mesh": "m"}}})"), kind::runtime,
     "cannot find value with key `m`"},
    {"morph without type", with_assets(R"({"morphs": {"m": {}}})"), kind::logic,
     "Unspecified type in morph m: type_it != morph.value().end()"},
    {"morph type in capitals", with_assets(R"({"morphs": {"m": {"type": "Beauty"}}})"), kind::runtime,
     "invalid morph type in morph m"},
    // components
    {"top-level instance of no mesh", with_scene(R"("components": {"mi": {"type": "mesh_instance", "mesh": "m"}})"),
     kind::logic, "No entity for mesh `m`"},
    {"component of another type", with_scene(R"("components": {"light": {}})"), kind::runtime,
     "invalid component type: light"},
    {"component named by a string", with_scene(R"("components": "x")"), kind::runtime, "invalid component type: "},
    {"component type not a string", with_scene(R"("components": {"c": {"type": 1}})"), kind::json_type,
     "type must be string, but is number"},
    {"face tracker without face", with_scene(R"("components": {"ft": {"type": "face_tracker"}})"), kind::logic,
     "Unspecified face in face_tracker ft: face_it != component.value().end()"},
    {"face tracker naming no face", with_scene(R"("components": {"face_tracker": {"face": "f"}})"), kind::runtime,
     "cannot find value with key `f`"},
    {"face neither name nor object", with_scene(R"("components": {"face_tracker": {"face": 1}})"), kind::json_type,
     "type must be object, but is number"},
    {"top-level inline face", with_scene(R"("components": {"ft": {"type": "face_tracker", "face": {"index": 0}}})"),
     kind::runtime, "Inline faces and morphs need an owning entity: `ft`"},
    {"face morphing without morph", with_scene(R"("components": {"fm": {"type": "face_morphing"}})"), kind::logic,
     "Unspecified morph in face morphing fm: morph_it != component.value().end()"},
    {"beauty morphing without nose weight",
     with_scene(
         R"("assets": {"morphs": {"b": {"type": "beauty"}}}, "components": {"face_morphing": {"morph": "b", "eyes_weight": 1, "face_weight": 1}})"),
     kind::json_range, "key 'nose_weight' not found"},
    {"hand tracker without type", with_scene(R"("components": {"ht": {"type": "hand_tracker", "hand": "h"}})"),
     kind::logic, "Unspecified tracking_type in hand_tracker ht: tracker_type != component.value().end()"},
    {"hand tracker without hand",
     with_scene(R"("components": {"ht": {"type": "hand_tracker", "tracking_type": "ring"}})"), kind::logic,
     "Unspecified hand in hand_tracker ht: hand_it != component.value().end()"},
    {"body tracker without type", with_scene(R"("components": {"bt": {"type": "body_tracker", "body_index": 0}})"),
     kind::logic, "Unspecified tracking_type in body_tracker bt: tracker_type != component.value().end()"},
    {"body tracker without index",
     with_scene(R"("components": {"bt": {"type": "body_tracker", "tracking_type": "landmarks"}})"), kind::logic,
     "Unspecified index in body_tracker bt: index_it != component.value().end()"},
    {"short rotation",
     with_scene(
         R"("components": {"t": {"type": "transformation_3d", "rotation": [1, 2], "scale": [1, 1, 1], "translation": [0, 0, 0]}})"),
     kind::runtime, "`t`: `rotation` needs 3 numbers"},
    {"transformation without scale",
     with_scene(
         R"("components": {"t": {"type": "transformation_3d", "rotation": [0, 0, 0], "translation": [0, 0, 0]}})"),
     kind::json_range, "key 'scale' not found"},
    {"translation beyond a float",
     with_scene(
         R"("components": {"t": {"type": "transformation_3d", "rotation": [0, 0, 0], "scale": [1, 1, 1], "translation": [0, 3.5e38, 0]}})"),
     kind::runtime, "`translation`: number out of range: 3.5e+38"},
    // entities
    {"entity not an object", with_scene(R"("entities": {"e": 1})"), kind::json_type,
     "type must be object, but is number"},
    {"entity naming no component", with_scene(R"("entities": {"e": {"components": ["c"]}})"), kind::runtime,
     "cannot find value with key `c`"},
    {"entity component not a name", with_scene(R"("entities": {"e": {"components": [{"type": "mesh_instance"}]}})"),
     kind::json_type, "type must be string, but is object"},
    {"inline face without index", with_scene(R"("entities": {"e": {"components": {"face_tracker": {"face": {}}}}})"),
     kind::logic, "Unspecified index in face e_face: index_it != face.end()"},
    {"inline face without entity name",
     with_scene(R"("entities": {"e": {"components": {"face_tracker": {"face": {"index": 0, "mesh": "f.skm2"}}}}})"),
     kind::logic, "Unspecified entity_name in face e_face: entity_name_it != face.end()"},
    {"inline morph of no type",
     with_scene(R"("entities": {"e": {"components": {"face_tracker": {"face": {"index": 0}, "face_morphing": {}}}}})"),
     kind::runtime, "invalid morph type in morph "},
    {"model instance not preloaded",
     with_scene(R"("entities": {"e": {"components": {"model": {"type": "mesh_instance", "mesh": "m.glb"}}}})"),
     kind::runtime, "cannot find value with key `e_mesh_mesh_instance`"},
    {"layer not a string", with_scene(R"("entities": {"e": {"layer": 1}})"), kind::json_type,
     "type must be string, but is number"},
    {"on-face material of no layer",
     with_assets(R"({"materials": {"shaders/blush": {"path": "m", "lagacy_onface_flag": true, )" + state +
                 R"(}}}, "entities": {})"),
     kind::runtime, "cannot find value with key `blush`"},
    // hierarchy, camera, script
    {"parent not an entity", with_scene(R"("hierarchy": {"p": [1]})"), kind::runtime, "cannot find value with key `p`"},
    {"child not a name", with_scene(R"("entities": {"p": {}}, "hierarchy": {"p": [1]})"), kind::json_type,
     "type must be string, but is number"},
    {"child linked twice", with_scene(R"("entities": {"a": {}, "b": {}}, "hierarchy": {"root": ["a"], "b": ["a"]})"),
     kind::runtime, "Attempting to add already attached entity as a child"},
    {"child is its parent", with_scene(R"("entities": {"a": {}}, "hierarchy": {"a": ["a"]})"), kind::runtime,
     "Attempting to add self as a child entity"},
    {"hierarchy cycle", with_scene(R"("entities": {"a": {}, "b": {}}, "hierarchy": {"a": ["b"], "b": ["a"]})"),
     kind::runtime, "Attempting to add an ancestor as a child entity"},
    {"camera plane not a number", with_scene(R"("main_camera": {"zfar": "far"})"), kind::json_type,
     "type must be number, but is string"},
    {"script without type", with_scene(R"("script": {"entry_point": 1})"), kind::logic,
     "Unspecified type in script.: type != script->second.end()"},
    {"script type in capitals", with_scene(R"("script": {"type": "Latest"})"), kind::runtime,
     "invalid script type: Latest"},
    {"entry point not a string", with_scene(R"("script": {"type": "scene", "entry_point": 1})"), kind::json_type,
     "type must be string, but is number"},
};

// Carries no state of its own. It gives the parameterised test a suite name, and the fixture with
// the reader is made anew inside the test body.
class broken_config : public ::testing::TestWithParam<broken> {};

// Reads one row's configuration and checks three things: the exception class, the exact words
// after the location, and whether a location was there at all. The first two share one comparison,
// as message_of marks a wrong class in the text it returns.
TEST_P(broken_config, fails_with_its_text) {
    // A new fixture per row, so that what a half-read configuration leaves in the reader or the
    // scene cannot influence the next row.
    test::config_fixture f;
    const auto& row = GetParam();
    bool engine_form = false;
    const std::string message = message_of(f, row, engine_form);
    // The parser's message also gives the position and the token it met, which is wording of the
    // library and not of the engine. The test therefore asks for the words "syntax error" alone
    // and returns before the exact comparison, for which the row has no text.
    if (row.expected == kind::json_parse) {
        EXPECT_NE(message.find("syntax error"), std::string::npos) << message;
        return;
    }
    // With a wrong class this also fails, and the output then shows the name of the class that was
    // really thrown.
    EXPECT_EQ(message, row.message);
    // Errors of kind logic and runtime must begin with "At " and a location. The json kinds come
    // from the library and carry none, and neither does std_range: the row with the algorithm
    // "blur" expects a plain std::out_of_range. The comparison works both ways, so a prefix that
    // appears where none is expected fails as well.
    const bool engine_kind = row.expected == kind::logic || row.expected == kind::runtime;
    EXPECT_EQ(engine_form, engine_kind) << "the location prefix " << (engine_kind ? "is missing" : "is unexpected");
}

INSTANTIATE_TEST_SUITE_P(config_reader, broken_config, ::testing::ValuesIn(broken_configs), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts letters, digits and underscores in a parameter name, so "depth 65"
    // becomes depth_65 and "on-face material of no layer" becomes on_face_material_of_no_layer.
    // The cast to unsigned char is needed because std::isalnum has undefined behaviour for
    // negative char values.
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// Checks the limit from both sides, through the whole reader and through parse_effect_config
// alone, and then with depths far beyond it.
TEST(config_reader, nesting_of_64_levels_reads) {
    test::config_fixture f;
    // The outer object is level 1 and the 63 arrays bring the depth to 64, the deepest that is
    // accepted. The whole reader runs here, so the layers section must also cope with an array
    // whose one element is a deep array.
    f.read(with_scene(R"("layers": )" + nested(63)));
    EXPECT_EQ(f.scene->get_name(), "x");
    // A bare array without a scene is enough, since the depth is refused while parsing and the
    // sections are not looked at. Here the brackets are the entire depth, so 65 of them are one
    // too many.
    EXPECT_EQ(test::error_message<std::runtime_error>([] { parse_effect_config(nested(65)); }),
              "config.json is nested too deeply (more than 64 levels)");
    // The counterpart at exactly 64. The text has no scene, which does not matter to
    // parse_effect_config: the missing property is reported when the reader takes the parsed
    // document.
    EXPECT_NO_THROW(parse_effect_config(nested(64)));
    // Far deeper nesting is refused as quickly, before any recursive step could overflow the stack.
    for (const int levels : {4'000, 100'000}) {
        // Well-formed text with matching brackets, so the depth is its one fault. The outer object
        // adds a level, which makes 4001 and 100001.
        EXPECT_EQ(test::error_message<std::runtime_error>(
                      [&] { parse_effect_config(with_scene(R"("layers": )" + nested(levels))); }),
                  "config.json is nested too deeply (more than 64 levels)")
            << levels;
        // Braces directly inside braces are not valid JSON, as an object must begin with a key,
        // and they are not closed either. The expected error is nevertheless the one about depth,
        // so the depth has to be judged before the grammar: a parser error would be a
        // nlohmann::json::parse_error, which is no std::runtime_error.
        EXPECT_EQ(test::error_message<std::runtime_error>(
                      [&] { parse_effect_config(R"({"scene": "x", "a": )" + std::string(levels, '{') + "}"); }),
                  "config.json is nested too deeply (more than 64 levels)")
            << levels << " unclosed objects";
    }
}

// The counterpart of the "must be relative" rows in the table: names that stay below the resource
// roots have to get past that check. Whether the resources then load is left open, so some of the
// files named here are not created.
TEST(config_reader, names_inside_the_resource_roots_pass) {
    // A plain relative name, a built-in mesh, a shader below the resources marker and a text
    // texture that names no font. With the marker the rest of the name is what counts:
    // "$resources$/vnt_shaders/x" leaves "vnt_shaders/x", which is relative, while the table's
    // "$resources$//x" leaves "/x" and is refused.
    const std::string accepted[] = {
        with_assets(R"({"images": {"t": {"type": "texture", "file_name": "tex/a.png"}}})"),
        with_assets(R"({"meshes": {"q": "$builtin$meshes/quad"}})"),
        with_assets(R"({"materials": {"m": {"path": "$resources$/vnt_shaders/x", )" + state + "}}}"),
        with_assets(R"({"images": {"t": {"type": "text_texture"}}})"),
    };
    for (const auto& text : accepted) {
        test::config_fixture f;
        // The vertex and fragment sources for the material case, written below the effect folder.
        // The other cases do not use them, and writing them each time keeps the loop free of
        // special cases.
        f.folder.write("vnt_shaders/x.vert", "void main() {}");
        f.folder.write("vnt_shaders/x.frag", "void main() {}");
        const std::string message = f.read_error(text);
        // Looks for the absence of one phrase instead of demanding success. A missing "tex/a.png"
        // may fail in its own way without failing this test.
        EXPECT_EQ(message.find("must be relative"), std::string::npos) << text << ": " << message;
    }
}

} // namespace
