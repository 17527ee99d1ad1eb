// The sections of the version-1 configuration reader on the recording render engine: finding and
// parsing "config.json", attachments and render targets, layers and the render list, images and
// their deferred loads, media, materials, meshes with faces and morphs, components and entities,
// the hierarchy, the camera planes, the global parameters and action units, and the script's
// hand-over to the recording factory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_testing.hpp"
#include "mesh_files.hpp"
#include "picture_files.hpp"
#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/interfaces/trackers.hpp"
#include "vnt/scene/internal/assets/images/attachment.hpp"
#include "vnt/scene/internal/assets/images/camera_texture.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/images/video.hpp"
#include "vnt/scene/internal/components/physics_simulator.hpp"
#include "vnt/scene/internal/render_list.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/engine_errors.hpp"
#include "vnt/utils/engine_limits.hpp"
#include "vnt/video_player/testing/media_writer.hpp"

namespace {

using namespace vnt;
namespace api = interfaces;

// A complete material state without enclosing braces, to be pasted as a member. Materials whose
// state is of no interest to a test use it, because the reader refuses a material that has none.
const std::string state =
    R"("state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": false})";

using test::write_mesh;

// Writes a picture of 2 by 2 pixels. The width of 2 is relied on by the test of the deferred
// loads, which recognises the uploads of its own textures by it. The string is built from an
// iterator pair so that zero bytes in the file data do not cut it short.
void write_png(const test::temp_dir& dir, const std::string& name) {
    const auto bytes = test::png_file(2, 2, 4);
    dir.write(name, std::string(bytes.begin(), bytes.end()));
}

// Finds an entity's component of the given type and casts it to the interface T. The result is
// null when the entity has no such component and also when the found one is not a T, so one check
// against nullptr in a test covers both cases.
template <typename T>
std::shared_ptr<T> component(const std::shared_ptr<api::entity>& e, api::component_type type) {
    auto found = e->get_component(type);
    return found ? std::dynamic_pointer_cast<T>(found) : nullptr;
}

// Keeps the order of the list, so a comparison with the result checks the order of the entities as
// well as their names.
std::vector<std::string> names_of(const std::vector<std::shared_ptr<api::entity>>& entities) {
    std::vector<std::string> names;
    for (const auto& e : entities) names.push_back(e->get_name());
    return names;
}

// ---------------------------------------------------------------------------------------------
// Finding and parsing the configuration

TEST(config_reader, an_empty_folder_gives_the_camera_scene) {
    test::config_fixture f;
    // The configuration comes from load_effect_config and no config.json is written first. The
    // checks below show the scene it describes: one procedural image that composes the camera
    // picture.
    f.read_config(load_effect_config(""));
    EXPECT_EQ(f.scene->get_name(), "camera");
    ASSERT_EQ(f.reader->images().size(), 1u);
    auto camera = engine_asset<assets::image>(f.reader->images().at("camera"));
    EXPECT_EQ(camera->get_image_type(), api::image_type::PROCEDURAL_TEXTURE);
    EXPECT_EQ(camera->as_procedural_texture()->get_algorithm_type(), api::procedural_algorithm_type::CAMERA_COMPOSER);
    EXPECT_TRUE(camera->is_serializable());
    // The material that holds the global parameters exists even when the configuration names none.
    // Code that looks it up can rely on it and finds an empty parameter list.
    ASSERT_EQ(f.scene->get_global_params().count("glfx_GLOBALS"), 1u);
    EXPECT_TRUE(f.scene->get_global_params().at("glfx_GLOBALS")->get_parameters().empty());
    // A handler of -1 stands for "no action unit list was made". The test with named action units
    // expects a value of 0 or more.
    EXPECT_EQ(f.scene->get_action_units_params().get_handler(), -1) << "no vnt_AU list";
    // The name of the replacement list is the scene's name followed directly by "empty_list",
    // without a separator: "camera" gives "cameraempty_list".
    EXPECT_EQ(f.scene->get_render_list()->get_name(), "cameraempty_list");
    EXPECT_FALSE(f.reader->hot_reload_possible("{}"));
}

TEST(config_reader, a_folder_without_config_json_is_malformed) {
    test::config_fixture f;
    const auto config = load_effect_config(f.effect_folder());
    // Loading a folder that has no config.json is not an error in itself and yields an empty
    // object. The failure comes one step later, when the reader misses the scene property in that
    // object.
    EXPECT_EQ(config, nlohmann::json::object());
    // Compares the beginning of the message only, as the rest repeats the failed condition. The
    // full text is covered by the table of broken configurations.
    EXPECT_EQ(test::error_message<std::logic_error>([&] { f.read_config(config); }).rfind("Malformed config.json", 0),
              0u);
}

TEST(config_reader, comments_anywhere_and_a_repeated_key_keeps_its_last_value) {
    test::config_fixture f;
    // Standard JSON has no comments, so this needs a parser told to skip them. They are placed
    // before the document, after it, and between a key, its colon and its value. The key "scene"
    // appears twice with the values "a" and "b", and the later one has to win.
    f.folder.write("config.json", "// effect\n{ /* first */ \"scene\" : \"a\", // again\n \"scene\": /* x */ \"b\",\n"
                                  "\"global_params\": [\"p\" /* one */, \"q\"] } // end\n");
    f.read_config(load_effect_config(f.effect_folder()));
    EXPECT_EQ(f.scene->get_name(), "b");
    const auto params = f.scene->get_global_params().at("glfx_GLOBALS")->get_parameters();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0]->get_name(), "p");
    EXPECT_EQ(params[1]->get_name(), "q");
    // A global parameter is given by name alone, so its type and value are defaults: a vec4 whose
    // fourth number is 0.
    EXPECT_EQ(params[1]->get_type(), parameter_type::vec4);
    EXPECT_EQ(params[1]->get_vector4().w, 0.f);
}

TEST(config_reader, action_units_make_the_list_only_when_named) {
    test::config_fixture f;
    f.read(R"({"scene": "x", "action_units": ["browDownLeft", "jawOpen"]})");
    EXPECT_GE(f.scene->get_action_units_params().get_handler(), 0);
    // Two units are named but the list has 51 indices, so its length does not follow from the
    // number of names in the configuration.
    EXPECT_EQ(f.scene->get_action_units_params().get_indices().size(), 51u);
}

// While reading, textures are created at once but the loading of their files is put off to the
// end, and the deferred loads are run from the last to the first. The second half checks that an
// error in a later section keeps them from running.
TEST(config_reader, deferred_loads_run_last_first_and_not_after_a_failure) {
    {
        test::config_fixture f;
        write_png(f.folder, "a.png");
        write_png(f.folder, "b.png");
        // The text names "b" before "a", but a nlohmann::json object is iterated in sorted key
        // order. "a" is therefore created first and gets the smaller texture id.
        f.read(R"({"scene": "x", "assets": {"images": {
            "b": {"type": "texture", "file_name": "b.png"}, "a": {"type": "texture", "file_name": "a.png"}}}})");
        const auto a = engine_asset<assets::texture>(f.reader->images().at("a"));
        const auto b = engine_asset<assets::texture>(f.reader->images().at("b"));
        EXPECT_LT(a->get_texture_id(), b->get_texture_id()) << "made in key order";
        // Collects the ids of 2 pixel wide uploads, which are the two pictures written above.
        // Uploads of other sizes may come from the engine's own textures and are left out.
        std::vector<uint64_t> uploaded;
        for (const auto& upload : f.engine->texture_uploads())
            if (upload.width == 2) uploaded.push_back(upload.texture);
        // The loads were registered as a, b and run as b, a. Changing the order of creation or the
        // way the deferred list is run shows up here.
        EXPECT_EQ(uploaded, (std::vector<uint64_t>{b->get_texture_id(), a->get_texture_id()}));
    }
    {
        test::config_fixture f;
        write_png(f.folder, "a.png");
        // The image section is read without trouble, so the load of "a" is already waiting when
        // the empty render list raises the error.
        EXPECT_EQ(f.read_error(R"({"scene": "x", "assets": {"images": {"a": {"type": "texture", "file_name": "a.png"}}},
            "render_list": {}})"),
                  "!m_render_lists.empty()");
        for (const auto& upload : f.engine->texture_uploads()) EXPECT_NE(upload.width, 2u) << "no load after a failure";
    }
}

