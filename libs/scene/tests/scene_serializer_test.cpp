// The scene serializer over scenes the configuration reader made: the document of a version-1
// effect, write-read-write round trips, what is not carried, and saving a folder without writing
// outside the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_testing.hpp"
#include "gltf_models.hpp"
#include "mesh_files.hpp"
#include "picture_files.hpp"
#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/scene/internal/io/scene_json_serializer.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/test/golden_image.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/video_player/testing/media_writer.hpp"

namespace vnt {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using test::write_mesh;

// A bare member with no braces around it, so a test can splice it into a material next to other
// members and must add the commas itself. It stands above full_config because that string is built
// from it, and globals in one source file are initialised in the order they are written.
const std::string state = R"("state": {"blend": "alpha", "zwrite": true, "ztest": false, "colorwrite": true,
                                       "backfaces": false, "coverage": true})";

// A version-1 effect with what the writer carries.
const std::string full_config = R"({
    "scene": "round",
    "assets": {
        "attachments": {
            "c": {"type": "color", "format": "rgba16f", "size": {"width": 16, "height": 8}, "clear": [0.25, 0.5, 0.75],
                  "filtering": "linear", "load_state": "load", "store_state": "discard"},
            "d": {"type": "depth"}
        },
        "images": {
            "t": {"type": "texture", "file_name": "img/t.png", "mips": true, "tiled": true, "filter": "trilinear"},
            "cam": {"type": "camera", "format": "uv"},
            "mask": {"type": "segmentation_mask", "recognizer_feature_name": "hair", "active": false},
            "camera": {"type": "procedural_texture", "algorithm": "camera_composer", "src_image": "t", "sort": 5}
        },
        "materials": {
            "m": {"samplers": [{"name": "tex", "image": "t"}, {"name": "vnt_BONES", "image": "t"}], )" +
                                state + R"(,
                  "parameters": {"tint": {"type": "vec4", "value": [1, 0.5, 0.25, 1]}}, "defines": ["A"],
                  "instance_count": 3, "geometry_topology": "lines_list"}
        }
    },
    "layers": {"l1": {}, "l2": {}},
    "entities": {
        "hat": {"components": {"mesh_instance": {"mesh": "hat.skm2", "materials": ["m"]},
                               "transformation_3d": {"translation": [1, 2, 3], "rotation": [0, 0.5, 0], "scale": [1, 1, 2]}},
                "layers": ["l1", "l2"]},
        "tracker": {"components": {"face_tracker": {"face": {"index": 1, "entity_name": "face1"}}}, "layer": "l1"},
        "child": {"active": false}
    },
    "hierarchy": {"root": ["hat", "tracker"], "hat": ["child"]},
    "render_targets": {"rt": {"attachments": ["c", "d"], "width": 16, "height": 8, "force_load": true}, "blitted": ["c"]},
    "render_list": {"main": [{"layer": "l1", "render_target": "rt", "blit": "blitted"},
                             {"layer": "l2", "render_target": "rt", "sub_geometries": ["s"]}]},
    "global_params": ["g1", "g2"]
})";

// Puts down the files the configurations below name, so one call serves nearly all tests. Two of
// them are named by no configuration and are there for the copying done by save: lib/util.js,
// which must be taken along, and UPPER.JS, which must not.
void write_effect_files(const test::temp_dir& dir) {
    dir.write("model.glb", test::as_text(test::skinned_animated_model().glb()));
    test::write_stand_in_gltf_shaders(dir);
    // The shader pair behind "shaders/own": a material gives the path without an extension, and
    // the vertex and fragment files are found by adding .vert and .frag.
    dir.write("shaders/own.vert", "void main() {}");
    dir.write("shaders/own.frag", "void main() {}");
    const auto png = test::png_file(2, 2, 4);
    dir.write("img/t.png", std::string(png.begin(), png.end()));
    write_mesh(dir, "hat.skm2", {"s"}, true);
    dir.write("lib/util.js", "exports.x = 1;");
    // The upper-case extension is the point here: scripts are matched by case, so this one stays
    // behind when the effect is saved.
    dir.write("UPPER.JS", "");
}

