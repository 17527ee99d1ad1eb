// A whole effect folder (tests/fixtures/full_effect, with its ".skm2" head written by the test)
// through load_effect_config and the reader: the entity tree and draw ids, the layers, the render
// list, what reached the recording render engine, the media and script tasks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config_testing.hpp"
#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/scene/interfaces/trackers.hpp"
#include "vnt/scene/internal/render_list.hpp"

namespace {

using namespace vnt;
namespace api = interfaces;

// Keeps the order of the entities, so comparing the result checks their order as well as their
// names. The template accepts lists of the entity interface and of the concrete class.
template <typename E>
std::vector<std::string> names_of(const std::vector<std::shared_ptr<E>>& entities) {
    std::vector<std::string> names;
    for (const auto& e : entities) names.push_back(e->get_name());
    return names;
}

TEST(config_full_effect, gives_the_expected_scene) {
    test::config_fixture f;
    // The test needs this variable to find its fixture. The assertion stops it here, since
    // building a path from a null pointer is undefined.
    const char* source = std::getenv("VNT_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto fixture = std::filesystem::path(source) / "libs/scene/tests/fixtures/full_effect";
    // The files are copied into the test's own folder, so the head written below does not end up
    // in the source tree.
    for (const auto& file : std::filesystem::directory_iterator(fixture))
        std::filesystem::copy_file(file.path(), f.folder / file.path().filename().string());
    // A very small valid head: three vertices, one triangle and one sub-geometry covering its
    // three indices. It has to be on disk before the config is loaded and read.
    skm::geometry head;
    head.vertices_.resize(3);
    head.indices16_ = {0, 1, 2};
    head.sub_geometries_ = {{0, 3, 0}};
    head.sub_geometry_names_ = {"skin"};
    skm::write((f.folder / "head.skm2").c_str(), head, {});

    f.read_config(load_effect_config(f.effect_folder()));

    EXPECT_EQ(f.scene->get_name(), "full");
    const auto& entities = f.reader->entities();
    // Draw ids follow the alphabetical order of the names, not the tree: body is 0 and head is 3,
    // although head is the first child of the root.
    std::vector<std::pair<std::string, int32_t>> draw_ids;
    for (const char* name : {"body", "glasses", "hand", "head", "m"})
        draw_ids.emplace_back(name, std::static_pointer_cast<entity>(entities.at(name))->get_draw_id());
    EXPECT_EQ(draw_ids, (std::vector<std::pair<std::string, int32_t>>{
                            {"body", 0}, {"glasses", 1}, {"hand", 2}, {"head", 3}, {"m", 4}}));
    // The glasses are missing from this list because they hang under the head, as the next check
    // shows.
    EXPECT_EQ(names_of(f.scene->get_root()->get_children()), (std::vector<std::string>{"head", "hand", "body", "m"}));
    EXPECT_EQ(names_of(entities.at("head")->get_children()), std::vector<std::string>{"glasses"});
    EXPECT_FALSE(entities.at("hand")->is_active());

    std::vector<std::string> layers;
    for (const auto& layer : f.scene->get_layers()) layers.push_back(layer->get_name());
    EXPECT_EQ(layers, (std::vector<std::string>{"face", "m"}));
    EXPECT_EQ(names_of(std::static_pointer_cast<vnt::layer>(f.scene->get_layer("face"))->get_entities()),
              (std::vector<std::string>{"glasses", "head"}));

    const auto list = f.scene->get_engine_render_list();
    ASSERT_EQ(list->get_name(), "default");
    // Asserted because the lines below index both tasks.
    ASSERT_EQ(list->get_tasks().size(), 2u);
    EXPECT_EQ(list->get_tasks()[0].layer->get_name(), "face");
    EXPECT_EQ(list->get_tasks()[0].target->get_name(), "main");
    EXPECT_EQ(list->get_tasks()[0].blit->get_name(), "copy");
    EXPECT_EQ(list->get_tasks()[1].sub_geometries, (std::vector<std::string>{"skin", "retouch"}));

    // What the recording engine received: the picture's upload for the texture, the lists of the
    // global parameters and of the action units.
    const auto photo = engine_asset<assets::image>(f.reader->images().at("photo"))->get_texture_id();
    // Other textures may be uploaded too, so the whole record is searched for one entry with the
    // photo's id and its 2 by 2 size.
    bool photo_uploaded = false;
    for (const auto& upload : f.engine->texture_uploads())
        photo_uploaded |= upload.texture == photo && upload.width == 2 && upload.height == 2;
    EXPECT_TRUE(photo_uploaded);
    const auto& globals = f.engine->find_list("glfx_GLOBALS");
    ASSERT_EQ(globals.scalars.size(), 2u);
    EXPECT_EQ(globals.scalars[1].name, "g1");
    EXPECT_GE(f.scene->get_action_units_params().get_handler(), 0);
    EXPECT_EQ(f.reader->get_face_tracker_count(), 1);
    const auto camera = f.scene->get_camera()->get_parameters();
    EXPECT_EQ(camera.z_near, 1.f);
    EXPECT_EQ(camera.z_far, 100.f);

    // The cast gives null if the component is missing or of another type, so it is asserted before
    // its type is read.
    auto ring = std::dynamic_pointer_cast<api::hand_tracker>(
        entities.at("hand")->get_component(api::component_type::HAND_TRACKER));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->get_type(), api::hand_tracker_type::RING);
    EXPECT_EQ(f.reader->sampler_indices().at("m").at(0), "tex");

    // Reading the config queues work in two lists instead of doing it at once. The test runs the
    // tasks by hand, the first list before the second, to see what each one triggers.
    ASSERT_EQ(f.first.size(), 1u);
    f.first[0]();
    EXPECT_EQ(f.audio_calls->of("play").size(), 1u);
    ASSERT_EQ(f.second.size(), 1u);
    // The script type is already set before the second task runs, and the load itself waits for
    // that task. Since back() reads the latest call, the order of these checks matters.
    EXPECT_EQ(f.scripts->calls->back(), "set_script_type scene");
    f.second[0]();
    EXPECT_EQ(f.scripts->calls->back(), "load_script");
}

} // namespace