TEST(config_reader, face_trackers_are_counted_over_both_component_runs) {
    test::config_fixture f;
    // One tracker at the top level, one in entity "a" and one in entity "b" make 3. The first two
    // share the face "f", so it is tracker components that are counted, not faces. "b" also shows
    // that a component with a key of its own counts through its "type".
    f.read(R"({"scene": "x", "assets": {"faces": {"f": {"index": 0}}},
        "components": {"face_tracker": {"face": "f"}},
        "entities": {"a": {"components": {"face_tracker": {"face": "f"}}},
                     "b": {"components": {"ft": {"type": "face_tracker", "face": {"index": 1}}}}}})");
    EXPECT_EQ(f.reader->get_face_tracker_count(), 3);
}

// ---------------------------------------------------------------------------------------------
// Attachments, render targets, layers, render list

TEST(config_sections, attachments_take_their_defaults_and_clear_rules) {
    test::config_fixture f;
    // Each attachment aims at a particular rule: "plain" shows the defaults, "depth" the keys a
    // depth attachment disregards, "odd" unknown spellings and half a size, "big" numbers that do
    // not fit, and c0 to c5 clear lists named after their length.
    f.read(R"({"scene": "x", "assets": {"attachments": {
        "plain": {"type": "color"},
        "depth": {"type": "depth", "format": "rgba16f", "filtering": "point", "generate_mipmaps": true},
        "odd": {"type": "color", "filtering": "nearest", "load_state": "LOAD", "store_state": "discard", "format": "rg8",
                "size": {"width": 256}},
        "big": {"type": "color", "size": {"width": 4294967297, "height": 7.9}, "load_state": "load"},
        "c1": {"type": "color", "clear": [0.5]}, "c2": {"type": "color", "clear": [1, 0]},
        "c5": {"type": "color", "clear": [1, 2, 3, 4, 5]}, "c0": {"type": "color", "clear": []}}}})");
    auto get = [&](const std::string& name) {
        return engine_asset<assets::image>(f.reader->images().at(name))->as_attachment();
    };
    const auto plain = get("plain");
    EXPECT_EQ(plain->get_attachment_type(), api::attachment_type::COLOR);
    // Without a "size" the attachment gets 320 by 240 here, and each side falls back separately:
    // "odd" gives a width of 256 and keeps the height of 240.
    EXPECT_EQ(plain->get_width(), 320);
    EXPECT_EQ(plain->get_height(), 240);
    const auto info = plain->get_info();
    EXPECT_EQ(info.format, api::pixel_format_type::RGBA8);
    EXPECT_EQ(info.load_op, api::attachment_load_op::CLEAR);
    EXPECT_EQ(info.store_op, api::attachment_store_op::SAVE);
    EXPECT_FALSE(info.generate_mipmaps);
    EXPECT_EQ(plain->get_clear_color().w, 1.f);
    // POINT is what a colour attachment gets with no "filtering" key at all. The values "point" on
    // the depth attachment and "nearest" on "odd" both come out as LINEAR below, so leaving the
    // key out is not the same as giving one of these.
    EXPECT_EQ(plain->get_filtering_mode(), api::texture_filtering_mode::POINT);
    EXPECT_TRUE(engine_asset<assets::image>(f.reader->images().at("plain"))->is_serializable());

    const auto depth = get("depth");
    EXPECT_EQ(depth->get_attachment_type(), api::attachment_type::DEPTH);
    // The format of a depth attachment is fixed: the requested "rgba16f" is passed over without an
    // error, and so is the request for mipmaps.
    EXPECT_EQ(depth->get_info().format, api::pixel_format_type::DEPTH24);
    EXPECT_FALSE(depth->get_info().generate_mipmaps);
    EXPECT_EQ(depth->get_filtering_mode(), api::texture_filtering_mode::LINEAR);

    const auto odd = get("odd");
    EXPECT_EQ(odd->get_filtering_mode(), api::texture_filtering_mode::LINEAR);
    // The values are matched by case. "LOAD" in capitals is not recognised and falls back to
    // CLEAR, whereas "load" on the attachment "big" is accepted.
    EXPECT_EQ(odd->get_info().load_op, api::attachment_load_op::CLEAR);
    EXPECT_EQ(odd->get_info().store_op, api::attachment_store_op::DISCARD);
    EXPECT_EQ(odd->get_info().format, api::pixel_format_type::RG8);
    EXPECT_EQ(odd->get_width(), 256);
    EXPECT_EQ(odd->get_height(), 240);

    const auto big = get("big");
    // 4294967297 is 2^32 + 1, of which the low 32 bits are 1. The cut comes before the size check,
    // so this width passes, while 16385, which is unchanged by the cut, is refused.
    EXPECT_EQ(big->get_width(), 1) << "cut to 32 bits";
    EXPECT_EQ(big->get_height(), 7) << "fraction cut";
    EXPECT_EQ(big->get_info().load_op, api::attachment_load_op::LOAD);

    auto clear = [&](const std::string& name) {
        const auto c = get(name)->get_clear_color();
        return std::vector<float>{c.x, c.y, c.z, c.w};
    };
    // The four rules for the clear colour: a single number fills red, green and blue; with two
    // numbers blue is 0; numbers after the fourth are dropped; an empty list is black. Where no
    // fourth number is given, alpha is 1.
    EXPECT_EQ(clear("c1"), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.f}));
    EXPECT_EQ(clear("c2"), (std::vector<float>{1.f, 0.f, 0.f, 1.f}));
    EXPECT_EQ(clear("c5"), (std::vector<float>{1.f, 2.f, 3.f, 4.f}));
    EXPECT_EQ(clear("c0"), (std::vector<float>{0.f, 0.f, 0.f, 1.f}));
}