// The document of the scene `text` makes in a fresh effect folder holding the effect files (and
// whatever `folder` holds when given), written into `out` when given. With `activate`, the
// effect's first activation actions (media that play) run before the scene is written, as they
// have in a running effect.
std::string written(const std::string& text, const fs::path* copy_from = nullptr, const fs::path* out = nullptr,
                    bool activate = false) {
    // Each call starts from a new fixture and folder, so the second write of a round trip can take
    // nothing from the first except the text and the files handed to it.
    test::config_fixture f;
    write_effect_files(f.folder);
    // Laid over the effect files, with the copied ones winning where both exist. The usual files
    // are there either way, so a good read-back does not prove that save copied a file; the tests
    // check that with their own fs::exists lines.
    if (copy_from)
        fs::copy(*copy_from, f.folder.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The read comes after all files are in the folder and before the activation, since reading is
    // what fills the list of first actions.
    f.read(text);
    // The actions run from last to first, and before serialize, so that what they change in the
    // scene, such as media that have started to play, shows in the document.
    if (activate)
        for (auto it = f.first.rbegin(); it != f.first.rend(); ++it) (*it)();
    scene_json_serializer serializer;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot
    // stand in a function that returns a string. After a failure the caller still gets some text
    // to compare.
    EXPECT_TRUE(serializer.serialize(f.scene, f.folder.path().string()));
    // save writes the document that serialize left in the serializer, so it has to come second;
    // the file and the returned text then come from the same document.
    if (out) serializer.save(out->string());
    // The JSON library keeps object keys sorted, so equal documents give equal text, and the round
    // trips can compare plain strings.
    return serializer.get_json().dump(4);
}

// Checks the document part by part, so a failure points at the asset or entity that changed.
// Comparing parsed values makes key order and number spelling irrelevant: 1 and 1.0 are equal
// here.
TEST(scene_serializer, the_document_of_a_version1_effect) {
    const json document = json::parse(written(full_config));
    EXPECT_EQ(document.at("scene"), "round");
    const json& assets = document.at("assets");
    // The one input key "tiled" comes out under two names, "tiled" and "tiling".
    EXPECT_EQ(assets.at("images").at("t"),
              json::parse(R"({"file_name": "img/t.png", "filter": "trilinear", "mips": true, "tiled": true,
                              "tiling": true, "type": "texture"})"));
    // No "active" key here, while the mask below, which the configuration switches off, does carry
    // "active": false.
    EXPECT_EQ(assets.at("images").at("cam"), json::parse(R"({"format": "uv", "type": "camera"})"));
    EXPECT_EQ(assets.at("images").at("mask"),
              json::parse(R"({"active": false, "recognizer_feature_name": "hair", "type": "segmentation_mask"})"));
    EXPECT_EQ(
        assets.at("images").at("camera"),
        json::parse(R"({"algorithm": "camera_composer", "sort": 5, "src_image": "t", "type": "procedural_texture"})"));
    // "generate_mipmaps" is not in the configuration: the writer puts it in with the value false.
    EXPECT_EQ(assets.at("attachments").at("c"),
              json::parse(
                  R"({"clear": [0.25, 0.5, 0.75], "filtering": "linear", "format": "rgba16f", "generate_mipmaps": false,
                              "load_state": "load", "size": {"height": 8, "width": 16}, "store_state": "discard", "type": "color"})"));
    // The depth attachment is given by type alone. Just that type is checked here; the keys the
    // writer adds to it are covered by the comparison with the expected file.
    EXPECT_EQ(assets.at("attachments").at("d").at("type"), "depth");
    // The configuration gives no shader paths, so both come out as the material's own name, "m".
    // The vnt_BONES sampler loses the image "t" it was given and keeps its name, while "tex" keeps
    // both.
    EXPECT_EQ(assets.at("materials").at("m"),
              json::parse(R"({"defines": ["A"], "fs_path": "m", "geometry_topology": "lines_list", "instance_count": 3,
                              "parameters": {"tint": {"type": "vec4", "value": [1.0, 0.5, 0.25, 1.0]}},
                              "samplers": [{"image": "t", "name": "tex"}, {"name": "vnt_BONES"}],
                              "state": {"backfaces": false, "blend": "alpha", "colorwrite": true, "coverage": true,
                                        "ztest": false, "zwrite": true}, "vs_path": "m"})"));
    const json& hat = document.at("entities").at("hat");
    EXPECT_EQ(hat.at("layers"), json({"l1", "l2"}));
    EXPECT_EQ(hat.at("components").at("mesh_instance").at("mesh"), "hat.skm2");
    EXPECT_EQ(hat.at("components").at("mesh_instance").at("materials"), json({"m"}));
    // The configuration names no animation for the hat, yet the document spells one out: mode
    // "fixed", name "idle".
    EXPECT_EQ(hat.at("components").at("mesh_instance").at("animation"),
              json::parse(R"({"mode": "fixed", "name": "idle"})"));
    // A physics entry is written even though the configuration has none. Only its presence is
    // checked here.
    EXPECT_TRUE(hat.at("components").at("mesh_instance").contains("physics"));
    EXPECT_EQ(hat.at("components").at("transformation_3d").at("scale"), json({1.0, 1.0, 2.0}));
    EXPECT_EQ(document.at("entities").at("tracker").at("components").at("face_tracker").at("face"),
              json::parse(R"({"entity_name": "face1", "index": 1})"))
        << "no \"mesh\" for a face without one";
    EXPECT_EQ(document.at("entities").at("child").at("active"), false);
    EXPECT_EQ(document.at("hierarchy"), json::parse(R"({"root": ["hat", "tracker"], "hat": ["child"]})"));
    EXPECT_EQ(
        document.at("render_targets"),
        json::parse(
            R"({"blitted": ["c"], "rt": {"attachments": ["c", "d"], "force_load": true, "height": 8, "width": 16}})"));
    // The two passes must stay in this order, as arrays compare element by element. Each keeps
    // just the optional keys it was given: "blit" on the first, "sub_geometries" on the second.
    EXPECT_EQ(document.at("render_list"),
              json::parse(R"({"main": [{"blit": "blitted", "layer": "l1", "render_target": "rt"},
                                       {"layer": "l2", "render_target": "rt", "sub_geometries": ["s"]}]})"));
    EXPECT_EQ(document.at("global_params"), json({"g1", "g2"}));
    // Components are written under their entities, never as a list at the top of the document.
    EXPECT_FALSE(document.contains("components"));
}

