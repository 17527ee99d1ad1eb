/*
 * Checks how the asset manager creates, keeps and finds assets by name, and which log lines and
 * error texts it gives, against a recording render engine. Tests usually build a manager_fixture,
 * create assets through it and compare the returned pointers with the registries, since pointer
 * equality is what shows that a name was reused. The two static_pos_pass tests at the end follow
 * the pass that morphs share, from its build on the first morph to its encoding into a command
 * list. Several expected error texts contain the source text of the failed condition, so rewording
 * such a check in the manager changes what these tests must expect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/materials/camera_material.hpp"
#include "vnt/scene/internal/assets/materials/copy_pixels_material.hpp"
#include "vnt/scene/internal/assets/materials/retouch_material.hpp"
#include "vnt/scene/internal/assets/meshes/landmark_meshes.hpp"
#include "vnt/scene/internal/assets/meshes/lashes_mesh.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
namespace api = vnt::interfaces;

// Members are built in declaration order and destroyed in reverse, so the engine outlives the
// context that holds its pointer, and `assets` can refer into a context that already exists. The
// constructor body runs after all three are ready.
struct manager_fixture {
    manager_fixture() { context.assets.set_render_engine(&engine); }
    test::recording_render_engine engine;
    test::asset_context context;
    asset_manager& assets = context.assets;
};

// Tests compare the count instead of asking whether the line is there: a count of 1 after two
// creates shows that the second one made nothing new.
int created_lines(const test::log_recording& log, const std::string& text) {
    return log.count("asset_manager", text, severity_level::info);
}

// The kept name wins even over a request for CUBEMAP: the pointer stays the same, and one log line
// and one registry entry show that nothing was made again. A fresh name with ATTACHMENT then gets
// its own kind and its own log wording.
TEST(asset_manager, a_repeated_image_name_returns_the_first_image_whatever_the_type) {
    manager_fixture f;
    test::log_recording log;
    auto first = f.assets.create_image("a", api::image_type::TEXTURE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_image_type(), api::image_type::TEXTURE);
    EXPECT_EQ(f.assets.create_image("a", api::image_type::TEXTURE), first);
    EXPECT_EQ(f.assets.create_image("a", api::image_type::CUBEMAP), first);
    EXPECT_EQ(created_lines(log, "texture `a` created"), 1);
    EXPECT_EQ(f.assets.find_image("a"), first);
    EXPECT_EQ(f.assets.get_images().size(), 1u);

    auto target = f.assets.create_image("b", api::image_type::ATTACHMENT);
    EXPECT_EQ(target->get_image_type(), api::image_type::ATTACHMENT);
    EXPECT_EQ(created_lines(log, "attachment `b` created"), 1);
}

TEST(asset_manager, image_types_that_no_create_image_makes_register_nothing) {
    manager_fixture f;
    // Masks and procedural textures have operations of their own; the rest of the values are no type.
    for (int type : {2, 8, 9, -1}) {
        test::expect_engine_error<std::runtime_error>([&] { f.assets.create_image("x", api::image_type(type)); },
                                                      "invalid image type.");
    }
    // Looked at after all four refusals, so a name registered before its type was checked would
    // show up here.
    EXPECT_TRUE(f.assets.get_images().empty());
    EXPECT_EQ(f.assets.find_image("x"), nullptr);
}

// Camera textures, videos, lookup tables, masks and procedural textures: each kind made once under its
// name with its line, the mask kind and the algorithm checked before anything is kept.
TEST(asset_manager, camera_video_lut_mask_and_procedural_kinds) {
    manager_fixture f;
    test::log_recording log;
    // One kind of image: how to make it under a name, the name, the type it must report and the
    // log line expected for it.
    struct row {
        std::function<std::shared_ptr<api::image>(const std::string&)> make;
        const char* name;
        api::image_type type;
        const char* line;
    };
    const row rows[] = {
        {[&](const std::string& n) { return f.assets.create_image(n, api::image_type::CAMERA_TEXTURE); }, "camera",
         api::image_type::CAMERA_TEXTURE, "camera texture `camera` created"},
        {[&](const std::string& n) { return f.assets.create_image(n, api::image_type::VIDEO); }, "clip",
         api::image_type::VIDEO, "video `clip` created"},
        {[&](const std::string& n) { return f.assets.create_image(n, api::image_type::LUT); }, "grade",
         api::image_type::LUT, "weighted lut `grade` created"},
        {[&](const std::string& n) { return f.assets.create_segmentation_mask(n, api::segmentation_mask_type::NAILS); },
         "nails", api::image_type::SEGM_MASK, "segmentation mask `nails` created"},
    };
    // Each maker runs twice under the same name. The second call must give back the first object,
    // and the log count of 1, taken after both calls, shows that it was not built again.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto made = r.make(r.name);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->get_image_type(), r.type);
        EXPECT_EQ(r.make(r.name), made);
        EXPECT_EQ(f.assets.find_image(r.name), made);
        EXPECT_EQ(created_lines(log, r.line), 1);
    }
    // The casts give the enums values that the manager has to refuse. Each call uses a name not
    // seen before, so the lookups below can tell whether a refused request left an entry behind.
    test::expect_engine_error<std::runtime_error>(
        [&] { f.assets.create_segmentation_mask("m", api::segmentation_mask_type(21)); },
        "Unknown segmentation mask type.");
    test::expect_engine_error<std::runtime_error>(
        [&] { f.assets.create_procedural_texture("p", api::procedural_algorithm_type(2)); },
        "Bad procedural texture algorithm type.");
    EXPECT_EQ(f.assets.find_image("m"), nullptr);
    EXPECT_EQ(f.assets.find_image("p"), nullptr);
    // Four entries come from the table above; the two refused requests added none.
    EXPECT_EQ(f.assets.get_images().size(), 4u);
    const auto beauty = f.assets.create_procedural_texture("b", api::procedural_algorithm_type::NEURO_BEAUTIFICATION);
    ASSERT_NE(beauty, nullptr);
    // The cast to the concrete kind is not null, so the algorithm argument really chose the class
    // of the texture.
    EXPECT_NE(beauty->as_procedural_texture()->as_neuro_beautification_processed_texture(), nullptr);
    EXPECT_EQ(f.assets.find_image("b"), beauty);
}

// A plain texture holds the name. create_image would hand it back whatever type was asked for, but
// these two calls check the kind of the kept image and throw std::logic_error with the failed
// condition as its text. The last line shows that the texture stays registered under its name.
TEST(asset_manager, masks_and_procedural_textures_must_find_their_own_kind_under_a_kept_name) {
    manager_fixture f;
    auto texture = f.assets.create_image("t", api::image_type::TEXTURE);
    test::expect_engine_error<std::logic_error>(
        [&] { f.assets.create_segmentation_mask("t", api::segmentation_mask_type::HAIR); },
        "img_it->second->get_type() == interfaces::image_type::segmentation_mask");
    test::expect_engine_error<std::logic_error>(
        [&] { f.assets.create_procedural_texture("t", api::procedural_algorithm_type::CAMERA_COMPOSER); },
        "img_it->second->get_type() == interfaces::image_type::procedural_texture");
    EXPECT_EQ(f.assets.find_image("t"), texture);
}

TEST(asset_manager, builtin_references_and_shader_base_paths) {
    // No value means that the name is no built-in reference, which needs both dollar signs; an
    // empty string means a reference with nothing after the prefix. The result ends at the first
    // dot, wherever it stands, so `$builtin$a.b/c` gives `a` and not `a.b/c`.
    const std::vector<std::tuple<std::string, std::optional<std::string>>> builtins = {
        {"", std::nullopt},
        {"meshes/face", std::nullopt},
        {"$builtin", std::nullopt},
        {"$builtin$", ""},
        {"$builtin$meshes/face", "meshes/face"},
        {"$builtin$meshes/face.x", "meshes/face"},
        {"$builtin$materials/copy_pixels.mat", "materials/copy_pixels"},
        {"$builtin$a.b/c", "a"},
        {"$builtin$.abc", ""},
        {"$builtin$x.", "x"},
    };
    for (const auto& [name, expected] : builtins) EXPECT_EQ(builtin_name(name), expected) << name;

    // The second argument, `m`, is what an empty path falls back to. Everything up to and
    // including `$resources$` is dropped, together with one slash after it, so
    // `effect/$resources$//x` gives `/x`. A path without that marker comes back unchanged, a
    // built-in reference included.
    const std::vector<std::tuple<std::string, std::string>> shaders = {
        {"", "m"},
        {"$resources$/shaders/skin", "shaders/skin"},
        {"$resources$shaders/skin", "shaders/skin"},
        {"effect/$resources$//x", "/x"},
        {"$resources$", ""},
        {"shaders/own", "shaders/own"},
        {"$builtin$meshes/face.x", "$builtin$meshes/face.x"},
    };
    for (const auto& [argument, expected] : shaders) EXPECT_EQ(shader_base_path(argument, "m"), expected) << argument;
}

TEST(asset_manager, materials_read_their_sources_from_the_resolved_base_paths) {
    test::temp_dir dir;
    dir.write("m.vert", "void main() { gl_Position = vec4(0.0); }\n");
    dir.write("m.frag", "void main() {}\n");
    dir.write("shaders/skin.vert", "void main() { gl_Position = vec4(1.0); }\n");
    dir.write("m2.frag", "void main() {}\n");
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    // Makes the temporary directory the place where the relative source paths below are found; it
    // has to be set before the first material is created.
    resources.add_base_url("file://" + dir.path().string());
    manager_fixture f;
    test::log_recording log;

    // The empty path falls back to the material's name, so this reads m.vert and m.frag.
    auto plain = engine_asset<assets::material>(f.assets.create_material("m", ""));
    EXPECT_EQ(created_lines(log, "material `m` created"), 1);
    // The vertex path resolves to shaders/skin and the empty fragment path falls back to `m2`,
    // which is why the directory holds shaders/skin.vert and m2.frag but no m2.vert.
    auto ext =
        engine_asset<assets::material>(f.assets.create_material_ext("m2", "$resources$/shaders/skin", "", 3, {"A 1"}));
    EXPECT_NE(plain, ext);
    EXPECT_EQ(ext->get_instance_count(), 3u);
    EXPECT_EQ(f.assets.find_material("m2"), ext);
    // A kept name ignores every other argument.
    EXPECT_EQ(f.assets.create_material_ext("m2", "missing", "missing", 9, {}), ext);
    EXPECT_EQ(ext->get_instance_count(), 3u);
    EXPECT_EQ(created_lines(log, "material `m2` created"), 1);

    // No source under the fragment argument's path: nothing is kept.
    EXPECT_ANY_THROW(f.assets.create_material("absent", ""));
    EXPECT_EQ(f.assets.find_material("absent"), nullptr);
    // A built-in reference without a builder is an engine error of its own kind; the text after
    // the colon is the condition that failed.
    test::expect_engine_error<std::logic_error>(
        [&] { f.assets.create_material("$builtin$materials/nothing", ""); },
        "cannot find builtin material.: m_builtin_materials_builders.find(*builtin_name) != "
        "m_builtin_materials_builders.end()");
    // Only `m` and `m2`: neither the missing sources nor the unknown built-in left an entry.
    EXPECT_EQ(f.assets.get_materials().size(), 2u);
}

// Two creates under one name give two targets, each with its own log line. The list keeps both in
// creation order, while a lookup by name gives the first, so the second can be reached only
// through its pointer or the list.
TEST(asset_manager, render_targets_are_never_looked_up_and_take_the_surface_size) {
    manager_fixture f;
    f.context.delegate.surface = {320, 200};
    test::log_recording log;
    auto first = f.assets.create_render_target("rt");
    auto second = f.assets.create_render_target("rt");
    EXPECT_NE(first, second);
    EXPECT_EQ(f.assets.find_render_target("rt"), first);
    EXPECT_EQ(f.assets.find_render_target("other"), nullptr);
    ASSERT_EQ(f.assets.get_render_targets().size(), 2u);
    EXPECT_EQ(f.assets.get_render_targets()[1], second);
    EXPECT_EQ(created_lines(log, "render target `rt` loaded"), 2);
}

TEST(asset_manager, faces_and_empty_faces_share_one_registry_and_finds_do_not_create) {
    test::shader_resources resources; // faces and morphs read the engine shaders
    test::install_synthetic_head();   // morphs build the static-position pass
    manager_fixture f;
    // The pair is tried in both orders: an empty face asked for under a full face's name, then a
    // full face under an empty one's. Each time the first object comes back.
    auto face = f.assets.create_face("f");
    EXPECT_EQ(f.assets.create_empty_face("f"), face);
    auto empty = f.assets.create_empty_face("e");
    EXPECT_EQ(f.assets.create_face("e"), empty);
    EXPECT_THROW(empty->set_face_mesh(nullptr), std::logic_error);
    EXPECT_EQ(f.assets.find_face("e"), empty);

    // None of these names was ever created. The empty mesh list afterwards shows that looking for
    // a mesh does not register one.
    EXPECT_EQ(f.assets.find_mesh("m"), nullptr);
    EXPECT_EQ(f.assets.find_hand("h"), nullptr);
    EXPECT_EQ(f.assets.find_morph("w"), nullptr);
    EXPECT_EQ(f.assets.find_audio_track("s"), nullptr);
    EXPECT_EQ(f.assets.find_material("m"), nullptr);
    EXPECT_TRUE(f.assets.get_meshes().empty());

    auto hand = f.assets.create_hand("h");
    EXPECT_EQ(f.assets.create_hand("h"), hand);
    EXPECT_EQ(f.assets.find_hand("h"), hand);
    auto morph = f.assets.create_morph("w", api::morphing_type::MESH);
    // The kept morph wins over the BEAUTY request, so its type is still MESH below.
    EXPECT_EQ(f.assets.create_morph("w", api::morphing_type::BEAUTY), morph);
    EXPECT_EQ(morph->get_morphing_type(), api::morphing_type::MESH);
}

TEST(asset_manager, mesh_sources_and_dynamic_references) {
    manager_fixture f;
    test::log_recording log;
    auto mesh = f.assets.create_static_mesh("m");
    EXPECT_EQ(f.assets.create_static_mesh("m"), mesh);
    EXPECT_EQ(created_lines(log, "mesh `m` created"), 1);
    // Three sources without the built-in prefix: a different extension, one in capitals and none
    // at all. Each is refused with the same error.
    for (const char* source : {"a.obj", "a.SKM2", "a"})
        test::expect_engine_error<std::logic_error>([&] { f.assets.upload_mesh_data(mesh, source); },
                                                    "Not implemented");
    // The error names the reference with prefix and extension cut off, while the log line counted
    // next would carry the full source string. Its count of 0 shows that `loaded.` is not written
    // when the upload fails.
    test::expect_engine_error<std::runtime_error>([&] { f.assets.upload_mesh_data(mesh, "$builtin$meshes/none.x"); },
                                                  "Unknown built-in mesh `meshes/none`");
    EXPECT_EQ(created_lines(log, "$builtin$meshes/none.x loaded."), 0);

    // Neither a name without the prefix nor an unknown built-in throws here, unlike
    // upload_mesh_data: the answer is null and the name stays free.
    EXPECT_EQ(f.assets.create_dynamic_mesh("d", "meshes/lashes"), nullptr);
    EXPECT_EQ(f.assets.create_dynamic_mesh("d", "$builtin$meshes/unknown"), nullptr);
    EXPECT_EQ(f.assets.find_mesh("d"), nullptr);
    // A kept name is returned whatever the reference.
    EXPECT_EQ(f.assets.create_dynamic_mesh("m", "plain"), mesh);
}

TEST(asset_manager, builtin_meshes_fill_static_meshes_and_only_dynamic_classes_are_created) {
    manager_fixture f;
    test::log_recording log;
    auto quad = engine_asset<assets::mesh>(f.assets.create_static_mesh("q"));
    f.assets.upload_mesh_data(quad, "$builtin$meshes/quad");
    EXPECT_EQ(quad->get_sub_geometries(), std::vector<std::string>{"built_in_quad"});
    EXPECT_EQ(created_lines(log, "$builtin$meshes/quad loaded."), 1);
    ASSERT_EQ(f.engine.meshes().size(), 1u);
    // The quad arrives as four vertices of eight bytes each.
    EXPECT_EQ(f.engine.meshes()[0].vertex_bytes, 4u * 8u);
    // An unknown built-in leaves the mesh as it was.
    test::expect_engine_error<std::runtime_error>([&] { f.assets.upload_mesh_data(quad, "$builtin$meshes/cube"); },
                                                  "Unknown built-in mesh `meshes/cube`");
    // The file name and the update count together show that the refused upload changed neither the
    // mesh object nor the buffers in the engine.
    EXPECT_EQ(quad->get_file_name(), "$builtin$meshes/quad");
    EXPECT_EQ(f.engine.meshes()[0].updates, 0);

    // Generated meshes without a class of their own serve static meshes only.
    for (const char* name : {"meshes/lips_morph", "meshes/face", "meshes/beauty", "meshes/fs_tri", "meshes/quad",
                             "meshes/wireframe", "meshes/static_pos", "meshes/hand_skelet"}) {
        // The same name `d` can serve every round because a refused request does not take it. If
        // one were kept, later rounds would get that mesh back instead of null.
        EXPECT_EQ(f.assets.create_dynamic_mesh("d", std::string("$builtin$") + name), nullptr) << name;
        EXPECT_EQ(f.assets.find_mesh("d"), nullptr) << name;
    }
    EXPECT_EQ(created_lines(log, "mesh `d` created"), 0);
}

// Each instantiation is a plain function, so the case table below can hold it as a function
// pointer. The cast asks for the object's real class and gives null for any other.
template <typename Mesh>
bool made_of(const std::shared_ptr<api::mesh>& mesh) {
    return std::dynamic_pointer_cast<Mesh>(mesh) != nullptr;
}

TEST(asset_manager, dynamic_builtin_meshes_are_made_of_their_classes) {
    manager_fixture f;
    const std::vector<std::pair<std::string, bool (*)(const std::shared_ptr<api::mesh>&)>> cases = {
        {"meshes/lashes", made_of<assets::lashes_mesh>},
        {"meshes/landmarks", made_of<assets::face_lms_mesh>},
        {"meshes/face_box", made_of<assets::face_box_mesh>},
        {"meshes/tex_nails", made_of<assets::nail_mesh>},
        {"meshes/beauty_corrected_face", made_of<assets::beauty_corrected_face_mesh>},
        {"meshes/body_lms", made_of<assets::body_lms_mesh>},
    };
    // Every case gets a mesh name of its own, since a name already kept would return the earlier
    // mesh whatever the reference. EXPECT lets the loop go on after a failure, so a null result is
    // tested before it is used.
    for (const auto& [builtin, check] : cases) {
        const std::string name = "dynamic " + builtin;
        auto made = f.assets.create_dynamic_mesh(name, "$builtin$" + builtin);
        EXPECT_TRUE(made && check(made)) << builtin;
        EXPECT_EQ(made ? made->get_name() : "", name);
        EXPECT_EQ(f.assets.find_mesh(name), made) << builtin;
    }
    EXPECT_EQ(f.assets.create_dynamic_mesh("quad", "$builtin$meshes/quad"), nullptr);
    EXPECT_EQ(f.assets.create_dynamic_mesh("lashes", "meshes/lashes"), nullptr); // not a built-in name
}

TEST(asset_manager, builtin_materials_keep_the_full_name_and_the_instance_count) {
    test::shader_resources resources; // the built-in materials read the engine shaders
    manager_fixture f;
    test::log_recording log;
    // The built-in name picks the class after its `.x` is cut off, but the material is kept under
    // the full string, prefix and extension included. The two paths name no existing sources, so
    // reading them would fail; the instance count does take effect.
    auto camera = f.assets.create_material_ext("$builtin$materials/camera.x", "ignored", "ignored", 2, {});
    EXPECT_NE(std::dynamic_pointer_cast<assets::camera_material>(camera), nullptr);
    EXPECT_EQ(camera->get_name(), "$builtin$materials/camera.x");
    EXPECT_EQ(engine_asset<assets::material>(camera)->get_instance_count(), 2);
    auto copy = f.assets.create_material("$builtin$materials/copy_pixels", "");
    EXPECT_NE(std::dynamic_pointer_cast<assets::copy_pixels_material>(copy), nullptr);
    auto retouch = f.assets.create_material("$builtin$materials/retouch", "");
    EXPECT_NE(std::dynamic_pointer_cast<assets::retouch_material>(retouch), nullptr);
    EXPECT_EQ(f.assets.find_material("$builtin$materials/retouch"), retouch);
    // The same full name finds the kept material although the path differs, and the log count
    // below stays at 1.
    EXPECT_EQ(f.assets.create_material("$builtin$materials/retouch", "x"), retouch);
    EXPECT_EQ(created_lines(log, "material `$builtin$materials/retouch` created"), 1);
    EXPECT_EQ(f.assets.get_materials().size(), 3u);
}

// An image that notes its updates.
class noting_image : public assets::image {
public:
    // All images of a test write into the one vector passed here, so its order is the order in
    // which the manager visited them.
    noting_image(std::string name, render_engine* engine, std::vector<std::string>& notes)
        : image(std::move(name), engine, false), m_notes(notes) {}
    api::image_type get_image_type() const override { return api::image_type::TEXTURE; }
    void update(frame_data&) override { m_notes.push_back(get_name()); }

private:
    // Belongs to the test and is written only in update, so it must exist whenever update runs.
    std::vector<std::string>& m_notes;
};

TEST(asset_manager, update_visits_the_images_in_creation_order) {
    manager_fixture f;
    std::vector<std::string> notes, names;
    for (int i = 0; i < 12; ++i) {
        // i * 7 % 12 runs through 0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5. The names are all
        // different, because 7 and 12 share no factor, and they are not in sorted order, so a
        // registry that visited its images by name would fail the comparison.
        names.push_back("image " + std::to_string((i * 7) % 12));
        f.assets.add_image(std::make_shared<noting_image>(names.back(), &f.engine, notes));
    }
    // If this second object were kept, `notes` would end with a thirteenth entry and differ from
    // `names`.
    f.assets.add_image(std::make_shared<noting_image>(names.front(), &f.engine, notes)); // kept name: ignored
    frame_data frame;
    f.assets.update(frame);
    EXPECT_EQ(notes, names);
}

TEST(asset_manager, effect_volume_and_the_audio_play_callback) {
    manager_fixture f;
    EXPECT_EQ(f.assets.get_effect_volume(), 1.f);
    f.assets.set_effect_volume(0.5f);
    EXPECT_EQ(f.assets.get_effect_volume(), 0.5f);
    f.assets.notify_audio_play("a.ogg", true, 1, 2); // no callback: nothing
    std::vector<std::tuple<std::string, bool, int64_t, int64_t>> calls;
    f.assets.set_audio_play_callback(
        [&](const std::string& file, bool looped, int64_t a, int64_t b) { calls.emplace_back(file, looped, a, b); });
    // The two numbers differ so that swapped arguments would show. The single call recorded below
    // also shows that the play reported before the callback was set is not delivered later.
    f.assets.notify_audio_play("b.ogg", false, 1500, 3000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_tuple(std::string("b.ogg"), false, int64_t(1500), int64_t(3000)));
}

TEST(asset_manager, assets_need_the_render_engine_and_casts_check_the_class) {
    // This context never gets a render engine, unlike the fixture's. Creating an image must then
    // throw, and the empty list shows that the name was not registered first.
    test::asset_context context;
    EXPECT_THROW(context.assets.create_image("a", api::image_type::TEXTURE), std::logic_error);
    EXPECT_TRUE(context.assets.get_images().empty());
    manager_fixture f;
    auto texture = f.assets.create_image("t", api::image_type::TEXTURE);
    EXPECT_NE(engine_asset<assets::texture>(texture), nullptr);
    // A cast to the wrong class throws, but a null pointer passes through as null, as the next
    // check shows, so callers can cast the result of a lookup that found nothing.
    test::expect_engine_error<std::logic_error>([&] { engine_asset<assets::attachment>(texture); }, "Bad asset cast");
    EXPECT_EQ(engine_asset<assets::texture>(std::shared_ptr<api::image>()), nullptr);
}

// The index of the recording engine's shader of that name (its handle).
uint64_t shader_handle(const test::recording_render_engine& engine, const std::string& name) {
    for (std::size_t i = 0; i < engine.shaders().size(); ++i)
        if (engine.shaders()[i].desc.name == name) return i;
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still
    // be returned.
    ADD_FAILURE() << "no shader " << name;
    return no_handler;
}

TEST(static_pos_pass, morphs_share_one_pass_that_is_encoded_once_into_the_next_frame) {
    test::shader_resources resources;
    test::install_synthetic_head();
    manager_fixture f;
    test::log_recording log;
    fxr_resources_manager store;
    std::vector<::fxr::render_command> commands;
    // No morph yet: nothing is built and nothing encoded, whatever the store holds.
    f.assets.encode_static_pos_commands(store, commands);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(f.engine.passes().empty());

    // The first morph builds the shared pass. The two after it must reuse it, which the single
    // recorded pass below confirms, and both MESH morphs hold the same texture pointer in their
    // material.
    auto jaw = engine_asset<assets::morphing>(f.assets.create_morph("jaw", api::morphing_type::MESH));
    auto beauty = engine_asset<assets::morphing>(f.assets.create_morph("beauty", api::morphing_type::BEAUTY));
    auto chin = engine_asset<assets::morphing>(f.assets.create_morph("chin", api::morphing_type::MESH));
    const auto texture = f.assets.get_static_pos_texture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(jaw->get_material()->get_image("vnt_STATICPOS"), texture);
    EXPECT_EQ(chin->get_material()->get_image("vnt_STATICPOS"), texture);
    EXPECT_EQ(texture->get_format(), api::pixel_format_type::RGBA16F);
    // The components are copied into an array so that one comparison covers all four and a failure
    // prints them together.
    const auto clear = texture->get_clear_color();
    EXPECT_EQ((std::array<float, 4>{clear.x, clear.y, clear.z, clear.w}), (std::array<float, 4>{0, 0, 0, 1}));
    ASSERT_EQ(f.engine.passes().size(), 1u);
    EXPECT_EQ(f.engine.passes()[0].width, 512u);
    EXPECT_EQ(f.engine.passes()[0].height, 512u);
    EXPECT_EQ(created_lines(log, "mesh `!vnt_satic_pos_mesh` created"), 1);
    EXPECT_EQ(created_lines(log, "$builtin$meshes/static_pos loaded."), 1);
    const auto& drawn = f.engine.shaders()[shader_handle(f.engine, "vnt_shaders/vnt/lib/static_pos")].desc;
    EXPECT_EQ(drawn.state.blending, api::blending_mode::OFF);
    EXPECT_EQ((std::array<bool, 5>{drawn.state.zwrite, drawn.state.ztest, drawn.state.color_write,
                                   drawn.state.back_faces, drawn.state.coverage}),
              (std::array<bool, 5>{false, false, true, true, false}));

    // Only the mesh is kept by a registry.
    auto mesh = engine_asset<assets::mesh>(f.assets.find_mesh("!vnt_satic_pos_mesh"));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->get_sub_geometries(), std::vector<std::string>{"static_pos"});
    EXPECT_EQ(f.assets.find_render_target("face static pos rt"), nullptr);
    EXPECT_EQ(f.assets.find_image("static pos texture"), nullptr);
    EXPECT_EQ(f.assets.find_material("vnt_shaders/vnt/lib/static_pos"), nullptr);
    EXPECT_TRUE(f.assets.get_render_targets().empty());

    // A store without the pass, then without the mesh: nothing appended, still due.
    for (const char* missing : {"cannot find pass.", "cannot find mesh."}) {
        EXPECT_NE(test::quiet_exception_text<std::logic_error>([&] {
                      f.assets.encode_static_pos_commands(store, commands);
                  }).find(missing),
                  std::string::npos)
            << missing;
        EXPECT_TRUE(commands.empty()) << missing;
        // Target 7 and mask 0x30 are made-up values that must turn up again in the commands
        // checked below.
        if (store.pass_count() == 0) store.create_pass({"face static pos rt", 7, 0x30});
    }
    // The draw command must carry 11, the first of the two values in braces; 12 is there to show
    // that the second is not taken.
    store.create_mesh({0, 0, {11, 12}});
    f.assets.encode_static_pos_commands(store, commands);
    ASSERT_EQ(commands.size(), 2u);
    const auto& begin = commands[0];
    EXPECT_EQ(begin.kind_, ::fxr::command_kind::begin_pass);
    // The fields are widened to 64 bits to compare as one array. The begin command takes the mask
    // 0x30 and the target 7 from the stored pass; its draw id must be 0xFFFFFFFF and its instance
    // count 0.
    EXPECT_EQ((std::array<uint64_t, 5>{begin.mask_, begin.pipeline_, begin.target_, begin.draw_id_, begin.instances_}),
              (std::array<uint64_t, 5>{0x30, 0, 7, 0xFFFFFFFFu, 0}));
    const auto& draw = commands[1];
    EXPECT_EQ(draw.kind_, ::fxr::command_kind::draw);
    // The draw repeats the pass's mask, has the static-position shader's handle as its pipeline
    // and carries the mesh's 11 in target_.
    EXPECT_EQ((std::array<uint64_t, 5>{draw.mask_, draw.pipeline_, draw.target_, draw.draw_id_, draw.instances_}),
              (std::array<uint64_t, 5>{0x30, shader_handle(f.engine, "vnt_shaders/vnt/lib/static_pos"), 11, 0, 0}));

    // Drawn once: later frames and later requests add nothing.
    EXPECT_EQ(f.assets.get_static_pos_texture(), texture);
    // The store still holds the pass and the mesh, so nothing but the pass being done keeps the
    // list at two commands.
    f.assets.encode_static_pos_commands(store, commands);
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_EQ(f.engine.passes().size(), 1u);
}

// The head model is installed, so the static-position mesh can be made, and only the missing
// shader sources stop the first build. The second attempt uses the same morph name, which works
// because the failed one was not registered.
TEST(static_pos_pass, a_failed_build_keeps_no_pass_and_the_next_request_builds_again) {
    test::install_synthetic_head();
    manager_fixture f;
    test::log_recording log;
    {
        test::temp_dir empty; // no shader sources anywhere
        test::resources_over resources(empty.path());
        EXPECT_ANY_THROW(f.assets.create_morph("jaw", api::morphing_type::MESH));
        EXPECT_EQ(f.assets.find_morph("jaw"), nullptr);
        fxr_resources_manager store;
        std::vector<::fxr::render_command> commands;
        // With this empty store a pass that is due would throw `cannot find pass.`, as the test
        // above shows. Returning quietly therefore means that the failed build left no pass
        // behind.
        f.assets.encode_static_pos_commands(store, commands); // nothing due
        EXPECT_TRUE(commands.empty());
    }
    test::shader_resources resources;
    auto jaw = engine_asset<assets::morphing>(f.assets.create_morph("jaw", api::morphing_type::MESH));
    EXPECT_EQ(jaw->get_material()->get_image("vnt_STATICPOS"), f.assets.get_static_pos_texture());
    EXPECT_NE(f.assets.get_static_pos_texture(), nullptr);
    // The mesh of the failed build was kept and is filled once.
    EXPECT_EQ(created_lines(log, "mesh `!vnt_satic_pos_mesh` created"), 1);
    // One mesh in the engine after two builds: the retry found the kept one and did not upload it
    // a second time.
    EXPECT_EQ(f.engine.meshes().size(), 1u);
}

} // namespace
