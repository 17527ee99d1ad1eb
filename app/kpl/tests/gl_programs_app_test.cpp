/*
 * Exercises the GL helpers on a real context: shader program building with its error texts,
 * framebuffer creation, and rgb_to_yuv_converter. The converter tests upload an RGBA texture with
 * known texels, run convert, and inspect the yuv_planes it fills for sample values, plane offsets,
 * strides and buffer reuse. Four output bytes are packed into one RGBA texel, so the converter's
 * framebuffer is a quarter of the stride wide and holds the Y rows followed by the chroma rows.
 */
#include "vnt/test/exception_text.hpp"
#include "kpl_gl.hpp"

#include <vnt/kpl/gl_programs.hpp>

#include <cstdlib>
#include <stdexcept>
#include <vector>

using namespace vnt::kpl;
using kpl_test::rgba;
using vnt::test::exception_text;

namespace {

// An RGBA texture of the given size, filled with `bottom` in the low rows and `top` in the rest.
GLuint make_source(int width, int height, rgba top, rgba bottom, int top_rows) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Row 0 is the lowest in GL, so the top colour starts at height - top_rows: with
            // height 8 and top_rows 3, rows 5 to 7 get it and rows 0 to 4 get the bottom colour.
            // Passing top_rows equal to height makes the whole texture one colour.
            const rgba& c = y >= height - top_rows ? top : bottom;
            std::copy(c.begin(), c.end(), pixels.begin() + (static_cast<std::size_t>(y) * width + x) * 4);
        }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The caller owns the texture name and has to delete it while the context is still current.
    return texture;
}

} // namespace

// The fixture gives every test a new context; the check for leftover shaders relies on no earlier
// test having made names in it.
class gl_programs : public kpl_test::context_test {};

TEST_F(gl_programs, framebuffer_status_names) {
    EXPECT_STREQ(framebuffer_status_name(GL_FRAMEBUFFER_UNDEFINED), "GL_FRAMEBUFFER_UNDEFINED");
    EXPECT_STREQ(framebuffer_status_name(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT), "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT");
    EXPECT_STREQ(framebuffer_status_name(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT),
                 "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT");
    EXPECT_STREQ(framebuffer_status_name(GL_FRAMEBUFFER_UNSUPPORTED), "GL_FRAMEBUFFER_UNSUPPORTED");
    EXPECT_STREQ(framebuffer_status_name(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE),
                 "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE");
    // Neither status has a name of its own here, not even the complete one, so both give the
    // fallback text.
    EXPECT_STREQ(framebuffer_status_name(GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER), "UNKNOWN GLenum");
    EXPECT_STREQ(framebuffer_status_name(GL_FRAMEBUFFER_COMPLETE), "UNKNOWN GLenum");
}

// Each part that is present ends with a newline, and a null part is left out together with its
// newline.
TEST_F(gl_programs, throw_gl_error_joins_message_and_detail_by_lines) {
    EXPECT_EQ(exception_text<std::runtime_error>([] { throw_gl_error("message", "detail"); }), "message\ndetail\n");
    EXPECT_EQ(exception_text<std::runtime_error>([] { throw_gl_error("message", nullptr); }), "message\n");
    EXPECT_EQ(exception_text<std::runtime_error>([] { throw_gl_error(nullptr, "detail"); }), "detail\n");
}

TEST_F(gl_programs, a_shader_that_does_not_compile_throws_its_log_and_is_deleted) {
    const std::string log = exception_text<std::runtime_error>(
        [] { createShaderProgram(texture_vertex_shader, "void main() { nonsense; }\n"); });
    EXPECT_NE(log, "no exception");
    EXPECT_FALSE(log.empty());
    EXPECT_LT(log.size(), 512u);
    // No shader object is left behind (this context made no other shader).
    for (GLuint name = 1; name < 16; ++name) EXPECT_FALSE(glIsShader(name)) << name;
}

TEST_F(gl_programs, a_program_that_does_not_link_throws) {
    // The fragment shader calls a function that no stage defines.
    const char* fragment = "out vec4 c;\nvec4 missing();\nvoid main() { c = missing(); }\n";
    // Declaring a function without a body is valid when the fragment shader is compiled, so the
    // failure can only surface when the two stages are linked.
    const char* vertex = "void main() { gl_Position = vec4(0.0); }\n";
    EXPECT_NE(exception_text<std::runtime_error>([&] { createShaderProgram(vertex, fragment); }), "no exception");
}

