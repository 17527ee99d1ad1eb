/*
 * Loads a small PNG through a LUT asset on a live GL context, then reads the texture back from GL
 * and compares its size and colours with the source pixels.
 */
#include <gtest/gtest.h>

#include "picture_files.hpp"
#include "render_testing.hpp"
#include "vnt/scene/internal/assets/images/weighted_lut.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/gl/gl.hpp"

namespace {

using namespace vnt;
using render_engine_lut_gl = test::render_gl_test;

// The table reaches the GPU as a three-dimensional RGBA8 texture: a 4 x 2 strip of two tiles becomes
// the two slices of a 2-cube.
TEST_F(render_engine_lut_gl, table_is_a_3d_texture) {
    test::temp_dir dir;
    // The manager is a shared instance; this base lets the load below name the file by its
    // relative path.
    resource_manager::instance().add_base_url("file://" + dir.path().string());
    const test::bytes strip = test::png_file(4, 2, 4);
    dir.write("strip.png", std::string(strip.begin(), strip.end()));

    test::render_scene s({8, 8}, {8, 8}, false);
    s.list->add_task(s.make_layer("l"), s.make_target("t"), std::nullopt);
    auto lut = engine_asset<assets::weighted_lut>(s.assets->create_image("grade", interfaces::image_type::LUT));
    s.scene->build_render_resources(nullptr);
    lut->load("strip.png");

    // The texture is found through the binding that the upload leaves on the active unit, so no
    // other 3D texture may be bound in between.
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &name);
    ASSERT_NE(name, 0);
    glBindTexture(GL_TEXTURE_3D, GLuint(name));
    GLint size[3] = {};
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &size[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, &size[1]);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &size[2]);
    // A new LUT already holds a 2 x 2 x 2 identity table, so only the texel comparison below
    // proves that the picture arrived.
    EXPECT_EQ((std::vector<GLint>(size, size + 3)), (std::vector<GLint>{2, 2, 2}));
    // 8 texels of 4 bytes; texel (1, 0, 1) starts at byte 20 and matches pixel (3, 0).
    uint8_t texels[32] = {};
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // Texel (r, g, b) comes from pixel (2 b + r, g).
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(texels[4 * (r + 2 * g + 4 * b) + c], test::sample(2 * b + r, g, c)) << r << g << b << c;
}

} // namespace
