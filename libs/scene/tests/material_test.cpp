// The material asset over the recording render engine: what a new material registers, the sampler
// bookkeeping of adding, replacing, emptying and removing images (sampler order, texture ids sent,
// the images' material lists), state and topology across the build, and detaching on destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/parameter.hpp"

namespace vnt {
namespace {

namespace api = interfaces;

// The engine is declared before the textures because they take its address and members are
// destroyed in reverse order, so it outlives them. gtest builds a new fixture for each test, so no
// test sees shaders recorded by another.
struct material_fixture : ::testing::Test {
    test::recording_render_engine engine;
    std::shared_ptr<assets::texture> a = std::make_shared<assets::texture>("a", &engine);
    std::shared_ptr<assets::texture> b = std::make_shared<assets::texture>("b", &engine);
    std::shared_ptr<assets::texture> c = std::make_shared<assets::texture>("c", &engine);

    // The name "m" is also the key under which the parameter test finds the material's list in the
    // engine.
    std::shared_ptr<assets::material> make(const std::string& vertex_path = "", const std::string& fragment_path = "") {
        return std::make_shared<assets::material>("m", &engine, "vertex text", "fragment text", vertex_path,
                                                  fragment_path, std::vector<std::string>{"ONE 1"});
    }
    // Looked up by handle at each call, so a check after a step reads what the engine holds by
    // then.
    const test::recording_render_engine::shader& shader(const assets::material& m) const {
        return engine.shaders().at(m.get_render_handle());
    }
    // True takes exactly one entry: an image held by two samplers of the material must still list
    // it once.
    static bool samples(const assets::image& image, const assets::material* m) {
        const auto& list = image.get_materials();
        return std::count(list.begin(), list.end(), m) == 1;
    }
    // Keeps the order and leaves out the bound flag, so one comparison covers names, texture ids
    // and order.
    static std::vector<std::pair<std::string, uint64_t>> samplers(const test::recording_render_engine::shader& s) {
        std::vector<std::pair<std::string, uint64_t>> out;
        for (const auto& sampler : s.desc.samplers) out.emplace_back(sampler.name, sampler.texture);
        return out;
    }
};

TEST_F(material_fixture, a_new_material_registers_its_shader_with_the_starting_state) {
    auto m = make("a/b", "");
    const api::state state = m->get_state();
    EXPECT_EQ(state.blending, api::blending_mode::OFF);
    // Of these five flags a new material starts with zwrite alone set.
    EXPECT_EQ((std::vector<bool>{state.zwrite, state.ztest, state.color_write, state.back_faces, state.coverage}),
              (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(m->get_geometry_topology(), api::geometry_topology::triangles_list);
    EXPECT_EQ(m->get_instance_count(), 0);
    EXPECT_TRUE(m->get_samplers().empty());
    EXPECT_TRUE(m->get_images().empty());
    // A given path gets the extension of its stage, while an empty one stays empty instead of
    // becoming a bare extension.
    EXPECT_EQ(m->get_vs_path(), "a/b.vert");
    EXPECT_EQ(m->get_fs_path(), "");
    EXPECT_FALSE(m->is_serializable());

    const auto& recorded = shader(*m).desc;
    EXPECT_EQ(recorded.name, "m");
    // Index 0 is the vertex stage and index 1 the fragment stage, each a pair of source text and
    // completed path.
    EXPECT_EQ(recorded.sources[0], (std::pair<std::string, std::string>{"vertex text", "a/b.vert"}));
    EXPECT_EQ(recorded.sources[1], (std::pair<std::string, std::string>{"fragment text", ""}));
    EXPECT_EQ(recorded.defines, std::vector<std::string>{"ONE 1"});
    EXPECT_TRUE(recorded.state.zwrite);
    EXPECT_FALSE(recorded.state.color_write);
    EXPECT_EQ(m->get_shader_sources(), (std::pair<std::string, std::string>{"vertex text", "fragment text"}));
}

// One script through every sampler case; each step checks the material's lists, what reached the
// shader and the images' material lists.
TEST_F(material_fixture, samplers_follow_adds_replacements_empty_images_and_removals) {
    auto m = make();
    const auto* raw = m.get();
    m->add_image("tex", a);
    m->add_image("mask", b);
    EXPECT_EQ(m->get_samplers(), (std::vector<std::string>{"tex", "mask"}));
    EXPECT_EQ(m->get_images(), (std::vector<std::shared_ptr<api::image>>{a, b}));
    EXPECT_EQ(samplers(shader(*m)), (std::vector<std::pair<std::string, uint64_t>>{{"tex", a->get_texture_id()},
                                                                                   {"mask", b->get_texture_id()}}));
    EXPECT_TRUE(shader(*m).desc.samplers[0].bound);
    EXPECT_TRUE(samples(*a, raw) && samples(*b, raw));

    m->add_image("tex", c); // replaced in place
    EXPECT_EQ(m->get_samplers(), (std::vector<std::string>{"tex", "mask"}));
    EXPECT_EQ(m->get_images(), (std::vector<std::shared_ptr<api::image>>{c, b}));
    // A replacement is sent as a binding of sampler index and new texture id; 0 is the place of
    // "tex". It is the single entry, so the two adds before it sent no binding.
    EXPECT_EQ(shader(*m).bindings, (std::vector<std::pair<uint32_t, uint64_t>>{{0, c->get_texture_id()}}));
    EXPECT_FALSE(samples(*a, raw));
    EXPECT_TRUE(samples(*c, raw));

    m->add_image("none", nullptr); // a new sampler without an image
    // ASSERT ends the test here if the third sampler is missing, since the next lines index it.
    ASSERT_EQ(shader(*m).desc.samplers.size(), 3u);
    EXPECT_EQ(shader(*m).desc.samplers[2].texture, no_handler);
    EXPECT_FALSE(shader(*m).desc.samplers[2].bound);

    m->add_image("mask", nullptr); // emptied: the shader keeps its texture, nothing is sent
    // The sampler keeps its place and holds null, so names and images still match by index.
    EXPECT_EQ(m->get_images()[1], nullptr);
    EXPECT_EQ(shader(*m).bindings.size(), 1u);
    EXPECT_FALSE(samples(*b, raw));

    m->remove_image("tex");
    EXPECT_EQ(m->get_samplers(), (std::vector<std::string>{"mask", "none"}));
    // "mask" moves from index 1 to 0 and "none" from 2 to 1. "mask" still carries the id of b,
    // although b no longer lists the material: emptying the sampler left the shader's description
    // alone.
    EXPECT_EQ(samplers(shader(*m)),
              (std::vector<std::pair<std::string, uint64_t>>{{"mask", b->get_texture_id()}, {"none", no_handler}}));
    EXPECT_FALSE(samples(*c, raw));

    // An unknown name must leave both the material's list and the shader's description unchanged.
    m->remove_image("absent");
    EXPECT_EQ(m->get_samplers().size(), 2u);
    EXPECT_EQ(shader(*m).desc.samplers.size(), 2u);
}

// An image held by two samplers keeps the material while one of them still holds it; destroying the
// material detaches it from every image it holds.
TEST_F(material_fixture, an_image_knows_its_material_while_any_sampler_holds_it) {
    auto m = make();
    const auto* raw = m.get();
    m->add_image("first", a);
    m->add_image("second", a);
    m->add_image("third", b);
    // This takes a out of "first" but not out of "second", so its entry for the material has to
    // survive the replacement.
    m->add_image("first", c);
    EXPECT_TRUE(samples(*a, raw)) << "still bound to \"second\"";
    m->remove_image("second");
    EXPECT_FALSE(samples(*a, raw));
    m->add_image("first", c); // re-adding sends the same id again
    EXPECT_EQ(shader(*m).bindings.back(), (std::pair<uint32_t, uint64_t>{0, c->get_texture_id()}));
    // c was already held by "first", so replacing it with itself must neither drop its entry nor
    // add a second one.
    EXPECT_TRUE(samples(*c, raw));
    // Releases the test's only owner, so the destructor runs while "third" holds b and "first"
    // holds c. From here raw dangles, so the lists are checked for being empty rather than
    // searched for it.
    m.reset();
    EXPECT_TRUE(b->get_materials().empty());
    EXPECT_TRUE(c->get_materials().empty());
}

TEST_F(material_fixture, state_topology_and_parameters_reach_the_engine_before_the_build_only) {
    auto m = make();
    m->set_geometry_topology(api::geometry_topology::lines_list);
    // Before the build the change reaches the description at once, with lines_list recorded as 2.
    EXPECT_EQ(shader(*m).desc.topology, 2u);
    auto p = std::make_shared<parameter>("p");
    m->add_parameter(p);
    EXPECT_EQ(m->find_parameter("p"), p);
    EXPECT_EQ(m->get_parameters().size(), 1u);
    EXPECT_EQ(engine.find_list("m").scalars.size(), 1u);
    m->remove_parameter(p);
    EXPECT_EQ(m->find_parameter("p"), nullptr);

    // From here the two sides part: the material goes on taking changes, while the recorded
    // description must stay as it was.
    engine.mark_built();
    // ADD differs from the starting OFF, so the next two checks can tell the new state from the
    // old one.
    const api::state additive(api::blending_mode::ADD, false, true, true, true, false);
    m->set_state(additive);
    EXPECT_EQ(m->get_state().blending, api::blending_mode::ADD);
    EXPECT_EQ(shader(*m).desc.state.blending, api::blending_mode::OFF);
    m->add_image("late", a); // the sampler is recorded by the material, not by the built shader
    EXPECT_EQ(m->get_samplers(), std::vector<std::string>{"late"});
    EXPECT_TRUE(shader(*m).desc.samplers.empty());
}

} // namespace
} // namespace vnt