TEST(config_sections, render_targets_list_attachments_and_force_load) {
    test::config_fixture f;
    f.read(R"({"scene": "x", "assets": {"attachments": {"c": {"type": "color"}, "d": {"type": "depth"}}},
        "render_targets": {"rt": ["c", "d"], "half": {"attachments": ["c"], "width": 512},
                           "fixed": {"attachments": ["c"], "width": 64, "height": 32, "scale": true, "samples_count": 4,
                                     "force_load": true}},
        "render_list": {"main": [{"layer": "l", "render_target": "rt"}]}})");
    // The targets stand in key order, "fixed", "half", "rt", and not in the order of the text. The
    // indices used below depend on this.
    const auto& targets = f.assets->get_render_targets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0]->get_name(), "fixed");
    EXPECT_EQ(targets[0]->get_width(), 64);
    EXPECT_EQ(targets[0]->get_height(), 32);
    // The scale is read as a number, and the JSON value true counts as 1.
    EXPECT_EQ(targets[0]->get_scale(), 1.f);
    EXPECT_EQ(targets[0]->get_samples_count(), 4);
    EXPECT_EQ(targets[1]->get_name(), "half");
    // A width takes effect only together with a height. "half" gives 512 and nothing else, so its
    // extent stays 0 instead of being half set.
    EXPECT_EQ(targets[1]->get_width(), 0) << "no extent without a height";
    const auto attached = targets[2]->get_attachments();
    // Attachments are placed by their kind and not by their position in the list: the colour
    // attachment is at index 0, and the depth attachment, although second in the list, is at index
    // 3.
    EXPECT_EQ(attached[0], f.reader->images().at("c"));
    EXPECT_EQ(attached[3], f.reader->images().at("d"));
    EXPECT_TRUE(targets[2]->is_serializable());
}

TEST(config_sections, render_list_first_by_name_with_retouch_and_new_layers) {
    test::config_fixture f;
    // Three materials carry the on-face flag, and their names meet the layers in different ways:
    // "shaders/lips" belongs to the layer "lips", "lipstick" to the layer of the same name, and
    // "shaders/retouch_lips" contributes to the tasks of "lips". The list "b" is written before
    // "a" to show that the order of the text does not decide which list is used.
    f.read(R"({"scene": "x", "layers": {"lips": {}, "lipstick": {}},
        "assets": {"attachments": {"c": {"type": "color"}},
                   "materials": {"shaders/retouch_lips": {"path": "m", "lagacy_onface_flag": true, )" +
           state + R"(},
                                 "shaders/lips": {"path": "m", "lagacy_onface_flag": true, )" +
           state + R"(},
                                 "lipstick": {"path": "m", "lagacy_onface_flag": true, )" +
           state + R"(}}},
        "render_targets": {"rt": ["c"], "blit": ["c"]},
        "entities": {},
        "render_list": {"b": [{"layer": "0", "render_target": "rt"}],
                        "a": [{"layer": "lips", "render_target": "rt", "sub_geometries": ["s"], "blit": "blit"},
                              {"layer": "new", "render_target": "rt"}, {"layer": "lips", "render_target": "rt"}]}})");
    ASSERT_EQ(f.reader->render_lists().size(), 2u);
    // Both lists are kept by the reader, but the scene gets the first by name, "a".
    auto list = f.scene->get_engine_render_list();
    ASSERT_EQ(list, f.reader->render_lists()[0]);
    EXPECT_EQ(list->get_name(), "a");
    ASSERT_EQ(list->get_tasks().size(), 3u);
    // The configured list was just "s". The "retouch" entries are appended to the task of the
    // layer "lips" because of the retouch material. The third task draws the same layer without a
    // "sub_geometries" key and must stay without a list, since an absent list and one with entries
    // are different things to a task.
    EXPECT_EQ(list->get_tasks()[0].sub_geometries, (std::vector<std::string>{"s", "retouch", "retouch"}));
    EXPECT_NE(list->get_tasks()[0].blit, nullptr);
    EXPECT_TRUE(list->get_tasks()[0].serializable);
    EXPECT_FALSE(list->get_tasks()[2].sub_geometries.has_value()) << "nothing appended without a list";
    // The layers section does not name "new". A task that refers to an unknown layer creates it,
    // unlike an unknown render target, which is an error.
    EXPECT_NE(f.scene->get_layer("new"), nullptr);
    EXPECT_NE(f.scene->get_layer("0"), nullptr) << "made by the task of list b";
    // Entities are made for the flagged materials in key order and keep the full material name.
    // The retouch material is missing here, as it gets no entity.
    EXPECT_EQ(names_of(f.reader->on_face_entities()), (std::vector<std::string>{"lipstick", "shaders/lips"}));
}

TEST(config_sections, layers_of_an_array_are_named_by_position_and_no_render_list_gives_an_empty_one) {
    test::config_fixture f;
    // Walking an array gives its positions as keys, so the layers are called "0" and "1", and the
    // strings "x" and "y" are not used as names.
    f.read(R"({"scene": "camera", "layers": ["x", "y"]})");
    EXPECT_NE(f.scene->get_layer("0"), nullptr);
    EXPECT_NE(f.scene->get_layer("1"), nullptr);
    EXPECT_EQ(f.scene->get_layer("x"), nullptr);
    EXPECT_EQ(f.scene->get_render_list()->get_name(), "cameraempty_list");
    EXPECT_EQ(f.scene->get_render_list()->get_tasks_count(), 0);
    // The empty replacement list is handed to the scene and is not among the lists the reader
    // reports, so an empty result here does not mean that the scene has no list.
    EXPECT_TRUE(f.reader->render_lists().empty());
}

// ---------------------------------------------------------------------------------------------
// Images and media

TEST(config_sections, images_link_sources_after_the_section) {
    test::config_fixture f;
    // "a" takes "z" as its source but comes before it in key order, so at the time "a" is created
    // "z" does not exist yet. Sources can therefore be looked up only after the whole section has
    // been read.
    f.read(R"({"scene": "x", "assets": {"images": {
        "a": {"type": "procedural_texture", "algorithm": "camera_composer", "src_image": "z", "sort": -3,
              "parameters": {"k": "v"}},
        "cam": {"type": "camera", "format": "uv"},
        "z": {"type": "lut", "weight": 0.25},
        "m": {"type": "segmentation_mask", "recognizer_feature_name": "hair", "active": false}}}})");
    auto a = engine_asset<assets::procedural_texture>(
        engine_asset<assets::image>(f.reader->images().at("a"))->as_procedural_texture());
    EXPECT_EQ(a->get_src_image(), f.reader->images().at("z"));
    EXPECT_EQ(a->get_sort_order(), -3);
    auto cam = engine_asset<assets::camera_texture>(f.reader->images().at("cam"));
    EXPECT_EQ(cam->get_format(), api::camera_texture_format::UV);
}

// Sources may form circles. If every link owned its target, such images would keep each other
// alive after the scene is gone, so the test watches them through weak pointers.
TEST(config_sections, a_procedural_texture_that_is_its_own_source_is_released_with_the_scene) {
    std::weak_ptr<api::image> self;
    std::weak_ptr<api::image> pair;
    {
        test::config_fixture f;
        // The two shapes of a circle: "p" names itself, and "a" and "b" name each other.
        f.read(R"({"scene": "x", "assets": {"images": {
            "p": {"type": "procedural_texture", "algorithm": "camera_composer", "src_image": "p"},
            "a": {"type": "procedural_texture", "algorithm": "camera_composer", "src_image": "b"},
            "b": {"type": "procedural_texture", "algorithm": "camera_composer", "src_image": "a"}}}})");
        self = f.reader->images().at("p");
        pair = f.reader->images().at("a");
        // Proves that the link was really made. Without this check the images could be released
        // simply because the source had been ignored. The pointers from lock() are temporaries and
        // are gone at the end of the statement.
        EXPECT_EQ(engine_asset<assets::image>(self.lock())->as_procedural_texture()->get_src_image(), self.lock());
    }
    // The fixture ended with the block above, and with it the owners of the images.
    EXPECT_TRUE(self.expired());
    EXPECT_TRUE(pair.expired());
}

