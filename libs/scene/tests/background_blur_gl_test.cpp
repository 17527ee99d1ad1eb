// The background-blur pipeline drawn by the scene's render engine on llvmpipe: its assets become GPU
// passes and programs at the build, and a frame of its commands blurs where the source's alpha is 0
// and keeps the source where it is 1.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render_testing.hpp"
#include "vnt/scene/internal/assets/images/background_blur.hpp"

namespace {

using vnt::assets::background_blur::blur_pipeline;

class background_blur_gl : public vnt::test::render_gl_test {};

TEST_F(background_blur_gl, blurs_where_alpha_is_0_and_keeps_the_source_where_it_is_1) {
    constexpr uint32_t size = 32;
    // A one-pixel checkerboard; person coverage 0 on the left half, 1 on the right.
    std::vector<unsigned char> source(size * size * 4);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            unsigned char* p = &source[(y * size + x) * 4];
            p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0;
            p[3] = x < size / 2 ? 0 : 255;
        }
    for (uint32_t radius : {1u, 4u}) {
        vnt::test::render_scene s({size, size}, {size, size}, false);
        blur_pipeline blur("b", s.engine);
        auto camera = std::make_shared<vnt::assets::texture>("camera", s.engine);
        camera->upload({vnt::data_t::create_non_owning(source.data(), source.size()), int(size), int(size),
                        vnt::interfaces::pixel_format_type::RGBA8});
        blur.set_source_texture(camera);
        blur.set_radius(radius);
        auto* encoder = blur.get_commands_encoder(&s.engine->get_assets_builder().get_resources_manager());
        s.engine->build(*s.scene);

        std::vector<fxr::render_command> commands;
        encoder->encode_commands(*s.scene, commands);
        std::size_t passes = 0;
        for (const auto& c : commands) passes += c.kind_ == fxr::command_kind::begin_pass;
        EXPECT_EQ(passes, 2 * radius);

        std::vector<uint8_t> out(size * size * 4);
        s.engine->get_gpu()->execute_and_read(commands, ~uint64_t(0), out.data());
        // Rows come top first; y counts from the bottom as in the source.
        const auto at = [&](uint32_t x, uint32_t y) { return &out[((size - 1 - y) * size + x) * 4]; };
        for (uint32_t y = 4; y < size - 4; ++y) {
            for (uint32_t x = 2; x < size / 2 - 4; ++x)
                ASSERT_NEAR(at(x, y)[0], 128, 16) << radius << ": " << x << "," << y;
            for (uint32_t x = size / 2 + 1; x < size; ++x)
                ASSERT_EQ(at(x, y)[0], (x + y) % 2 ? 255 : 0) << radius << ": " << x << "," << y;
        }
        EXPECT_EQ(at(3, 3)[3], 255) << "opaque";
    }
}

} // namespace