TEST_F(gl_programs, uniform_locations_are_cached_by_name_address) {
    auto program = createShaderProgram(converter_vertex_shader, converter_fragment_shader);
    ASSERT_NE(program->name(), 0u);
    const GLint step = program->uniform_location("pixel_step");
    EXPECT_EQ(step, glGetUniformLocation(program->name(), "pixel_step"));
    EXPECT_EQ(program->uniform_location("no_such_uniform"), -1);
    // GL uniform writes go to the program in use, so use() has to come before set_vec4.
    program->use();
    program->set_vec4("plane_coef", 1, 2, 3, 4);
    float value[4] = {};
    glGetUniformfv(program->name(), program->uniform_location("plane_coef"), value);
    EXPECT_EQ(value[2], 3.0f);
    program->unuse();
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

TEST_F(gl_programs, create_framebuffer_makes_a_complete_rgba_target) {
    const gl_framebuffer fb = create_framebuffer(320, 1440);
    EXPECT_NE(fb.framebuffer, 0u);
    EXPECT_NE(fb.texture, 0u);
    EXPECT_EQ(fb.width, 320u);
    EXPECT_EQ(fb.height, 1440u);
    // Creation must leave framebuffer 0 bound, so that a caller's later drawing does not land in
    // the new target.
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fb.framebuffer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb.framebuffer);
    glDeleteTextures(1, &fb.texture);
}

struct converter_case {
    const char* name;
    // As the case names pair them, standard 0 is BT.601 and 1 is BT.709, while range 0 is full and
    // 1 is video.
    int standard, range;
    rgba color;
    int y, u, v;
};

class yuv_values : public kpl_test::context_test, public ::testing::WithParamInterface<converter_case> {};

TEST_P(yuv_values, a_uniform_source_gives_the_standard_values) {
    const auto& c = GetParam();
    const int width = 16, height = 8;
    const GLuint source = make_source(width, height, c.color, c.color, height);
    rgb_to_yuv_converter converter(c.standard, c.range, 0, true, 1);
    yuv_planes out;
    converter.convert(source, width, height, out);
    ASSERT_NE(out.y, nullptr);
    // 127.5 (a full-range chroma offset of exactly 0.5) may round either way.
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) ASSERT_NEAR(out.y[row * out.stride_y + x], c.y, 1) << row << "," << x;
    // Chroma is halved in both directions, so the 16 x 8 source gives 8 x 4 samples per plane,
    // each reached through its own stride.
    for (int row = 0; row < height / 2; ++row)
        for (int x = 0; x < width / 2; ++x) {
            ASSERT_NEAR(out.u[row * out.stride_u + x], c.u, 1) << row << "," << x;
            ASSERT_NEAR(out.v[row * out.stride_v + x], c.v, 1) << row << "," << x;
        }
    glDeleteTextures(1, &source);
}