// The whole document, byte for byte, against the file kept beside this test. When the writer's
// output changes on purpose, the observed document lands in the working folder to replace it.
TEST(scene_serializer, the_document_of_a_version1_effect_matches_its_expected_file) {
    const std::string document = written(full_config);
    const fs::path expected = test::golden_image_path("expected/version1_document.json", __FILE__);
    const std::string kept = test::read_file(expected);
    // A soft check, so that on a difference the test goes on and leaves the observed document for
    // the maintainer to look at.
    EXPECT_EQ(document, kept) << "expected file: " << expected;
    if (document != kept) {
        // Binary mode keeps line ends as they are on every platform; otherwise a file put in place
        // of the expected one could differ from the document by its newlines.
        std::ofstream observed("scene_serializer.version1_document.observed.json", std::ios::binary);
        observed << document;
    }
}

TEST(scene_serializer, write_read_write_gives_the_same_document) {
    test::temp_dir out;
    // This folder does not exist yet; save has to create it, along with the subfolders of the
    // files it copies.
    const fs::path target = out / "written";
    const std::string first = written(full_config, nullptr, &target);
    EXPECT_EQ(test::read_file(target / "config.json"), first) << "4 spaces, sorted keys, no final newline";
    EXPECT_TRUE(fs::exists(target / "img/t.png"));
    EXPECT_TRUE(fs::exists(target / "hat.skm2"));
    // The material names no shader, so the file goes by the path the document derived from its
    // name: vs_path "m" leads to m.vert.
    EXPECT_TRUE(fs::exists(target / "m.vert"));
    // No configuration names this script, so it can only arrive through the search of the effect's
    // folder for .js files. UPPER.JS, checked next, shows that the search goes by the exact case
    // of the extension.
    EXPECT_TRUE(fs::exists(target / "lib/util.js"));
    EXPECT_FALSE(fs::exists(target / "UPPER.JS"));
    // The second round reads the file save wrote, with the saved files laid over a new effect
    // folder, so it goes through everything a saved effect would be loaded from.
    const std::string second = written(test::read_file(target / "config.json"), &target);
    EXPECT_EQ(second, first);
}

TEST(scene_serializer, a_gltf_model_with_physics_and_a_described_material_round_trips) {
    const std::string config = R"({"scene": "g", "assets": {"materials": {"Skin": {"vs_path": "shaders/own",
        "fs_path": "shaders/own", "defines": ["D"], "state": {"blend": "add", "zwrite": false, "ztest": true,
        "colorwrite": true, "backfaces": true}}}},
        "entities": {"body": {"components": {"mesh_instance": {"mesh": "model.glb", "use_physics": true}}}},
        "hierarchy": {"root": ["body"]}})";
    test::temp_dir out;
    const fs::path target = out / "written";
    const std::string first = written(config, nullptr, &target);
    const json document = json::parse(first);
    // The at() calls below throw when a key is absent; stopping here prints the whole document
    // instead of a bare exception.
    ASSERT_TRUE(document.contains("entities")) << first;
    const json& instance = document.at("entities").at("body").at("components").at("mesh_instance");
    EXPECT_EQ(instance.at("use_physics"), true);
    EXPECT_EQ(instance.at("mesh"), "model.glb");
    // Besides the "use_physics" flag the document carries a separate "physics" entry, which the
    // configuration did not give.
    EXPECT_TRUE(instance.contains("physics"));
    EXPECT_EQ(document.at("assets").at("materials").at("Skin").at("vs_path"), "shaders/own");
    EXPECT_TRUE(fs::exists(target / "shaders/own.vert")) << "shaders named by vs_path are copied";
    // Reading back also needs the material's shader paths to lead to files, which is why the
    // target folder is passed in again.
    EXPECT_EQ(written(test::read_file(target / "config.json"), &target), first);
}

TEST(scene_serializer, legacy_camera_samplers_and_engine_images_read_back) {
    // "tex_y" then "tex_uv" makes the camera-plane samplers "tex_u" and "tex_v" with images of the
    // engine's own, which the document does not declare: they are written as the reader was given them.
    const std::string config = R"({"scene": "c", "assets": {"materials": {"m": {)" + state + R"(,
        "samplers": [{"name": "tex_y"}, {"name": "tex_uv"}]}}}})";
    const std::string first = written(config);
    // Arrays compare in order, so the samplers must come back in the order given, and neither may
    // gain an "image" key.
    EXPECT_EQ(json::parse(first).at("assets").at("materials").at("m").at("samplers"),
              json::parse(R"([{"name": "tex_y"}, {"name": "tex_uv"}])"));
    // The written names go through the same splitting on the second read, so the result must
    // settle after one pass.
    EXPECT_EQ(written(first), first);
}