TEST(config_sections, media_play_in_reverse_key_order_and_audio_errors_are_logged) {
    test::config_fixture f;
    test::log_recording log;
    // "quiet" has no file, and "v" is a video that is not to be played, so of the four entries
    // just "a" and "b" leave a playback action behind.
    f.read(R"({"scene": "x", "assets": {"media": {
        "b": {"type": "audio", "file_name": "b.ogg", "play": true, "looped": true, "from": 1, "to": 2},
        "a": {"type": "audio", "file_name": "a.ogg", "play": true},
        "quiet": {"type": "audio", "play": true},
        "v": {"type": "video", "filtering": "trilinear", "play": false}}}})");
    ASSERT_EQ(f.first.size(), 2u) << "a silent track ignores play";
    // Runs the actions from the back of the list. They were added in key order, a then b, so b is
    // started first.
    for (auto it = f.first.rbegin(); it != f.first.rend(); ++it) (*it)();
    const auto plays = f.audio_calls->of("create_unit");
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[0].path, "a.ogg");
    std::vector<int> played;
    for (const auto& call : f.audio_calls->of("play")) played.push_back(call.unit);
    // The units are numbered by creation: "a" is unit 0 and "b" is unit 1. Starting them in
    // reverse gives 1, 0.
    EXPECT_EQ(played, (std::vector<int>{1, 0})) << "b (made second) plays first";
    EXPECT_NE(f.reader->images().count("v"), 0u);
}

// A video of the media section opens through the effect's video player and plays on activation.
TEST(config_sections, a_media_video_opens_and_plays_on_activation) {
    test::config_fixture f;
    test::write_video(f.folder.path() / "clip.mp4", {});
    f.read(R"({"scene": "x", "assets": {"media": {
        "v": {"type": "video", "file_name": "clip.mp4", "play": true, "looped": true}}}})");
    auto video = engine_asset<assets::video>(f.reader->images().at("v"));
    EXPECT_EQ(video->get_current_video(), "clip.mp4");
    // The width comes from the written clip, so it is known right after reading: the file is
    // opened during the read, while playback waits for the action in the first activation list.
    EXPECT_EQ(video->get_width(), 64) << "the file opened";
    EXPECT_FALSE(video->is_playing());
    ASSERT_EQ(f.first.size(), 1u);
    f.first[0]();
    EXPECT_TRUE(video->is_playing());
    EXPECT_TRUE(video->is_looped());
}

TEST(config_sections, an_audio_load_error_is_logged_at_info_and_reading_goes_on) {
    // An audio backend that refuses to create a unit, the way a broken file would. It has to be
    // put into the fixture before the read, since the units are created while the media section is
    // read.
    struct refusing_audio : audio_manager::impl {
        audio_unit create_unit(const std::string& path, int64_t, int64_t) override {
            throw resource_loading_error("audio_decoder", "Failed to decode ogg/vorbis file", path);
        }
        void set_enabled(bool) override {}
    };
    test::config_fixture f;
    f.audio = audio_manager(std::make_unique<refusing_audio>());
    test::log_recording log;
    f.read(R"({"scene": "x", "assets": {"media": {"s": {"type": "audio", "file_name": "s.ogg", "play": true,
        "looped": true}}}})");
    // Counts by level and by a part of the line, as the full line holds more than the words thrown
    // above. Exactly one entry is expected, so reporting the same error twice would fail as well.
    int logged = 0;
    for (const auto& entry : log.entries("scene_json_deserializer_1"))
        if (entry.level == severity_level::info &&
            entry.line.find("Failed to decode ogg/vorbis file") != std::string::npos)
            ++logged;
    EXPECT_EQ(logged, 1);
    EXPECT_EQ(f.first.size(), 1u) << "the playback keys still apply";
}

// ---------------------------------------------------------------------------------------------
// Materials

TEST(config_sections, materials_read_state_samplers_parameters_and_legacy_tables) {
    test::config_fixture f;
    test::log_recording log;
    // "m" uses the keys a material can have, with an unknown blend mode, a surplus number in the
    // vec4 and a legacy index that is given twice. "n" has the two camera samplers in the opposite
    // order.
    f.read(R"({"scene": "x", "assets": {"images": {"tex": {"type": "lut"}}, "materials": {
        "m": {"state": {"blend": "glow", "zwrite": true, "ztest": false, "colorwrite": true, "backfaces": false,
                        "coverage": true},
              "samplers": [{"name": "tex_y", "legacy_meshfx_index": 2}, {"name": "tex_uv"}, {"name": "t", "image": "tex",
                            "legacy_meshfx_index": 2}, {"name": "vnt_STATICPOS"}, {"name": "later"}],
              "parameters": {"v": {"type": "vec4", "value": [1, 2, 3, 4, 5]},
                             "a": {"type": "mat4x4", "value": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]}},
              "geometry_topology": "lines_list", "instance_count": 3, "lagacy_onface_flag": true},
        "n": {"path": "m", "state": {"blend": "add", "zwrite": false, "ztest": true, "colorwrite": false, "backfaces": true},
              "samplers": [{"name": "tex_uv"}, {"name": "tex_y"}], "lagacy_onface_flag": false}}}})");
    auto m = f.reader->materials().at("m");
    // A "tex_uv" that comes after "tex_y" gets "tex_u" and "tex_v" put in front of it, which moves
    // the later samplers back by two: "t" is third in the text and at index 4 here. In "n", where
    // "tex_uv" comes first, nothing is inserted.
    EXPECT_EQ(m->get_samplers(),
              (std::vector<std::string>{"tex_y", "tex_u", "tex_v", "tex_uv", "t", "vnt_STATICPOS", "later"}));
    const auto images = m->get_images();
    // Images and samplers run in parallel, index by index. The inserted "tex_u" gets the camera
    // image of that name, the static position sampler gets the texture of the asset manager, and
    // "later", for which the text names no image, has null.
    EXPECT_EQ(images[1], f.assets->find_image("camera: tex_u"));
    EXPECT_EQ(images[4], f.reader->images().at("tex"));
    EXPECT_EQ(images[5], f.assets->get_static_pos_texture());
    EXPECT_EQ(images[6], nullptr);
    // The unknown mode "glow" does not stop the read. Blending is switched off, one error is
    // logged, and the other state keys are still applied.
    EXPECT_EQ(m->get_state().blending, api::blending_mode::OFF);
    EXPECT_TRUE(m->get_state().zwrite);
    EXPECT_TRUE(m->get_state().coverage);
    EXPECT_EQ(log.count("scene_json_deserializer_1", "Unknown blending mode: glow", severity_level::error), 1);
    EXPECT_EQ(m->get_geometry_topology(), api::geometry_topology::lines_list);
    EXPECT_EQ(engine_asset<assets::material>(m)->get_instance_count(), 3);
    // The fifth number is ignored: a list that is too long is accepted, whereas a short one is an
    // error.
    EXPECT_EQ(m->find_parameter("v")->get_vector4().w, 4.f);
    // The sixteen numbers are taken row by row, so the fifth of them, 5, is the first element of
    // the second row.
    EXPECT_EQ(m->find_parameter("a")->get_mat4x4().m21, 5.f);
    // "tex_y" and "t" both claim the index 2. The table holds one name per index, and the sampler
    // read later replaces the earlier one.
    EXPECT_EQ(f.reader->sampler_indices().at("m"), (std::map<int32_t, std::string>{{2, "t"}}));
    auto n = f.reader->materials().at("n");
    EXPECT_EQ(n->get_samplers(), (std::vector<std::string>{"tex_uv", "tex_y"}));
    EXPECT_EQ(n->get_state().blending, api::blending_mode::ADD);
    EXPECT_EQ(f.reader->on_face_materials(), (std::vector<std::shared_ptr<api::material>>{m}));
}

