/*
 * Creates face morphings and layers through their static factories, with no scene built first, and
 * compares error texts and the render_info constants exactly, so changing one of those values
 * means changing it here too.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/interfaces/layer.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/interfaces/scene.hpp"
#include "vnt/scene/interfaces/trackers.hpp"
#include "scene_testing.hpp"

namespace {

namespace api = vnt::interfaces;

TEST(factories, face_morphing_by_morph_type) {
    auto beauty = api::face_morphing::create(api::morphing_type::BEAUTY);
    EXPECT_EQ(beauty->as_component()->get_component_type(), api::component_type::FACE_MORPHING);
    EXPECT_NE(beauty->as_beauty_morphing(), nullptr);
    for (auto type : {api::morphing_type::MESH, api::morphing_type::LIPS}) {
        auto plain = api::face_morphing::create(type);
        EXPECT_EQ(plain->as_component()->get_component_type(), api::component_type::FACE_MORPHING);
        // MESH and LIPS report the same component type as BEAUTY, so that type cannot tell a
        // caller whether the cast will work. The failed cast throws instead of returning null.
        vnt::test::expect_engine_error<std::logic_error>([&] { plain->as_beauty_morphing(); }, "Bad component cast");
    }
    vnt::test::expect_engine_error<std::runtime_error>([] { api::face_morphing::create(api::morphing_type(3)); },
                                                       "invalid morph time.");
}

TEST(factories, names_and_render_information) {
    auto a = api::layer::create("same");
    auto b = api::layer::create("same");
    // A layer's name is not a key: two calls with the same name give two distinct layers.
    EXPECT_NE(a, b);
    EXPECT_EQ(api::render_info::get_platform(), "win32");
    EXPECT_EQ(api::render_info::get_frx_version(), 43);
    EXPECT_EQ(api::render_info::get_engine_version(), "1.12.1-g8d30c23afd");
}

} // namespace