TEST(scene_serializer, a_render_target_size_with_one_side_zero_reads_back) {
    // The reader sets a size only from "width" and "height" together.
    const std::string config = R"({"scene": "s", "assets": {"attachments": {"c": {"type": "color"}}},
        "render_targets": {"rt": {"attachments": ["c"], "width": 0, "height": 8}}, "layers": {"l": {}},
        "render_list": {"main": [{"layer": "l", "render_target": "rt"}]}})";
    const std::string first = written(config);
    // The zero has to be written. With it left out, the document would hold "height": 8 alone, the
    // reader would set no size from that, and the second document would differ from the first.
    EXPECT_EQ(json::parse(first).at("render_targets").at("rt"),
              json::parse(R"({"attachments": ["c"], "height": 8, "width": 0})"));
    EXPECT_EQ(written(first), first);
}

// Audio and video with their playback state and range: written, read and written again, the same
// document.
TEST(scene_serializer, media_round_trip) {
    // Three cases: "song" has both ends of its range, "clip" has a start but no end, and "still"
    // shares the clip's file and gives no playback state at all.
    const std::string config = R"({"scene": "m", "assets": {
        "media": {"song": {"type": "audio", "file_name": "song.ogg", "play": true, "looped": true, "from": 1.5, "to": 4},
                  "clip": {"type": "video", "file_name": "clip.mp4", "play": true, "looped": false, "from": 0.25,
                           "filtering": "point"},
                  "still": {"type": "video", "file_name": "clip.mp4"}}}})";
    test::temp_dir media;
    test::write_video(media.path() / "clip.mp4", {});
    // An empty file is enough for the song, as the test looks at its playback state and not at its
    // sound. The clip is a video made by write_video.
    media.write("song.ogg", "");
    // A named path, since written takes a pointer to it and the path must live through the call.
    const fs::path from = media.path();
    test::temp_dir out;
    const fs::path target = out / "written";
    // The activation actions run here and in the read-back below. Playback starts in them, and
    // "play": true is expected in both documents.
    const std::string first = written(config, &from, &target, true);
    const json document = json::parse(first);
    // The range end was given as 4 and is expected as 4.0; the JSON library compares the two as
    // equal numbers.
    EXPECT_EQ(document.at("assets").at("media").at("song"),
              json::parse(R"({"file_name": "song.ogg", "from": 1.5, "looped": true, "play": true, "to": 4.0,
                              "type": "audio"})"));
    // The clip was given no end, so the document has no "to" key rather than some default value.
    EXPECT_EQ(document.at("assets").at("media").at("clip"),
              json::parse(R"({"file_name": "clip.mp4", "filtering": "point", "from": 0.25, "looped": false,
                              "play": true, "type": "video"})"));
    // "looped" and "play" are spelled out as false although the configuration leaves them out,
    // while a range or filtering that was not given adds no key.
    EXPECT_EQ(document.at("assets").at("media").at("still"),
              json::parse(R"({"file_name": "clip.mp4", "looped": false, "play": false, "type": "video"})"));
    EXPECT_TRUE(fs::exists(target / "clip.mp4"));
    EXPECT_EQ(written(test::read_file(target / "config.json"), &target, nullptr, true), first);
}

// A neural beautification texture keeps its parameters (texts, as the effect gave them) through a
// write, a read and a second write.
TEST(scene_serializer, a_neural_beautification_texture_round_trips_with_its_parameters) {
    // The parameter values are quoted on purpose. A JSON string never equals a number, so a writer
    // that turned "0.5" into 0.5 would fail the comparison.
    const std::string config = R"({"scene": "b", "assets": {"images": {
        "beauty": {"type": "procedural_texture", "algorithm": "neuro_beautification", "sort": 2,
                   "parameters": {"skin_smooth_strength": "0.5", "lips_paint": "true", "lips_color_r": "1"}},
        "plain": {"type": "procedural_texture", "algorithm": "neuro_beautification"}}}})";
    const std::string first = written(config);
    const json images = json::parse(first).at("assets").at("images");
    EXPECT_EQ(images.at("beauty"),
              json::parse(R"({"type": "procedural_texture", "algorithm": "neuro_beautification", "sort": 2,
                              "parameters": {"skin_smooth_strength": "0.5", "lips_paint": "true",
                                             "lips_color_r": "1"}})"));
    // A texture without parameters still gets the key, holding an empty object rather than null.
    EXPECT_EQ(images.at("plain").at("parameters"), json::object());
    EXPECT_EQ(written(first), first);
}