// ---------------------------------------------------------------------------------------------
// Meshes, faces, hands, morphs, components

TEST(config_sections, meshes_faces_hands_and_morphs) {
    test::config_fixture f;
    write_mesh(f.folder, "head.skm2", {"skin", "eyes"});
    // The index 1.7 is cut to 1. The mesh of "e" is given as null, which is treated like no mesh
    // and makes an empty face instead of an error.
    f.read(R"({"scene": "x", "assets": {"meshes": {"head": "head.skm2"},
        "faces": {"f": {"index": 1.7, "mesh": "head"}, "e": {"index": 0, "mesh": null}},
        "hands": {"h": {"mesh": "head"}}, "morphs": {"m": {"type": "mesh", "mesh": "head"}, "b": {"type": "beauty"}}}})");
    EXPECT_EQ(f.reader->meshes().at("head")->get_sub_geometries(), (std::vector<std::string>{"skin", "eyes"}));
    auto face = f.assets->find_face("f");
    EXPECT_EQ(face->get_index(), 1);
    EXPECT_EQ(face->get_face_mesh(), f.reader->meshes().at("head"));
    EXPECT_NE(std::dynamic_pointer_cast<assets::empty_face>(f.assets->find_face("e")), nullptr);
    EXPECT_EQ(f.assets->find_hand("h")->get_mesh(), f.reader->meshes().at("head"));
    EXPECT_EQ(f.assets->find_morph("m")->get_warp_mesh(), f.reader->meshes().at("head"));
    EXPECT_EQ(f.assets->find_morph("b")->get_morphing_type(), api::morphing_type::BEAUTY);
}

TEST(config_sections, components_take_their_type_from_the_key_and_the_top_level_wins_the_table) {
    test::config_fixture f;
    test::log_recording log;
    write_mesh(f.folder, "hat.skm2", {"a", "b", "c"});
    // The key "t" is used twice, for a transformation at the top level and for a body tracker
    // inside "hat". The components in the entity "hat" without a "type" are identified by their
    // key.
    f.read(R"({"scene": "x", "assets": {"materials": {"skin": {"path": "m", )" + state + R"(}},
                                    "hands": {}, "morphs": {"b": {"type": "beauty"}}},
        "components": {"t": {"type": "transformation_3d", "rotation": [1, 2, 3, 9], "scale": [1, 1, 1], "translation": [0, 0, true]}},
        "entities": {"hat": {"components": {
            "mesh_instance": {"mesh": "hat.skm2", "materials": ["", "skin"], "animation": {"name": "idle", "mode": "off"}},
            "t": {"type": "body_tracker", "tracking_type": "box", "body_index": 2},
            "face_morphing": {"morph": "b", "face_weight": 0.8, "nose_weight": 0.8, "eyes_weight": 0, "weight": 0.5}}},
                     "plain": {"components": "t"}}})");
    // The reader's table keeps the top-level component under the shared name. The entity's own "t"
    // still reaches the entity, as the check of the body tracker below shows.
    EXPECT_EQ(f.reader->components().at("t")->get_component_type(), api::component_type::TRANSFORMATION);
    auto plain = f.reader->entities().at("plain");
    auto transformation = component<api::transformation_3d>(plain, api::component_type::TRANSFORMATION);
    ASSERT_NE(transformation, nullptr);
    // Three numbers are needed and further ones are dropped: [1, 2, 3, 9] ends with z = 3.
    EXPECT_EQ(transformation->get_rotation().z, 3.f);
    EXPECT_EQ(transformation->get_translation().z, 1.f) << "a boolean counts as 1";
    auto hat = f.reader->entities().at("hat");
    auto body = component<api::body_tracker>(hat, api::component_type::BODY_TRACKER);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->get_index(), 2);
    auto instance = component<api::mesh_instance>(hat, api::component_type::MESH_INSTANCE);
    ASSERT_NE(instance, nullptr);
    // A mesh given by file name inside an entity is stored under the entity's name plus "_mesh",
    // here "hat_mesh". The file name itself is not the key to look for.
    EXPECT_EQ(instance->get_mesh(), f.reader->meshes().at("hat_mesh"));
    // Materials are assigned to the sub-geometries by position. The empty first entry leaves "a"
    // without a material and is not an error, so that "skin" can be given to "b".
    EXPECT_EQ(instance->get_sub_geometry_material("a"), nullptr);
    EXPECT_EQ(instance->get_sub_geometry_material("b"), f.reader->materials().at("skin"));
    EXPECT_TRUE(instance->is_visible());
    auto beauty = component<api::face_morphing>(hat, api::component_type::FACE_MORPHING);
    ASSERT_NE(beauty, nullptr);
    EXPECT_FLOAT_EQ(beauty->as_beauty_morphing()->get_face_weight(), 0.8f);
    // The general weight of 0.5 scales the nose weight, 0.8 * 0.5 = 0.4, while the face weight
    // stays at the 0.8 given.
    EXPECT_FLOAT_EQ(beauty->as_beauty_morphing()->get_nose_weight(), 0.4f);
    // One assigned material is enough to keep the warning away, although "a" has none. The next
    // test has the case in which it is logged.
    EXPECT_EQ(log.count("scene_json_deserializer_1",
                        "mesh instance mesh_instance doesn't have any attached material to mesh hat_mesh",
                        severity_level::warning),
              0);
}

TEST(config_sections, a_mesh_instance_without_materials_warns) {
    test::config_fixture f;
    test::log_recording log;
    write_mesh(f.folder, "hat.skm2", {"a"});
    f.read(R"({"scene": "x", "entities": {"hat": {"components": {"mesh_instance": {"mesh": "hat.skm2"}}}}})");
    EXPECT_EQ(log.count("scene_json_deserializer_1",
                        "mesh instance mesh_instance doesn't have any attached material to mesh hat_mesh",
                        severity_level::warning),
              1);
}

TEST(config_sections, animation_modes_come_from_their_table) {
    // An unknown mode, a missing mode and a valid one. A name without a mode is an error and not a
    // default.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name": "idle", "mode": "bounce"})", "invalid animation mode: bounce"},
        {R"({"name": "idle"})", "key 'mode' not found"},
        {R"({"name": "idle", "mode": "once_reversed"})", "no exception"},
    };
    for (const auto& [animation, message] : cases) {
        test::config_fixture f;
        write_mesh(f.folder, "boned.skm2", {"body"}, true);
        EXPECT_EQ(
            f.read_error(R"({"scene": "x", "entities": {"e": {"components": {"mesh_instance": {"mesh": "boned.skm2",
            "materials": [], "animation": )" +
                         animation + "}}}}}"),
            message);
        // The text that read_error returns when nothing was thrown. The reader can then be
        // inspected as after a normal read.
        if (message == "no exception") {
            auto instance =
                component<api::mesh_instance>(f.reader->entities().at("e"), api::component_type::MESH_INSTANCE);
            EXPECT_EQ(instance->get_animation(), "idle");
            EXPECT_EQ(instance->get_animation_mode(), api::animation_mode::once_reversed);
        }
    }
}

