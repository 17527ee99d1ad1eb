/*
 * Checks the parts of procedural textures that need no rendering: the mapping between algorithms
 * and names, the factory's refusals, and the state and casts of a new texture. A small concrete
 * subclass stands in for the real algorithms, since the base class leaves the commands encoder to
 * its subclasses. The recording engine counts live textures and ignored calls, which shows that
 * neither a refusal nor a new texture creates anything on the engine.
 */
#include <gtest/gtest.h>

#include <limits>

#include "image_assets_testing.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/scene/internal/assets/image.hpp"

namespace {

using namespace vnt;
using algorithm = interfaces::procedural_algorithm_type;
using assets::procedural_texture;

// A procedural texture of either algorithm with no passes.
class plain_procedural : public procedural_texture {
public:
    plain_procedural(std::string name, render_engine* engine, algorithm type)
        : procedural_texture(std::move(name), engine, type) {}
    // Null stands for no passes; no test here renders, so the encoder is not needed.
    render_commands_encoder* get_commands_encoder(fxr_resources_manager*) override { return nullptr; }
};

TEST(procedural_texture, algorithm_names_both_ways) {
    EXPECT_EQ(procedural_texture::name_to_algorithm("camera_composer"), algorithm::CAMERA_COMPOSER);
    EXPECT_EQ(procedural_texture::name_to_algorithm("neuro_beautification"), algorithm::NEURO_BEAUTIFICATION);
    EXPECT_EQ(procedural_texture::algorithm_to_name(algorithm::NEURO_BEAUTIFICATION), "neuro_beautification");
    EXPECT_EQ(procedural_texture::algorithm_to_name(algorithm::CAMERA_COMPOSER), "camera_composer");
    // Names are matched with their case, so the capitals make the first lookup fail; 2 is an
    // algorithm value without a name. Both calls end in std::out_of_range.
    for (const auto& call :
         std::vector<std::function<void()>>{[] { procedural_texture::name_to_algorithm("Camera_Composer"); },
                                            [] { procedural_texture::algorithm_to_name(algorithm(2)); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
        }
    }
}

// The factory makes nothing for an algorithm it has no class for.
TEST(procedural_texture, factory_refusals) {
    test::texture_recording_engine engine;
    struct row {
        int value;
        const char* message;
    };
    for (const row& r :
         {row{2, "Bad procedural texture algorithm type."}, row{-1, "Bad procedural texture algorithm type."}}) {
        test::expect_engine_error<std::runtime_error>(
            [&] { assets::make_procedural_texture("p", &engine, nullptr, algorithm(r.value)); }, r.message);
    }
    EXPECT_EQ(engine.live_textures(), 0u);
}

// A new procedural texture has no texture of its own, no source image and the smallest sort key; it
// answers only the casts of its own kind.
TEST(procedural_texture, new_texture_and_casts) {
    test::texture_recording_engine engine;
    {
        // The inner scope destroys the texture before the ignored calls are counted, so its
        // destructor is covered too.
        auto texture = std::make_shared<plain_procedural>("p", &engine, algorithm::NEURO_BEAUTIFICATION);
        EXPECT_EQ(texture->get_image_type(), interfaces::image_type::PROCEDURAL_TEXTURE);
        EXPECT_EQ(texture->get_algorithm_type(), algorithm::NEURO_BEAUTIFICATION);
        EXPECT_EQ(texture->get_texture_id(), no_handler);
        EXPECT_EQ(texture->get_src_image(), nullptr);
        EXPECT_EQ(texture->get_sort_order(), std::numeric_limits<int64_t>::min());
        EXPECT_EQ(engine.live_textures(), 0u);

        auto source = std::make_shared<assets::texture>("source", &engine);
        texture->set_src_image(source);
        EXPECT_EQ(texture->get_src_image(), source);
        texture->set_src_image(nullptr);
        EXPECT_EQ(texture->get_src_image(), nullptr);

        // Both casts are refused although the algorithm type is NEURO_BEAUTIFICATION: the type
        // value given to the constructor does not make the object an instance of that algorithm's
        // class.
        test::expect_engine_error<std::runtime_error>([&] { texture->as_camera_composer(); },
                                                      "bad procedural texture cast");
        test::expect_engine_error<std::runtime_error>([&] { texture->as_neuro_beautification_processed_texture(); },
                                                      "bad procedural texture cast");
        // The cast to the image base gives both sides the same pointer type, so the comparison
        // checks object identity.
        EXPECT_EQ(texture->as_image().get(), static_cast<interfaces::image*>(texture.get()));
        EXPECT_EQ(texture->as_procedural_texture(), texture);
    }
    EXPECT_EQ(engine.ignored_calls(), 0);
}

} // namespace