TEST(scene_serializer, what_is_not_carried) {
    struct row {
        std::string key, value;
    };
    // One top-level key per row. The layer in the last row is used by no entity and no render
    // pass, and it leaves no trace either.
    const row rows[] = {{"script", R"({"type": "scene"})"},
                        {"version", R"("1.0")"},
                        {"main_camera", R"({"znear": 0.5})"},
                        {"action_units", R"(["a"])"},
                        {"layers", R"({"unused": {}})"}};
    for (const auto& r : rows) {
        // Builds a configuration with that one extra key, for example {"scene": "s", "version":
        // "1.0"}.
        std::string text = R"({"scene": "s", ")" + r.key + "\": " + r.value + "}";
        const json document = json::parse(written(text));
        EXPECT_FALSE(document.contains(r.key)) << r.key;
        EXPECT_EQ(document.at("assets"), json::object()) << "never null";
    }
    // With an empty folder path, and a fixture that has read nothing, serialize returns false and
    // the document stays the JSON null, which dumps as "null".
    scene_json_serializer empty;
    test::config_fixture f;
    EXPECT_FALSE(empty.serialize(f.scene, ""));
    EXPECT_EQ(empty.get_json().dump(4), "null");
}

// Components and flags the reader takes but the writer leaves out: the written document holds no
// trace of them (the pointers name where they would be) and reads back.
TEST(scene_serializer, what_is_not_carried_inside_entities_and_materials) {
    // One scene per row: `entity` is the name of the only entity and `body` its JSON. `materials`
    // is spliced in right after the state of material "m", so it must be empty or begin with a
    // comma.
    struct row {
        const char* what;
        std::string entity, body, materials;
        // JSON pointers that must lead nowhere in the written document. The hand tracker has two,
        // one for the component's own name and one for its type.
        std::vector<const char*> absent;
    };
    const row rows[] = {
        {"a hand tracker",
         "hand",
         R"({"components": {"ring": {"type": "hand_tracker", "tracking_type": "ring", "hand": "h"}}})",
         "",
         {"/entities/hand/components/ring", "/entities/hand/components/hand_tracker"}},
        {"a body tracker",
         "body",
         R"({"components": {"body_tracker": {"tracking_type": "landmarks", "body_index": 0}}})",
         "",
         {"/entities/body/components/body_tracker"}},
        {"a stand-alone face morphing",
         "shape",
         R"({"components": {"face_morphing": {"morph": "b",
             "eyes_weight": 0.5, "nose_weight": 0.25, "face_weight": 0.75, "weight": 0.5}}})",
         "",
         {"/entities/shape/components/face_morphing"}},
        {"the legacy-list flags",
         "hat",
         R"({"components": {"mesh_instance": {"mesh": "hat.skm2",
             "materials": ["m"]}}, "add_to_legacy_entities_list": true})",
         R"(, "lagacy_onface_flag": true, "samplers": [{"name": "tex", "legacy_meshfx_index": 2}])",
         {"/entities/hat/add_to_legacy_entities_list", "/assets/materials/m/lagacy_onface_flag",
          "/assets/materials/m/samplers/0/legacy_meshfx_index"}},
    };
    for (const auto& r : rows) {
        // The hand's mesh is the model's own file under another name: the tracker's row alone has it.
        // An on-face material draws into the layer of its name.
        const std::string hand = r.entity == "hand" ? R"("meshes": {"hand_mesh": "hat.skm2"},
            "hands": {"h": {"mesh": "hand_mesh"}},)"
                                                    : "";
        // Each scene gets the morph, the material and the layer, whether its row needs them or
        // not; only the hand meshes depend on the row.
        const std::string text = R"({"scene": "s", "assets": {)" + hand + R"("morphs": {"b": {"type": "beauty"}},
            "materials": {"m": {)" +
                                 state + r.materials + R"(}}}, "layers": {"m": {}}, "entities": {")" + r.entity +
                                 "\": " + r.body + R"(}, "hierarchy": {"root": [")" + r.entity + "\"]}}";
        std::string first;
        // An exception would end the whole test, so it is caught and reported with the row's name
        // and text, and the other rows still run.
        try {
            first = written(text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << r.what << ": " << e.what() << "\n" << text;
            // Nothing was written for this row, and parsing the empty string below would throw.
            continue;
        }
        const json document = json::parse(first);
        // The entity itself must be there. contains() is also false when a parent is missing, so
        // without this check a lost entity would make the absent pointers pass for the wrong
        // reason.
        EXPECT_TRUE(document.contains(json::json_pointer("/entities/" + r.entity))) << r.what << "\n" << first;
        for (const char* pointer : r.absent)
            EXPECT_FALSE(document.contains(json::json_pointer(pointer))) << r.what << ": " << pointer << "\n" << first;
        try {
            EXPECT_EQ(written(first), first) << r.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << r.what << ", read back: " << e.what() << "\n" << first;
        }
    }
}