TEST(config_sections, physics_keys_follow_their_rules) {
    // Reads one mesh instance with the given physics settings and returns them as the simulator
    // writes them back. The fixture is returned along with the JSON so that a caller can still
    // reach the entity. The JSON is made before the fixture is moved into the pair.
    const auto simulated = [&](const std::string& physics) {
        auto f = std::make_unique<test::config_fixture>();
        write_mesh(f->folder, "boned.skm2", {"body"}, true);
        f->read(
            R"({"scene": "x", "entities": {"e": {"components": {"mesh_instance": {"mesh": "boned.skm2", "materials": [],
            "physics": )" +
            physics + "}}}}}");
        auto instance =
            component<api::mesh_instance>(f->reader->entities().at("e"), api::component_type::MESH_INSTANCE);
        auto json = std::static_pointer_cast<physics_simulator>(instance->get_physics_simulator())->to_json();
        return std::pair{std::move(f), json};
    };
    // The reference is what empty settings give, not a number written here, so the test does not
    // depend on the default gravity itself.
    const auto default_gravity = simulated("{}").second["gravity"];
    // Lists of two and of four numbers are both passed over and the default stays. Gravity needs
    // exactly three, unlike a rotation, where surplus numbers are dropped.
    for (const std::string gravity : {"[0, -9.8]", "[0, -9.8, 0, 1]"})
        EXPECT_EQ(simulated(R"({"gravity": )" + gravity + "}").second["gravity"], default_gravity) << gravity;
    // 9.5 is exact in binary floating point, so the comparison holds even if the value was stored
    // as a float. 9.8 would not survive that unchanged.
    EXPECT_EQ(simulated(R"({"gravity": [0, -9.5, 0]})").second["gravity"], nlohmann::json::parse("[0, -9.5, 0]"));

    const auto spheres =
        simulated(R"({"spheres": [{}, {"center": [1, 2, 3], "radius": 2}, {"center": {"y": 4}}]})").second;
    ASSERT_EQ(spheres["spheres"].size(), 3u);
    // The centre is read from an object with x, y and z. An array in its place is no error, but
    // its numbers have no effect, while the radius next to it is still taken.
    EXPECT_EQ(spheres["spheres"][1]["center"]["x"], 0.0) << "a centre array keeps the origin";
    EXPECT_EQ(spheres["spheres"][1]["radius"], 2.0);
    EXPECT_EQ(spheres["spheres"][2]["center"]["y"], 4.0);

    const auto constraints = simulated(R"({"constraints": [{"from": "root", "to": "tip"},
        {"from": "root", "to": "tip", "length": 0.5}], "sim_type": "pose", "bones": {"tip": 0.25}})");
    // Both constraints join the same two bones. One is left, and it is the one with a length.
    ASSERT_EQ(constraints.second["constraints"].size(), 1u) << constraints.second.dump();
    EXPECT_EQ(constraints.second["constraints"][0]["length"], 0.5);
    EXPECT_EQ(constraints.second["bones"]["tip"], 0.25);
    // Works because the pair still owns the fixture. With the JSON alone, the entity would be gone
    // by now.
    auto instance = component<api::mesh_instance>(constraints.first->reader->entities().at("e"),
                                                  api::component_type::MESH_INSTANCE);
    EXPECT_EQ(std::static_pointer_cast<physics_simulator>(instance->get_physics_simulator())->sim_type, 1);
}

TEST(config_sections, physics_settings_round_trip_through_the_reader) {
    // Makes a complete reader for one pass and returns the settings as JSON, a plain value that
    // outlives the fixture.
    const auto read_back = [](const nlohmann::json& physics) {
        test::config_fixture f;
        write_mesh(f.folder, "boned.skm2", {"body"}, true);
        f.read(R"({"scene": "x", "entities": {"e": {"components": {"mesh_instance": {"mesh": "boned.skm2",
            "materials": [], "physics": )" +
               physics.dump() + "}}}}}");
        auto instance = component<api::mesh_instance>(f.reader->entities().at("e"), api::component_type::MESH_INSTANCE);
        return std::static_pointer_cast<physics_simulator>(instance->get_physics_simulator())->to_json();
    };
    // The fractions are sums of powers of two, such as 0.75 and 0.25, so no rounding can make the
    // two passes differ.
    const auto first = read_back(nlohmann::json::parse(R"({"bones": {"root": 0, "tip": 0.5, "~root": 0},
        "gravity": [1, -20, 0.5], "damping": 0.75, "bones_in_mv_space": true,
        "spheres": [{"center": {"x": 0, "y": -1, "z": 0}, "radius": 0.25}, {"center": {"x": 1, "y": 2, "z": 3}, "radius": 0}],
        "constraints": [{"from": "tip", "to": "~root", "length": 0.5}, {"from": "root", "to": "tip", "length": 1}]})"));
    EXPECT_EQ(first["gravity"], nlohmann::json::parse("[1, -20, 0.5]"));
    // Without these checks the round trip could succeed on settings that were lost in the first
    // pass and stayed lost in the second.
    ASSERT_EQ(first["constraints"].size(), 2u);
    // Compares output with output. Reading the written form again must change nothing, whatever
    // keys the writer adds to the text given above.
    EXPECT_EQ(read_back(first), first);
}

// ---------------------------------------------------------------------------------------------
// Entities, inline faces and morphs, hierarchy, camera