// White and black have equal r, g and b, for which the chroma weights cancel and leave 128. With
// the rows of the textured test below, red in video-range BT.601 gives Y = (0.0627451 + 0.256788)
// x 255 = 81.48 and U = (0.501961 - 0.148223) x 255 = 90.2, hence 81 and 90. The case names become
// test name suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(colours, yuv_values,
                         ::testing::Values(converter_case{"white_601_video", 0, 1, kpl_test::white, 235, 128, 128},
                                           converter_case{"black_601_video", 0, 1, kpl_test::black, 16, 128, 128},
                                           converter_case{"white_601_full", 0, 0, kpl_test::white, 255, 128, 128},
                                           converter_case{"black_601_full", 0, 0, kpl_test::black, 0, 128, 128},
                                           converter_case{"white_709_video", 1, 1, kpl_test::white, 235, 128, 128},
                                           converter_case{"black_709_video", 1, 1, kpl_test::black, 16, 128, 128},
                                           converter_case{"white_709_full", 1, 0, kpl_test::white, 255, 128, 128},
                                           converter_case{"black_709_full", 1, 0, kpl_test::black, 0, 128, 128},
                                           // Saturated colours tell the rows and the r, g, b order apart.
                                           converter_case{"red_601_video", 0, 1, kpl_test::red, 81, 90, 240},
                                           converter_case{"blue_601_full", 0, 0, kpl_test::blue, 29, 255, 107},
                                           converter_case{"green_709_video", 1, 1, kpl_test::green, 173, 42, 26}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(gl_programs, layout_1_places_v_below_u_with_aligned_strides) {
    const GLuint source = make_source(1280, 720, kpl_test::white, kpl_test::white, 720);
    rgb_to_yuv_converter converter(0, 1, 0, false, 1);
    // The converter is built with the flag false and switched afterwards; vertex 16 starts the
    // fifth group of four, counted from zero as quad 4.
    converter.set_orientation(0, true);
    EXPECT_EQ(converter.first_vertex(), 16);
    // Y takes 720 rows and U and V 360 each, 1440 in all. U starts at 1280 x 720 = 921600 and V at
    // 921600 + 1280 x 360 = 1382400; chroma rows keep the full stride although only 640 bytes of
    // each carry samples.
    EXPECT_EQ(converter.buffer_size(1280, 720), 1280u * 1440u);
    yuv_planes out;
    converter.convert(source, 1280, 720, out);
    EXPECT_EQ(converter.framebuffer().width, 320u);
    EXPECT_EQ(converter.framebuffer().height, 1440u);
    EXPECT_EQ(out.size, 1280u * 1440u);
    EXPECT_EQ(out.y, out.buffer.get());
    EXPECT_EQ(out.u - out.y, 921600);
    EXPECT_EQ(out.v - out.y, 1382400);
    EXPECT_EQ(out.stride_y, 1280);
    EXPECT_EQ(out.stride_u, 1280);
    EXPECT_EQ(out.stride_v, 1280);
    glDeleteTextures(1, &source);
}

TEST_F(gl_programs, layout_0_places_u_and_v_side_by_side) {
    const GLuint source = make_source(64, 32, kpl_test::red, kpl_test::red, 32);
    rgb_to_yuv_converter converter(0, 1, 0, true, 0);
    // U and V share rows here: 32 luma rows plus 16 chroma rows give 48, with U in the first 32
    // bytes of a row and V in the other 32. Both are stepped by 64 bytes, so the last V sample is
    // at 15 * 64 + 31.
    EXPECT_EQ(converter.buffer_size(64, 32), 64u * 48u);
    yuv_planes out;
    converter.convert(source, 64, 32, out);
    EXPECT_EQ(converter.framebuffer().height, 48u);
    EXPECT_EQ(out.u - out.y, 64 * 32);
    EXPECT_EQ(out.v - out.u, 32);
    EXPECT_NEAR(out.u[0], 90, 1);
    EXPECT_NEAR(out.v[0], 240, 1);
    EXPECT_NEAR(out.v[15 * 64 + 31], 240, 1);
    glDeleteTextures(1, &source);
}

TEST_F(gl_programs, unaligned_width_and_odd_height) {
    const GLuint source = make_source(1282, 481, kpl_test::white, kpl_test::white, 481);
    rgb_to_yuv_converter converter(0, 1, 0, true, 1);
    yuv_planes out;
    converter.convert(source, 1282, 481, out);
    // The width of 1282 is rounded up to the next multiple of 8, 1288, and 481 rows need (481 + 1)
    // / 2 = 241 chroma rows per plane, so 963 rows in total.
    EXPECT_EQ(out.stride_y, 1288);
    EXPECT_EQ(converter.framebuffer().width, 1288u / 4);
    EXPECT_EQ(converter.framebuffer().height, 481u + 2 * 241);
    EXPECT_EQ(out.u - out.y, 1288 * 481);
    EXPECT_EQ(out.v - out.u, 1288 * 241);
    EXPECT_GE(out.size, static_cast<std::uint64_t>(1288 * (481 + 2 * 241)));
    // Column 1287 is past the source's 1282 columns, so the padding must hold the luma of white
    // too.
    EXPECT_NEAR(out.y[480 * 1288 + 1287], 235, 1);
    glDeleteTextures(1, &source);
}

TEST_F(gl_programs, rows_keep_the_texture_order_and_chroma_averages_two_rows) {
    // Texture rows 0..3 black, 4..7 white; quad 4 keeps row 0 first.
    const GLuint source = make_source(8, 8, kpl_test::white, kpl_test::black, 4);
    rgb_to_yuv_converter converter(0, 0, 0, true, 1);
    yuv_planes out;
    converter.convert(source, 8, 8, out);
    EXPECT_EQ(out.y[0], 0);
    EXPECT_EQ(out.y[3 * 8], 0);
    EXPECT_EQ(out.y[4 * 8], 255);
    EXPECT_EQ(out.y[7 * 8 + 7], 255);
    glDeleteTextures(1, &source);

    // An edge inside a 2x2 block: rows 0..4 black, 5..7 white; chroma row 2 covers rows 4 and 5.
    const GLuint blue_edge = make_source(8, 8, kpl_test::blue, kpl_test::black, 3);
    converter.convert(blue_edge, 8, 8, out);
    const int u_black = 128, u_blue = 255;
    EXPECT_NEAR(out.u[1 * 8], u_black, 1);
    // Row 4 is black and row 5 blue, so the block averages to 191.5 and the tolerance accepts
    // either rounding.
    EXPECT_NEAR(out.u[2 * 8], (u_black + u_blue) / 2.0, 1);
    EXPECT_NEAR(out.u[3 * 8], u_blue, 1);
    glDeleteTextures(1, &blue_edge);
}

TEST_F(gl_programs, reuses_a_large_enough_output_buffer_and_skips_empty_sizes) {
    const GLuint source = make_source(16, 16, kpl_test::white, kpl_test::white, 16);
    rgb_to_yuv_converter converter(0, 1, 0, true, 1);
    yuv_planes out;
    // On input, size states the capacity of the buffer. A 16 x 16 picture needs 16 x (16 + 8 + 8)
    // = 512 bytes, so 4096 is enough and both buffer and size stay as given.
    out.size = 4096;
    out.buffer = std::shared_ptr<std::uint8_t>(new std::uint8_t[4096], std::default_delete<std::uint8_t[]>());
    std::uint8_t* const given = out.buffer.get();
    converter.convert(source, 16, 16, out);
    EXPECT_EQ(out.buffer.get(), given);
    EXPECT_EQ(out.size, 4096u);

    yuv_planes untouched;
    // A zero width must leave the output as it was, with nothing allocated and the planes null.
    converter.convert(source, 0, 16, untouched);
    EXPECT_EQ(untouched.buffer, nullptr);
    EXPECT_EQ(untouched.y, nullptr);
    glDeleteTextures(1, &source);
}

TEST_F(gl_programs, a_textured_source_matches_the_formula_per_texel_and_per_2x2_block) {
    const int width = 32, height = 8;
    std::vector<std::uint8_t> pixels(width * height * 4);
    unsigned seed = 12345;
    // A fixed seed gives the same texels on each run, and the byte is taken from bits 16 to 23
    // because the low bits of such a generator repeat after short periods. Alpha is random as
    // well, so a conversion that used it would miss the expected values.
    for (auto& p : pixels) {
        seed = seed * 1103515245u + 12345u;
        p = static_cast<std::uint8_t>(seed >> 16);
    }
    GLuint source = 0;
    glGenTextures(1, &source);
    glBindTexture(GL_TEXTURE_2D, source);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    rgb_to_yuv_converter converter(0, 1, 0, true, 1);
    yuv_planes out;
    converter.convert(source, width, height, out);
    ASSERT_NE(out.y, nullptr);

    const float y_row[] = {0.256788f, 0.504129f, 0.0979059f, 0.0627451f};
    const float u_row[] = {-0.148223f, -0.290993f, 0.439216f, 0.501961f};
    // The fourth entry is an offset on the 0 to 1 scale, so it is added before scaling: 0.0627451
    // x 255 is 16, the video-range black.
    auto apply = [](const float* row, float r, float g, float b) {
        return (row[3] + row[0] * r + row[1] * g + row[2] * b) * 255.0f;
    };
    auto texel = [&](int x, int y, int c) { return pixels[(y * width + x) * 4 + c] / 255.0f; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_NEAR(out.y[y * out.stride_y + x], apply(y_row, texel(x, y, 0), texel(x, y, 1), texel(x, y, 2)), 1.0)
                << x << "," << y;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            // The transform is linear, so averaging the four texels first equals averaging their
            // chroma values.
            float mean[3] = {};
            for (int c = 0; c < 3; ++c)
                mean[c] = (texel(2 * x, 2 * y, c) + texel(2 * x + 1, 2 * y, c) + texel(2 * x, 2 * y + 1, c) +
                           texel(2 * x + 1, 2 * y + 1, c)) /
                          4;
            ASSERT_NEAR(out.u[y * out.stride_u + x], apply(u_row, mean[0], mean[1], mean[2]), 1.5) << x << "," << y;
        }
    glDeleteTextures(1, &source);
}