// The weight of a face tracker's morphing is written, but the reader of a face tracker's inline
// morph takes no weight: the scene read back has the default weight.
TEST(scene_serializer, the_face_morphing_weight_is_not_carried) {
    const std::string config = R"({"scene": "w", "entities": {"tracker": {"components": {"face_tracker": {
        "face": {"index": 0, "entity_name": "face0"}, "face_morphing": {"beauty": null, "eyes_weight": 0.5,
        "nose_weight": 0.5, "face_weight": 0.5}}}}}, "hierarchy": {"root": ["tracker"]}})";
    // Finds the morphing through the reader, which keeps a tracker's inline morph as an entity of
    // its own, named after the tracker: "tracker" gives "tracker_morph". The result is null when
    // no such entity was made.
    const auto morphing = [](const test::config_fixture& fixture) {
        const auto& entities = fixture.reader->entities();
        const auto found = entities.find("tracker_morph");
        return found == entities.end()
                   ? nullptr
                   : std::static_pointer_cast<entity>(found->second)->get_component<components::face_morphing>();
    };
    // These two outlive the block below, which ends the first fixture before the second one reads
    // the document.
    float default_weight = 0;
    json document;
    {
        test::config_fixture f;
        write_effect_files(f.folder);
        f.read(config);
        ASSERT_TRUE(morphing(f));
        default_weight = morphing(f)->get_weight();
        // Set on the live scene, because a face tracker's inline morph cannot give a weight in the
        // configuration. 0.25 is exact in binary, so the float can be compared with the number in
        // the document without a tolerance.
        morphing(f)->set_weight(0.25f);
        scene_json_serializer serializer;
        ASSERT_TRUE(serializer.serialize(f.scene, f.folder.path().string()));
        document = serializer.get_json();
    }
    EXPECT_EQ(
        document.at("entities").at("tracker").at("components").at("face_tracker").at("face_morphing").at("weight"),
        0.25);
    test::config_fixture back;
    write_effect_files(back.folder);
    back.read(document.dump());
    ASSERT_TRUE(morphing(back));
    // The document said 0.25, and the scene read from it has the same weight as a scene that was
    // never told one.
    EXPECT_EQ(morphing(back)->get_weight(), default_weight);
    // Guards the check above: if the default were itself 0.25, a weight that was carried and one
    // that was dropped would look the same.
    EXPECT_NE(default_weight, 0.25f);
}

// Every name of each enumeration the configuration spells, read and written back as it was.
TEST(scene_serializer, every_value_name_reads_and_writes_back) {
    struct row {
        const char* where;                       // a JSON pointer into the written document
        // A plain function pointer is enough, since the lambdas below capture nothing; `state`,
        // which one of them uses, is a global.
        std::string (*config)(const char* name); // a configuration naming `name` there
        std::vector<const char*> names;
    };
    const row rows[] = {
        {"/assets/images/t/filter",
         [](const char* n) {
             // The first piece is made a std::string so that + joins text; two string literals or
             // char pointers cannot be added.
             return std::string(
                        R"({"scene": "s", "assets": {"images": {"t": {"type": "texture", "file_name": "img/t.png",
                 "filter": ")") +
                    n + R"("}}}})";
         },
         {"point", "linear", "trilinear"}},
        {"/assets/attachments/c/filtering",
         [](const char* n) {
             return std::string(R"({"scene": "s", "assets": {"attachments": {"c": {"type": "color", "filtering": ")") +
                    n + R"("}}}})";
         },
         {"point", "linear", "trilinear"}},
        {"/assets/attachments/c/load_state",
         [](const char* n) {
             return std::string(R"({"scene": "s", "assets": {"attachments": {"c": {"type": "color", "load_state": ")") +
                    n + R"("}}}})";
         },
         {"dont_care", "clear", "load"}},
        {"/assets/images/cam/format",
         [](const char* n) {
             return std::string(R"({"scene": "s", "assets": {"images": {"cam": {"type": "camera", "format": ")") + n +
                    R"("}}}})";
         },
         {"y", "u", "v", "uv", "rgba"}},
        {"/assets/materials/m/state/blend",
         [](const char* n) {
             // The state is written out in full here, since the shared `state` fragment fixes the
             // blend to "alpha" and the blend is what this row varies.
             return std::string(R"({"scene": "s", "assets": {"materials": {"m": {"state": {"blend": ")") + n +
                    R"(", "zwrite": true, "ztest": true, "colorwrite": true, "backfaces": false}}}}})";
         },
         {"off", "alpha", "premul_alpha", "alpha_rgba", "screen", "add", "multiply", "min", "max"}},
        {"/assets/materials/m/geometry_topology",
         [](const char* n) {
             return std::string(R"({"scene": "s", "assets": {"materials": {"m": {)") + state +
                    R"(, "geometry_topology": ")" + n + R"("}}}})";
         },
         {"triangles_strip", "lines_list", "points_list"}},
        {"/entities/hat/components/mesh_instance/animation/mode",
         [](const char* n) {
             return std::string(R"({"scene": "s", "entities": {"hat": {"components": {"mesh_instance": {
                 "mesh": "hat.skm2", "animation": {"name": "idle", "mode": ")") +
                    n + R"("}}}}}, "hierarchy": {"root": ["hat"]}})";
         },
         {"off", "loop", "once", "once_reversed", "fixed"}},
    };
    // The rows hold 31 names, and each is written twice from a new effect folder, so this test
    // reads 62 scenes in all.
    for (const auto& r : rows)
        for (const char* name : r.names) {
            const std::string first = written(r.config(name));
            const json document = json::parse(first);
            const json::json_pointer at(r.where);
            // A writer that left out a value because it equals the default would stop here. The
            // hard check also keeps the at() on the next line from throwing.
            ASSERT_TRUE(document.contains(at)) << r.where << " " << name << "\n" << first;
            EXPECT_EQ(document.at(at), name) << r.where;
            EXPECT_EQ(written(first), first) << r.where << " " << name;
        }
}