TEST(config_sections, entities_in_key_order_with_layers_and_on_face_entities) {
    test::config_fixture f;
    // "b" is written before "a" and has both "layer" and "layers". The second on-face material
    // contains "shaders/" twice, to show at which of them the name is cut.
    f.read(R"({"scene": "x", "layers": {"blush": {}, "a/shaders/b": {}},
        "assets": {"materials": {"shaders/blush": {"path": "m", "lagacy_onface_flag": true, )" +
           state + R"(},
                                 "x/shaders/a/shaders/b": {"path": "m", "lagacy_onface_flag": true, )" +
           state + R"(}}},
        "entities": {"b": {"layer": "one", "layers": ["two"], "active": false},
                     "a": {"layers": ["two", "three"], "add_to_legacy_entities_list": true}},
        "hierarchy": {}})");
    auto a = std::static_pointer_cast<entity>(f.reader->entities().at("a"));
    auto b = std::static_pointer_cast<entity>(f.reader->entities().at("b"));
    // Entities are created in key order and numbered as they are made, so "a" has the smaller draw
    // id despite its place in the text.
    EXPECT_LT(a->get_draw_id(), b->get_draw_id());
    EXPECT_FALSE(b->is_active());
    // When both keys are present, "layer" decides and "layers" is not added to it: "two" is
    // missing from "b".
    ASSERT_EQ(b->get_layers().size(), 1u);
    EXPECT_EQ(b->get_layers()[0]->get_name(), "one");
    EXPECT_EQ(a->get_layers().size(), 2u);
    EXPECT_TRUE(a->is_serializable());
    EXPECT_EQ(names_of(f.reader->legacy_entities()), std::vector<std::string>{"a"});
    EXPECT_EQ(names_of(f.reader->on_face_entities()),
              (std::vector<std::string>{"shaders/blush", "x/shaders/a/shaders/b"}));
    // The layer's name is the material's name after the first "shaders/". "shaders/blush" gives
    // "blush", and "x/shaders/a/shaders/b" gives "a/shaders/b", where the second occurrence is
    // kept.
    EXPECT_EQ(f.reader->on_face_entities()[0]->get_layers()[0]->get_name(), "blush");
    EXPECT_EQ(f.reader->on_face_entities()[1]->get_layers()[0]->get_name(), "a/shaders/b");
    EXPECT_EQ(f.reader->on_face_entities()[1]->get_parent(), f.scene->get_root()) << "linked by the hierarchy section";
}

TEST(config_sections, inline_faces_and_morphs_make_child_entities) {
    test::config_fixture f;
    write_mesh(f.folder, "face.skm2", {"skin"});
    write_mesh(f.folder, "warp.skm2", {"w"});
    // Entity "e" describes a face with its own mesh and a morph with a warp mesh, both inside the
    // tracker. Entity "g" asks for a beauty morph and also names a mesh file that is not written.
    f.read(R"({"scene": "x", "assets": {"materials": {"skin": {"path": "m", )" + state + R"(}}},
        "entities": {"e": {"components": {"face_tracker": {
            "face": {"index": 2, "mesh": "face.skm2", "entity_name": "drawn", "materials": ["skin"], "layer": "faces"},
            "face_morphing": {"mesh": "warp.skm2", "layers": ["warps"]}}}},
                     "g": {"components": {"face_tracker": {"face": {"index": 0},
            "face_morphing": {"beauty": 1, "mesh": "nothing.skm2", "nose_weight": 0.5}}}}}})");
    auto e = f.reader->entities().at("e");
    auto tracker = component<api::face_tracker>(e, api::component_type::FACE_TRACKER);
    ASSERT_NE(tracker, nullptr);
    // The inline face is registered under the entity's name plus "_face", and the morph and its
    // entity under the name plus "_morph". These names are shared with the tables of the assets
    // section.
    EXPECT_EQ(tracker->get_face(), f.assets->find_face("e_face"));
    EXPECT_EQ(tracker->get_face()->get_index(), 2);
    // The face mesh is drawn by an entity of its own, named by "entity_name" and attached below
    // the tracked one. Its material and layer come from the face object.
    auto drawn = f.reader->entities().at("drawn");
    EXPECT_EQ(drawn->get_parent(), e);
    EXPECT_EQ(drawn->get_layers()[0]->get_name(), "faces");
    auto instance = component<api::mesh_instance>(drawn, api::component_type::MESH_INSTANCE);
    EXPECT_EQ(instance->get_mesh(), f.reader->meshes().at("face.skm2_mesh"));
    EXPECT_EQ(instance->get_sub_geometry_material("skin"), f.reader->materials().at("skin"));
    auto morph_entity = f.reader->entities().at("e_morph");
    EXPECT_EQ(morph_entity->get_parent(), e);
    EXPECT_EQ(f.assets->find_morph("e_morph")->get_warp_mesh(), f.reader->meshes().at("warp.skm2"));
    // One mesh under two keys: the file name, by which it can be found again, and the name made
    // from the entity. Both must lead to the same object.
    EXPECT_EQ(f.reader->meshes().at("warp.skm2"), f.reader->meshes().at("e_mesh_morph"));
    // The key "beauty" decides the kind of the morph although a mesh is named too. The missing
    // file raises no error because it is not opened.
    auto beauty = component<api::face_morphing>(f.reader->entities().at("g_morph"), api::component_type::FACE_MORPHING);
    ASSERT_NE(beauty, nullptr);
    EXPECT_EQ(beauty->get_morphing()->get_morphing_type(), api::morphing_type::BEAUTY);
    EXPECT_EQ(beauty->as_beauty_morphing()->get_nose_weight(), 0.5f);
    EXPECT_EQ(f.reader->meshes().count("g_mesh_morph"), 0u) << "a beauty morph loads no mesh";
}

TEST(config_sections, an_empty_face_cached_then_given_a_mesh_fails) {
    test::config_fixture f;
    write_mesh(f.folder, "face.skm2", {"skin"});
    // Both trackers belong to "e", so both faces are called "e_face". "a" is read first and
    // registers an empty face, which "b" then finds and tries to give a mesh to.
    EXPECT_EQ(f.read_error(R"({"scene": "x", "entities": {"e": {"components": {
        "a": {"type": "face_tracker", "face": {"index": 0}},
        "b": {"type": "face_tracker", "face": {"index": 0, "mesh": "face.skm2", "entity_name": "c"}}}}}})"),
              "empty_face can't contain mesh");
}

TEST(config_sections, hierarchy_links_parents_in_key_order_and_root_is_literal) {
    test::config_fixture f;
    // The forms in which children can be listed: an array, an object whose values are the names,
    // and null for none. "root" as a parent means the root of the scene even though an entity has
    // that name.
    f.read(R"({"scene": "x", "entities": {"root": {}, "a": {}, "b": {}, "x": {}, "y": {}, "z": {}},
        "hierarchy": {"root": ["b", "a"], "b": ["x"], "a": {"k": "y"}, "z": null}})");
    const auto root = f.scene->get_root();
    // Children keep the order of their list, b before a, although the parents are handled in key
    // order.
    EXPECT_EQ(names_of(root->get_children()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(names_of(f.reader->entities().at("a")->get_children()), std::vector<std::string>{"y"});
    EXPECT_EQ(names_of(f.reader->entities().at("b")->get_children()), std::vector<std::string>{"x"});
    EXPECT_EQ(f.reader->entities().at("root")->get_parent(), nullptr) << "the entity named root is not the root";
}

TEST(config_sections, hierarchy_parents_run_in_sorted_order) {
    test::config_fixture f;
    // Both parents want "x". "b" is written first, but "a" is handled first and gets it, and the
    // attempt by "b" is the one that fails.
    EXPECT_EQ(f.read_error(R"({"scene": "x", "entities": {"a": {}, "b": {}, "x": {}},
        "hierarchy": {"b": ["x"], "a": ["x"]}})"),
              "Attempting to add already attached entity as a child");
    // Links made before the error are not undone, which shows who came first.
    EXPECT_EQ(f.reader->entities().at("x")->get_parent(), f.reader->entities().at("a"));
}

TEST(config_sections, camera_planes_adjust_after_their_plain_values) {
    test::config_fixture f;
    // Both keys for the near plane are given, and the adjusted value of 0.5 replaces the plain
    // 0.1. The far plane given as true counts as 1, and the field of view, which is not mentioned,
    // has its default of 55.
    f.read(R"({"scene": "x", "main_camera": {"znear": 0.1, "adjust_znear": 0.5, "zfar": true}})");
    const auto p = f.scene->get_camera()->get_parameters();
    EXPECT_EQ(p.z_near, 0.5f);
    EXPECT_EQ(p.z_far, 1.f);
    EXPECT_EQ(p.fov, 55.f);
}

// ---------------------------------------------------------------------------------------------
// Script

TEST(config_sections, a_scene_script_loads_once_from_the_second_activation_list) {
    test::config_fixture f;
    f.read(R"({"scene": "x", "script": {"type": "latest", "entry_point": "main.js"}})");
    // The calls of the configuration phase in order. "load_script" is not among them: reading
    // prepares the script, and an activation action loads it.
    const std::vector<std::string> configured = {"make_scene_binding", "set_entry_point main.js", "set_script_source ",
                                                 "set_script_type latest"};
    EXPECT_EQ(*f.scripts->calls, configured) << "nothing runs during deserialize";
    EXPECT_EQ(f.scripts->scene, f.scene);
    EXPECT_EQ(f.scripts->folder, f.effect_folder());
    ASSERT_NE(f.script, nullptr);
    // The loading action is in the second activation list and the first is empty, so the script
    // runs after whatever the first list holds, such as the start of media.
    ASSERT_EQ(f.second.size(), 1u);
    EXPECT_TRUE(f.first.empty());
    f.second[0]();
    EXPECT_EQ(f.scripts->calls->back(), "load_script");
    // Exactly one call is added by the action, so the script is loaded once.
    EXPECT_EQ(f.scripts->calls->size(), configured.size() + 1);
}

TEST(config_sections, a_legacy_script_gets_the_reader_lists_first) {
    test::config_fixture f;
    f.read(R"({"scene": "x", "layers": {"l": {}},
        "assets": {"materials": {"l": {"path": "m", "lagacy_onface_flag": true, "samplers": [{"name": "s", "legacy_meshfx_index": 1}], )" +
           state + R"(}}},
        "entities": {"e": {"add_to_legacy_entities_list": true}}, "script": {"type": "meshfx"}})");
    // The lists collected by the reader are handed over before the entry point, the source and the
    // type are set, so the binding is complete by then.
    EXPECT_EQ(*f.scripts->calls,
              (std::vector<std::string>{"make_meshfx_binding", "set_api_legacy_entities", "set_api_on_face_lists",
                                        "set_api_sampler_indices", "set_api_effect_path", "set_entry_point ",
                                        "set_script_source ", "set_script_type meshfx"}));
    EXPECT_EQ(names_of(f.scripts->lists.legacy_entities), std::vector<std::string>{"e"});
    EXPECT_EQ(names_of(f.scripts->lists.on_face_entities), std::vector<std::string>{"l"});
    EXPECT_EQ(f.scripts->lists.on_face_materials.size(), 1u);
    // The sampler table is keyed by the material's name and then by the legacy index: index 1 of
    // material "l" is the sampler "s".
    EXPECT_EQ(f.scripts->lists.sampler_indices.at("l").at(1), "s");
    EXPECT_EQ(f.scripts->lists.effect_path, f.effect_folder());
    ASSERT_EQ(f.second.size(), 1u);
}

TEST(config_sections, without_a_factory_a_script_is_refused) {
    test::config_fixture f;
    // Replaces the fixture's reader with one that was given a size and no script factory. Other
    // configurations can be read without one, but a script section has to be refused.
    f.reader = std::make_unique<scene_json_deserializer_1>(320, 240);
    EXPECT_EQ(f.read_error(R"({"scene": "x", "script": {"type": "scene"}})"),
              "Effect scripts are not available: script type `scene`");
}

} // namespace

namespace vnt {
namespace {

// The effect limits of a test, put back to the defaults afterwards.
struct scoped_limits {
    // The limits are global to the process, so a test that changes them affects the readers made
    // after it until they are reset.
    explicit scoped_limits(const engine_limits& limits) { engine_limits::set(limits); }
    // Runs also when a failed ASSERT leaves the test early. It restores the defaults and not the
    // previous values, so two of these objects should not be nested.
    ~scoped_limits() { engine_limits::set({}); }
};

// Builds a configuration with the given numbers of entities and parameters. entities_config(2, 1)
// gives {"scene": "s", "entities": {"e0": {}, "e1": {}}, "global_params": ["g0"]}. The index also
// decides the separator: there is no comma before the first element, and a count of 0 leaves the
// container empty.
std::string entities_config(int entities, int global_params) {
    std::string text = R"({"scene": "s", "entities": {)";
    for (int i = 0; i < entities; ++i) text += (i ? ", " : "") + std::string("\"e") + std::to_string(i) + "\": {}";
    text += R"(}, "global_params": [)";
    for (int i = 0; i < global_params; ++i) text += (i ? ", " : "") + std::string("\"g") + std::to_string(i) + "\"";
    return text + "]}";
}

TEST(config_limits, entities_parameters_and_size_over_the_limits_are_refused_before_building) {
    engine_limits small;
    small.max_entities = 300;
    small.max_parameters = 200;
    // Leaves room for the largest configuration that is to be accepted: 300 entities and 200
    // parameters take about 5,000 bytes. The count checks can thus be tested without reaching the
    // size limit.
    small.max_config_bytes = 20'000;
    scoped_limits hold(small);
    {
        test::config_fixture f;
        // Both counts are exactly at their limits, so the comparison must be "more than" and not
        // "at least".
        f.read(entities_config(300, 200));
        EXPECT_EQ(f.scene->get_global_params().at("glfx_GLOBALS")->get_parameters().size(), 200u);
        EXPECT_EQ(f.reader->entities().size(), 300u) << "the limits themselves load";
    }
    struct row {
        std::string text;
        std::string message;
    };
    // Each row is one over a single limit and has none of the other kind, so the message shows
    // which check refused it.
    const row rows[] = {
        {entities_config(301, 0), "config.json has 301 entities, more than the limit of 300"},
        {entities_config(0, 201), "config.json has 201 global parameters, more than the limit of 200"},
    };
    for (const auto& r : rows) {
        test::config_fixture f;
        EXPECT_EQ(test::error_message<std::runtime_error>([&] { f.read(r.text); }), r.message);
        // The counts are compared before the first entity is made, so a refused configuration
        // leaves the reader empty instead of half filled.
        EXPECT_EQ(f.reader->entities().size(), 0u) << r.message << ": nothing was built";
    }
    // 23 characters before the padding, 20,000 x characters and 2 after it make the 20,025 bytes
    // that both messages name.
    const std::string large = R"({"scene": "s", "pad": ")" + std::string(20'000, 'x') + "\"}";
    EXPECT_EQ(test::error_message<std::runtime_error>([&] { parse_effect_config(large); }),
              "config.json has 20025 bytes, more than the limit of 20000");
    test::config_fixture f;
    f.folder.write("config.json", large);
    // The same text from a file has to meet the same limit, so the check holds on both ways into
    // the reader.
    EXPECT_EQ(test::error_message<std::runtime_error>([&] { load_effect_config(f.effect_folder()); }),
              "config.json has 20025 bytes, more than the limit of 20000");
}

TEST(config_limits, config_json_may_not_link_out_of_its_folder) {
    {
        test::config_fixture f;
        test::temp_dir outside;
        outside.write("elsewhere.json", R"({"scene": "outside"})");
        // The link has the expected name and lies in the effect folder, but its target is in a
        // second temporary folder. It is where the link leads that counts.
        std::filesystem::create_symlink(outside / "elsewhere.json", f.folder / "config.json");
        const std::string error =
            test::error_message<std::runtime_error>([&] { load_effect_config(f.effect_folder()); });
        // The refusal reads like a missing resource. Only the beginning is compared, as more text
        // may follow.
        EXPECT_EQ(error.rfind("Resource not found with specified URL: \"config.json\"", 0), 0u) << error;
    }
    // A link inside the folder reads as the file it names.
    test::config_fixture inside;
    inside.folder.write("real/config.json", R"({"scene": "inside"})");
    // The target is below the same folder, in "real", so links as such are accepted. The scene
    // name "inside" shows that the content came from the file at the other end.
    std::filesystem::create_symlink(inside.folder / "real/config.json", inside.folder / "config.json");
    EXPECT_EQ(load_effect_config(inside.effect_folder()).at("scene"), "inside");
}

} // namespace
} // namespace vnt