// The names by number, counted from 0. The nine blend names run from 0 to 8, so 8 is "max" and 9
// is the first number out of range.
TEST(scene_serializer, value_names) {
    EXPECT_EQ(io::filtering_mode_name(2), "trilinear");
    // An unknown filtering number falls back to "point", while the blend, load and animation names
    // below raise an error instead.
    EXPECT_EQ(io::filtering_mode_name(7), "point");
    EXPECT_EQ(io::blending_mode_name(8), "max");
    EXPECT_EQ(io::animation_mode_name(3), "once_reversed");
    EXPECT_EQ(io::camera_texture_format_name(3), "uv");
    EXPECT_EQ(io::load_op_name(0), "dont_care");
    EXPECT_EQ(test::error_message<std::runtime_error>([] { io::blending_mode_name(9); }), "Bad blend mode type");
    EXPECT_EQ(test::error_message<std::runtime_error>([] { io::load_op_name(3); }), "invalid load operation.");
    // The animation name raises std::logic_error, where the other two raise std::runtime_error.
    EXPECT_EQ(test::error_message<std::logic_error>([] { io::animation_mode_name(5); }),
              "Unsupported animation mode: false");
}

TEST(scene_serializer, saving_writes_nothing_outside_the_target) {
    test::temp_dir place;
    const fs::path outside = place / "outside";
    fs::create_directories(outside);
    // A third folder, apart from both the effect and the target, so its file can be reached only
    // through the link made in the effect below.
    test::temp_dir sentinel_dir;
    sentinel_dir.write("secret.png", "secret");
    const fs::path target = place / "target";
    fs::create_directories(target);
    // A folder link in the target leading out, and "config.json" as a link leading out.
    fs::create_directory_symlink(outside, target / "img");
    fs::create_symlink(outside / "config.json", target / "config.json");
    std::string text;
    {
        test::config_fixture f;
        write_effect_files(f.folder);
        fs::create_symlink(sentinel_dir / "secret.png", f.folder / "linked.png");
        f.read(R"({"scene": "s", "assets": {"images": {"t": {"type": "texture", "file_name": "img/t.png"}}}})");
        scene_json_serializer serializer;
        ASSERT_TRUE(serializer.serialize(f.scene, f.folder.path().string()));
        // Names the reader would refuse, as a document may still hold them.
        json& images = serializer.get_json()["assets"]["images"];
        // "a/../../x.png" begins inside the folder but climbs out: one step down and two up leave
        // "../x.png". An absolute path would replace the folder altogether when joined to it.
        for (const char* name : {"../x.png", "/etc/passwd", "a/../../x.png", "linked.png"})
            images[name] = {{"type", "texture"}, {"file_name", name}};
        // The recording must exist before save runs, as the warnings are counted from it
        // afterwards.
        test::log_recording log(severity_level::warning);
        // A refused file does not end the save: it is left out with a warning, and config.json is
        // still written.
        serializer.save(target.string());
        int warnings = 0;
        for (const auto& entry : log.entries("scene_json_serializer"))
            if (entry.level == severity_level::warning) ++warnings;
        // One warning from the scene's own texture, whose folder in the target is a link, and one
        // for each of the four names added above.
        EXPECT_EQ(warnings, 5) << "img/t.png (its folder leads out), ../x.png, /etc/passwd, a/../../x.png, linked.png";
        text = serializer.get_json().dump(4);
    }
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing written through the links";
    EXPECT_FALSE(fs::is_symlink(target / "config.json")) << "the link was replaced, not followed";
    // The document is written as it stands, refused names included; only the copying of files is
    // held back.
    EXPECT_EQ(test::read_file(target / "config.json"), text);
    EXPECT_FALSE(fs::exists(target / "linked.png")) << "a source linked outside the effect is not copied";
    EXPECT_EQ(test::read_file(sentinel_dir / "secret.png"), "secret");
    EXPECT_NE(text.find("../x.png"), std::string::npos) << "the names stay in the document";
}

TEST(scene_serializer, a_target_inside_the_effect_and_a_missing_source) {
    test::config_fixture f;
    write_effect_files(f.folder);
    f.read(R"({"scene": "s"})");
    scene_json_serializer serializer;
    ASSERT_TRUE(serializer.serialize(f.scene, f.folder.path().string()));
    // Added to the document after the scene was serialized, so save meets a file name with nothing
    // behind it.
    serializer.get_json()["assets"]["media"]["gone"] = {{"type", "audio"}, {"file_name", "gone.ogg"}};
    // The target lies in the folder that save searches for scripts. If the search entered it, the
    // lib/util.js just copied there would be found again and land in export/export.
    serializer.save((f.folder / "export").string());
    EXPECT_TRUE(fs::exists(f.folder / "export/lib/util.js"));
    EXPECT_FALSE(fs::exists(f.folder / "export/export")) << "the target's own subtree is not walked";
    EXPECT_FALSE(fs::exists(f.folder / "export/gone.ogg")) << "no empty file for a missing source";
}

// The writer loses nothing of an effect: its own folder and another effect's config.json are
// refused unless the replacement is asked for, an asset named "config.json" never replaces the
// written document, and the files get the usual mode.
TEST(scene_serializer, saving_never_overwrites_an_effect_unasked) {
    test::config_fixture f;
    write_effect_files(f.folder);
    f.folder.write("config.json", "{\"script\": \"main.js\"}");
    // The same file name one folder down. It does not clash with the written document, so it must
    // be copied like other media.
    f.folder.write("sub/config.json", "video bytes");
    f.read(R"({"scene": "s"})");
    scene_json_serializer serializer;
    ASSERT_TRUE(serializer.serialize(f.scene, f.folder.path().string()));
    // These two entries differ only in folder: "v" would land on the written config.json, and "w"
    // would not.
    serializer.get_json()["assets"]["media"]["v"] = {{"type", "video"}, {"file_name", "config.json"}};
    serializer.get_json()["assets"]["media"]["w"] = {{"type", "video"}, {"file_name", "sub/config.json"}};

    EXPECT_NE(test::error_message<std::runtime_error>([&] {
                  serializer.save(f.folder.path().string());
              }).find("dump_fs will not write into the effect's own folder"),
              std::string::npos);
    // The refusal comes before anything is written, so the effect's configuration is still the old
    // one.
    EXPECT_EQ(test::read_file(f.folder / "config.json"), "{\"script\": \"main.js\"}");
    test::temp_dir other;
    other.write("config.json", "another effect");
    EXPECT_NE(test::error_message<std::runtime_error>([&] {
                  serializer.save(other.path().string());
              }).find("which it did not write"),
              std::string::npos);
    EXPECT_EQ(test::read_file(other / "config.json"), "another effect");
    // The single entry is the config.json put there above, so the refusal also came before any
    // asset or script was copied.
    EXPECT_EQ(std::distance(fs::directory_iterator(other.path()), fs::directory_iterator()), 1)
        << "nothing else written";

    test::temp_dir target;
    const std::string text = serializer.get_json().dump(4);
    {
        test::log_recording log(severity_level::warning);
        serializer.save(target.path().string());
    }
    EXPECT_EQ(test::read_file(target / "config.json"), text) << "the asset named config.json is not copied over it";
    EXPECT_EQ(test::read_file(target / "sub/config.json"), "video bytes");
    // A folder this writer filled may be written again.
    serializer.save(target.path().string());
    // 0644 lets the owner read and write and everyone else read; it is expected for the document,
    // the media file and the script alike.
    for (const char* name : {"config.json", "sub/config.json", "lib/util.js"})
        EXPECT_EQ(fs::status(target / name).permissions(), fs::perms(0644)) << name;

    // Asked explicitly (the effect's own dump), the effect's config.json is replaced and keeps its mode.
    fs::permissions(f.folder / "config.json", fs::perms(0640));
    // The second argument is the explicit request that the refused call above lacked. 0640 was set
    // beforehand because it differs from the usual 0644, so a mode that was kept can be told from
    // one newly given.
    serializer.save(f.folder.path().string(), true);
    EXPECT_EQ(test::read_file(f.folder / "config.json"), text);
    EXPECT_EQ(fs::status(f.folder / "config.json").permissions(), fs::perms(0640));
}

TEST(scene_serializer, invalid_utf8_raises_and_keeps_the_old_config) {
    test::config_fixture f;
    f.read(R"({"scene": "s"})");
    // The byte 0xff occurs nowhere in valid UTF-8. The space after it also ends the escape, which
    // would otherwise take in any hex digits that followed.
    f.scene->set_name("bad \xff name");
    scene_json_serializer serializer;
    ASSERT_TRUE(serializer.serialize(f.scene, f.folder.path().string()));
    test::temp_dir target;
    target.write("config.json", "old");
    // serialize accepts the name; the error comes when the JSON library turns the document into
    // text. The old file survives only if that happens before config.json is opened for writing.
    EXPECT_THROW(serializer.save(target.path().string()), json::type_error);
    EXPECT_EQ(test::read_file(target / "config.json"), "old");
    // The serializer still holds the bad name, yet the error is about the folder, so the empty
    // path is checked before the document is turned into text.
    EXPECT_EQ(test::error_message<std::runtime_error>([&] { serializer.save(""); }), "dump_fs needs a folder");
}

} // namespace
} // namespace vnt
