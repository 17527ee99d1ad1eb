// Render passes of the OpenGL device: sizes, attachments, multisampling, presenting and reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <string>

#include <fxr/fxr_gl/rpass.hpp>

#include "fxr_gl_support.hpp"
#include "vnt/test/exception_text.hpp"

namespace {

using namespace fxr_test;
using bytes = std::vector<std::uint8_t>;
using fxr::attachment_format;

class passes : public fxr_gl_test {};

// Checks pass_size_for by itself; it needs no GL context, hence TEST without the fixture.
TEST(pass_size, follows_the_fixed_sides_the_aspect_or_the_scale) {
    struct size_case {
        std::uint32_t w0, h0;
        float scale;
        std::uint32_t frame_w, frame_h;
        std::uint32_t w, h;
    };
    // One fixed side derives the other from the frame: 320 x 1280 / 720 is 568.9, so 569. With
    // both sides 0 the scale applies and the result is rounded: 3 x 0.5 = 1.5 gives 2. No side
    // falls below 1, even with a scale of 0, and two fixed sides ignore the frame.
    const size_case cases[] = {
        {0, 320, 0, 1280, 720, 569, 320}, {320, 0, 0, 1280, 720, 320, 180}, {0, 0, 0.25f, 1920, 1080, 480, 270},
        {0, 0, 0.25f, 2, 2, 1, 1},        {0, 0, 0.5f, 3, 1, 2, 1},         {64, 32, 0, 1920, 1080, 64, 32},
        {0, 0, 0.0f, 100, 100, 1, 1},
    };
    for (const auto& c : cases) {
        fxr::render_pass record;
        record.width_ = c.w0;
        record.height_ = c.h0;
        record.scale_ = c.scale;
        const auto size = vnt::fxr::pass_size_for(record, c.frame_w, c.frame_h);
        EXPECT_EQ(size.width, c.w) << c.w0 << "x" << c.h0 << " scale " << c.scale << " on " << c.frame_w << "x"
                                   << c.frame_h;
        EXPECT_EQ(size.height, c.h) << c.w0 << "x" << c.h0 << " scale " << c.scale << " on " << c.frame_w << "x"
                                    << c.frame_h;
    }
}

// Builds a device and returns the message of the runtime_error it throws, or "no exception" if the
// resources are accepted.
std::string construction_error(const fxr::resources& r) {
    return vnt::test::exception_text<std::runtime_error>([&] { make_device(64, 64, r); });
}

TEST_F(passes, refuse_five_attachments_depth_textures_when_multisampled_and_partly_textured_msaa) {
    fxr::resources five;
    // Five is one more than the four attachments that a later test draws into.
    five.passes_ = {pass_of(8, 8, std::vector<fxr::attachment>(5, color_attachment()))};
    EXPECT_EQ(construction_error(five), "Too many color attachments for render pass");

    fxr::resources depth;
    depth.textures_.resize(2);
    depth.passes_ = {pass_of(8, 8, {color_attachment(attachment_format::rgba8, 0)})};
    depth.passes_[0].samples_ = 4;
    // The colour attachment has a texture to resolve into, so the depth texture is the sole reason
    // for the refusal.
    depth.passes_[0].depth_attachment_ = color_attachment(attachment_format::depth24, 1);
    EXPECT_EQ(construction_error(depth), "MSAA not supported for depth texture attachments");

    fxr::resources mixed;
    mixed.textures_.resize(1);
    // One attachment with a texture and one without: a multisampled pass with textures must have
    // one for each colour attachment.
    mixed.passes_ = {pass_of(8, 8, {color_attachment(attachment_format::rgba8, 0), color_attachment()})};
    mixed.passes_[0].samples_ = 4;
    EXPECT_EQ(construction_error(mixed), "Not all MSAA attachments have associated resolve textures");

    fxr::resources untextured_depth;
    untextured_depth.passes_ = {pass_of(8, 8)};
    untextured_depth.passes_[0].samples_ = 4;
    untextured_depth.passes_[0].depth_attachment_ = color_attachment(attachment_format::depth24);
    // Multisampled depth is fine as long as no texture is attached to it, and so is colour without
    // any texture.
    EXPECT_EQ(construction_error(untextured_depth), "no exception");
}

TEST_F(passes, four_attachments_draw_into_four_buffers_and_one_sets_none) {
    fxr::resources r;
    r.passes_ = {pass_of(4, 4, std::vector<fxr::attachment>(4, color_attachment())), pass_of(4, 4)};
    auto gpu = make_device(4, 4, r);
    const auto& built = gpu->device().passes();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, built[0].framebuffer());
    // Draw buffer i has to point to colour attachment i; otherwise the shader outputs after the
    // first would be lost.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gl_int(GL_DRAW_BUFFER0 + static_cast<GLenum>(i)), GL_COLOR_ATTACHMENT0 + i);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, built[1].framebuffer());
    // The pass with one attachment must not list a second draw buffer.
    EXPECT_EQ(gl_int(GL_DRAW_BUFFER1), GL_NONE);
}

// Reads level 0 of a texture as tightly packed RGBA, bottom row first. The pixel store alignment
// and the binding stay changed afterwards.
bytes texture_pixels(GLuint texture, int w, int h) {
    bytes pixels(static_cast<std::size_t>(w) * h * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST_F(passes, a_multisampled_pass_resolves_every_textured_attachment_when_it_ends) {
    const char* two_outputs = R"(#version 300 es
precision highp float;
layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;
void main() { first = vec4(1.0, 0.0, 0.0, 1.0); second = vec4(0.0, 0.0, 1.0, 1.0); })";
    fxr::resources r;
    r.textures_.resize(2);
    r.passes_ = {
        pass_of(8, 8, {color_attachment(attachment_format::rgba8, 0), color_attachment(attachment_format::rgba8, 1)}),
        pass_of(8, 8)};
    r.passes_[0].samples_ = 4;
    r.shaders_ = {shader_of("two", fullscreen_vs, two_outputs)};
    r.drawables_ = {fullscreen_drawable()};
    auto gpu = make_device(8, 8, r);
    // A second framebuffer exists because multisampled contents cannot be sampled from an ordinary
    // texture; they are first resolved into it.
    EXPECT_NE(gpu->device().passes()[0].resolve_framebuffer(), 0u);
    // Beginning pass 1 is what ends pass 0 and triggers the resolve. The textures are read
    // directly, so the presented picture does not matter here.
    gpu->execute(8, 8, {begin(0), draw(0, 0), begin(1)}, 1, false);
    const auto& t = gpu->device().textures();
    // The two outputs have different colours, so resolving the first attachment into both textures
    // would be noticed.
    const bytes first = texture_pixels(t[0].name, 8, 8), second = texture_pixels(t[1].name, 8, 8);
    EXPECT_EQ(bytes(first.begin(), first.begin() + 4), (bytes{255, 0, 0, 255}));
    EXPECT_EQ(bytes(second.begin(), second.begin() + 4), (bytes{0, 0, 255, 255}));
    EXPECT_EQ(bytes(second.end() - 4, second.end()), (bytes{0, 0, 255, 255}));
}

// A multisampled pass begun with a box clears and resolves that part only, the rest of its texture
// keeping what an earlier frame resolved there; an empty box clears and resolves all of it.
TEST_F(passes, a_multisampled_pass_begun_with_a_box_clears_and_resolves_only_that_box) {
    fxr::resources r;
    r.textures_.resize(1);
    r.passes_ = {pass_of(8, 8, {color_attachment(attachment_format::rgba8, 0)}), pass_of(8, 8)};
    r.passes_[0].samples_ = 4;
    r.shaders_ = {shader_of("green", fullscreen_vs, solid_fs(0, 1, 0, 1)),
                  shader_of("red", fullscreen_vs, solid_fs(1, 0, 0, 1))};
    r.drawables_ = {fullscreen_drawable()};
    auto gpu = make_device(8, 8, r);
    const bytes green = {0, 255, 0, 255}, red = {255, 0, 0, 255}, clear = {0, 0, 0, 255};
    // A begin command for pass 0 with a box in fractions of the pass, given as left, bottom, right
    // and top.
    const auto boxed = [](float x0, float y0, float x1, float y1) {
        fxr::render_command c = begin(0);
        c.scissor_[0] = x0;
        c.scissor_[1] = y0;
        c.scissor_[2] = x1;
        c.scissor_[3] = y1;
        return c;
    };
    struct row {
        const char* what;
        fxr::render_command second; // the second frame's begin, then a red draw or none
        bool red;
        int x0, y0, x1, y1; // the pixels that turn red (or the clear colour), the rest stays green
    };
    // Boxes grow outwards to whole pixels: 0.3 x 8 = 2.4 goes down to 2, 0.6 x 8 = 4.8 and 0.55 x
    // 8 = 4.4 go up to 5. Parts beyond the pass are cut off, and a box of zero width counts as no
    // box, so the whole pass turns red.
    const row rows[] = {
        {"the left half", boxed(0.f, 0.f, 0.5f, 1.f), true, 0, 0, 4, 8},
        {"a box widened to whole pixels", boxed(0.3f, 0.3f, 0.6f, 0.55f), true, 2, 2, 5, 5},
        {"a box reaching beyond the pass", boxed(-1.f, 0.75f, 2.f, 3.f), true, 0, 6, 8, 8},
        {"an empty box", boxed(0.5f, 0.5f, 0.5f, 1.f), true, 0, 0, 8, 8},
        {"no box", begin(0), true, 0, 0, 8, 8},
        {"the left half cleared", boxed(0.f, 0.f, 0.5f, 1.f), false, 0, 0, 4, 8},
        {"all of it cleared", begin(0), false, 0, 0, 8, 8},
    };
    for (const auto& c : rows) {
        // A frame without a box first turns the whole texture green, so no row depends on what the
        // one before it left behind.
        gpu->execute(8, 8, {begin(0), draw(0, 0), begin(1)}, 1, false);
        // The red triangle covers the whole pass, so green outside the box comes from the limited
        // box alone. Without a draw, the clear colour shows how far the clear reached.
        if (c.red)
            gpu->execute(8, 8, {c.second, draw(1, 0), begin(1)}, 1, false);
        else
            gpu->execute(8, 8, {c.second, begin(1)}, 1, false);
        const bytes pixels = texture_pixels(gpu->device().textures()[0].name, 8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Rows count from the bottom here, both in the box and in the texture that
                // texture_pixels returns.
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                const auto at = pixels.begin() + (y * 8 + x) * 4;
                EXPECT_EQ(bytes(at, at + 4), inside ? (c.red ? red : clear) : green)
                    << c.what << ": pixel " << x << ", " << y;
            }
    }
}

TEST_F(passes, resize_changes_only_resizable_passes_and_clears_them) {
    fxr::resources r;
    // The clear colour is green and the draw is red, so the final colour tells whether a pass kept
    // its drawing or was cleared.
    r.passes_ = {pass_of(8, 8, {color_attachment(attachment_format::rgba8, -1, {0, 1, 0, 1})}),
                 pass_of(0, 0, {color_attachment(attachment_format::rgba8, -1, {0, 1, 0, 1})})};
    // Both sides are 0, so this pass follows the frame: 20x20 gives 10x10, and after the resize
    // 40x10 gives 20x5.
    r.passes_[1].scale_ = 0.5f;
    r.shaders_ = {shader_of("red", fullscreen_vs, solid_fs(1, 0, 0, 1))};
    r.drawables_ = {fullscreen_drawable()};
    auto gpu = make_device(20, 20, r);
    auto& built = gpu->device().passes();
    EXPECT_EQ(built[1].width(), 10u);
    // Draw into both without clearing at begin, then resize.
    gpu->execute(20, 20, {begin(0), draw(0, 0), begin(1), draw(0, 0)}, 1, false);
    // No frame runs after this, so the green found in the second pass can come only from the
    // resize itself.
    gpu->resize(40, 10);
    EXPECT_EQ(built[0].width(), 8u);
    EXPECT_EQ(built[0].height(), 8u);
    EXPECT_EQ(built[1].width(), 20u);
    EXPECT_EQ(built[1].height(), 5u);
    bytes fixed(8 * 8 * 4), resized(20 * 5 * 4);
    // passes() hands out const references while read is not const, hence the casts.
    const_cast<vnt::fxr::gl_render_pass&>(built[0]).read(fixed.data(), 8, 8, 8);
    const_cast<vnt::fxr::gl_render_pass&>(built[1]).read(resized.data(), 20, 5, 20);
    EXPECT_EQ(bytes(fixed.begin(), fixed.begin() + 4), (bytes{255, 0, 0, 255})) << "the fixed pass keeps its contents";
    EXPECT_EQ(bytes(resized.begin(), resized.begin() + 4), (bytes{0, 255, 0, 255})) << "the resized pass is cleared";
}

// A 1280x720 pass whose pixels encode their column.
fxr::resources columns_pass(std::uint32_t samples = 1) {
    fxr::resources r;
    r.passes_ = {pass_of(1280, 720)};
    r.passes_[0].samples_ = samples;
    r.shaders_ = {shader_of("columns", fullscreen_vs, columns_fs)};
    r.drawables_ = {fullscreen_drawable()};
    return r;
}

// Valid only where pixels are copied one to one. Filtering between columns 255 and 256 would mix
// red 255 with 0 and green 0 with 1, and the result would decode to an unrelated column.
int exact_column(const std::uint8_t* p) { return p[0] + 256 * p[1]; }
// Blue grows evenly across the pass, so it survives scaling, but one step of 1/255 is about 5
// columns; the tests therefore allow a difference of 6.
double smooth_column(const std::uint8_t* p) { return p[2] / 255.0 * 1280.0; }

TEST_F(passes, presenting_crops_symmetrically_to_keep_the_aspect_ratio) {
    auto gpu = make_device(1280, 720, columns_pass());
    const std::vector<fxr::render_command> frame = {begin(0), draw(0, 0)};
    {
        host_framebuffer host(720, 720);
        gpu->execute(720, 720, frame, 1, false);
        const bytes pixels = host.read();
        // The height fits without scaling and 1280 - 720 = 560 columns are too many, 280 on each
        // side. Host column 0 therefore shows column 280, and column 719 shows 999.
        for (int x : {0, 1, 359, 719}) EXPECT_EQ(exact_column(host.pixel(pixels, x, 0)), 280 + x) << x;
        EXPECT_EQ(exact_column(host.pixel(pixels, 719, 719)), 999);
    }
    {
        host_framebuffer host(640, 640);
        gpu->execute(640, 640, frame, 1, false);
        const bytes pixels = host.read();
        // Scaled down this time: the square again shows columns 280 to 1000, with 640 in the
        // middle, so the smooth encoding has to be used.
        EXPECT_NEAR(smooth_column(host.pixel(pixels, 0, 0)), 280, 6);
        EXPECT_NEAR(smooth_column(host.pixel(pixels, 639, 0)), 1000, 6);
        EXPECT_NEAR(smooth_column(host.pixel(pixels, 320, 320)), 640, 6);
    }
    {
        host_framebuffer host(1280, 720);
        // Alpha starts at 0 and columns_fs writes 1, so the alpha of the first pixel reveals
        // whether anything was presented.
        host.clear(0, 0, 0, 0);
        gpu->execute(0, 0, frame, 1, false);
        EXPECT_EQ(host.read()[3], 0) << "an empty target rectangle shows nothing";
        gpu->execute(1280, 720, frame, 1, false);
        const bytes pixels = host.read();
        // At the pass's own size nothing is cropped or scaled, and host columns equal pass
        // columns.
        for (int x : {0, 1, 640, 1279}) EXPECT_EQ(exact_column(host.pixel(pixels, x, 100)), x) << x;
    }
}

TEST_F(passes, a_multisampled_pass_presents_at_another_size_through_its_resolve) {
    fxr::resources r = columns_pass(4);
    r.textures_.resize(1);
    // GL refuses to scale a multisampled framebuffer in a blit. The texture gives the pass a
    // single-sampled resolve, and that can be scaled to the host's size.
    r.passes_[0].color_attachments_[0].texture_ = 0;
    auto gpu = make_device(1280, 720, r);
    host_framebuffer host(640, 360);
    gpu->execute(640, 360, {begin(0), draw(0, 0)}, 1, false);
    const bytes pixels = host.read();
    // The host has half the pass's width, so its column 320 shows pass column 640.
    EXPECT_NEAR(smooth_column(host.pixel(pixels, 320, 180)), 640, 6);
}

TEST_F(passes, a_blit_into_a_pass_of_another_size_scales) {
    const char* halves = R"(#version 300 es
precision highp float;
out vec4 color;
void main() { color = gl_FragCoord.x < 8.0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0); })";
    fxr::resources r;
    r.passes_ = {pass_of(16, 16), pass_of(32, 32)};
    r.passes_[1].color_attachments_[0].load_op_ = fxr::load_op::load; // keeps the copy when it begins
    r.shaders_ = {shader_of("halves", fullscreen_vs, halves)};
    r.drawables_ = {fullscreen_drawable()};
    auto gpu = make_device(32, 32, r);
    // The blit copies from pass 0, which was drawn just before it, into pass 1. Beginning pass 1
    // afterwards makes it the last pass, the one that read_pixels returns.
    gpu->execute(32, 32, {begin(0), draw(0, 0), blit(1), begin(1)}, 1, false);
    bytes rgba(32 * 32 * 4);
    gpu->read_pixels(rgba.data());
    EXPECT_EQ(bytes(rgba.begin(), rgba.begin() + 4), (bytes{255, 0, 0, 255}));
    // The edge at column 8 of 16 moves to 16 of 32. Columns 14 and 17 are tested because 15 and 16
    // touch the edge and may hold a filtered mix.
    EXPECT_EQ(bytes(rgba.begin() + 14 * 4, rgba.begin() + 15 * 4), (bytes{255, 0, 0, 255}));
    EXPECT_EQ(bytes(rgba.begin() + 17 * 4, rgba.begin() + 18 * 4), (bytes{0, 255, 0, 255}));
    EXPECT_EQ(bytes(rgba.end() - 4, rgba.end()), (bytes{0, 255, 0, 255}));
}

// A blit with a box copies that part only, into the same part of a pass of the same size; the rest
// of the receiving pass keeps what it held.
TEST_F(passes, a_blit_with_a_box_copies_that_part_only) {
    const char* halves = R"(#version 300 es
precision highp float;
out vec4 color;
void main() { color = gl_FragCoord.x < 8.0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0); })";
    const char* blue = R"(#version 300 es
precision highp float;
out vec4 color;
void main() { color = vec4(0.0, 0.0, 1.0, 1.0); })";
    fxr::resources r;
    r.passes_ = {pass_of(16, 16), pass_of(16, 16)};
    // With a clear at the last begin, the blue around the box would be gone before it is read.
    r.passes_[1].color_attachments_[0].load_op_ = fxr::load_op::load;
    r.shaders_ = {shader_of("halves", fullscreen_vs, halves), shader_of("blue", fullscreen_vs, blue)};
    r.drawables_ = {fullscreen_drawable()};
    auto gpu = make_device(16, 16, r);
    fxr::render_command boxed = blit(1);
    const float box[4] = {0.25f, 0.5f, 0.75f, 0.75f}; // columns 4 to 11, rows 8 to 11 from the bottom
    std::copy(box, box + 4, boxed.scissor_);
    // Pass 1 is filled with blue before pass 0 is drawn, since the blit takes its source from the
    // pass that is current at that point.
    gpu->execute(16, 16, {begin(1), draw(1, 0), begin(0), draw(0, 0), boxed, begin(1)}, 1, false);
    bytes rgba(16 * 16 * 4);
    gpu->read_pixels(rgba.data()); // top row first
    // read_pixels returns the top row first while the box counts from the bottom, so y is
    // mirrored: 15 from the bottom is row 0 of the buffer.
    const auto at = [&](int x, int y_from_bottom) {
        const std::size_t k = (std::size_t(15 - y_from_bottom) * 16 + std::size_t(x)) * 4;
        return bytes(rgba.begin() + std::ptrdiff_t(k), rgba.begin() + std::ptrdiff_t(k + 4));
    };
    const bytes red{255, 0, 0, 255}, green{0, 255, 0, 255}, kept{0, 0, 255, 255};
    // Two opposite corners of each colour: red fills columns 4 to 7 of the box, green columns 8 to
    // 11, so the copy is neither shifted nor scaled.
    EXPECT_EQ(at(4, 8), red);
    EXPECT_EQ(at(7, 11), red);
    EXPECT_EQ(at(8, 8), green);
    EXPECT_EQ(at(11, 11), green);
    // The first four points lie one pixel outside the left, right, lower and upper edge of the
    // box; the last two are corners of the pass.
    for (const auto& [x, y] :
         {std::pair{3, 8}, std::pair{12, 8}, std::pair{4, 7}, std::pair{11, 12}, std::pair{0, 0}, std::pair{15, 15}})
        EXPECT_EQ(at(x, y), kept) << x << ", " << y;
}

// A pass whose pixels encode their row counted from the bottom, for the tests that check the order
// of rows.
fxr::resources rows_pass(std::uint32_t w, std::uint32_t h) {
    fxr::resources r;
    r.passes_ = {pass_of(w, h)};
    r.shaders_ = {shader_of("rows", fullscreen_vs, rows_fs)};
    r.drawables_ = {fullscreen_drawable()};
    return r;
}

// Decodes the number that rows_fs wrote into a pixel. row counts in buffer order, so for top-down
// data the decoded numbers fall as row grows; width is that of the buffer, which may differ from
// the pass.
int row_of(const bytes& rgba, std::size_t row, std::size_t width, std::size_t x = 0) {
    const std::uint8_t* p = &rgba[(row * width + x) * 4];
    return p[0] + 256 * p[1];
}

TEST_F(passes, read_pixels_gives_top_down_rows_and_keeps_the_middle_row_of_an_odd_height) {
    auto gpu = make_device(8, 5, rows_pass(8, 5));
    bytes rgba(8 * 5 * 4);
    EXPECT_EQ(gpu->execute_and_read({begin(0), draw(0, 0)}, 1, rgba.data()), 1);
    // Buffer row 0 has to hold pass row 4. Row 2 is the middle one, which a flip by swapping pairs
    // has to leave in place. Column 7 is the last of its row, so a row moved only in part would be
    // noticed.
    for (std::size_t row = 0; row < 5; ++row) EXPECT_EQ(row_of(rgba, row, 8, 7), static_cast<int>(4 - row)) << row;
}

// Rows over more than two of the banded read's 16-row bands, read in one call (GL_MESA_pack_invert,
// where the context has it) and in bands: the same top-first rows either way.
TEST_F(passes, a_tall_pass_reads_top_first_in_one_call_and_in_bands_alike) {
    // 37 rows make two full bands of 16 and a last one of 5, so the short band is covered too.
    auto gpu = make_device(8, 37, rows_pass(8, 37));
    bytes rgba(8 * 37 * 4);
    gpu->execute_and_read({begin(0), draw(0, 0)}, 1, rgba.data());
    for (std::size_t row = 0; row < 37; ++row) ASSERT_EQ(row_of(rgba, row, 8, 7), static_cast<int>(36 - row)) << row;
    // Filled with a value unlike the expected pixels, so a band that is skipped or misplaced makes
    // the comparison fail.
    bytes banded(rgba.size(), 0xAA);
    std::vector<std::uint8_t> band;
    ASSERT_NE(gpu->device().last_pass(), nullptr);
    // The final argument asks for the banded read even where the context could invert rows itself.
    // band is scratch memory that the caller lends to the call.
    gpu->device().last_pass()->read_top_first(banded.data(), band, true);
    EXPECT_EQ(banded, rgba);
}

TEST_F(passes, read_pixels_of_a_pass_unlike_the_frame_reads_the_overlap_and_writes_nothing_past_the_buffer) {
    constexpr std::size_t guard = 256;
    {
        auto gpu = make_device(8, 4, rows_pass(16, 8));
        // The frame needs 128 bytes and the guard follows them. Reading the pass at its own 16x8
        // would need 512 and run over the guard.
        bytes rgba(8 * 4 * 4 + guard, 0xCD);
        gpu->execute_and_read({begin(0), draw(0, 0)}, 1, rgba.data());
        EXPECT_EQ(bytes(rgba.end() - guard, rgba.end()), bytes(guard, 0xCD));
        // The overlap is the lower left 8x4 of the pass, so the top buffer row holds pass row 3
        // and not row 7.
        for (std::size_t row = 0; row < 4; ++row) EXPECT_EQ(row_of(rgba, row, 8, 7), static_cast<int>(3 - row)) << row;
    }
    {
        auto gpu = make_device(8, 4, rows_pass(4, 2));
        bytes rgba(8 * 4 * 4, 0xAA);
        gpu->execute_and_read({begin(0), draw(0, 0)}, 1, rgba.data());
        // The 4x2 overlap lands in the bottom two rows (then flipped to the top); the rest stays.
        EXPECT_EQ(row_of(rgba, 3, 8), 0);
        // Column 3 is the last that the pass covers. Column 4 of the same row must still hold the
        // fill value, as must the top row, which the two-row pass does not reach.
        EXPECT_EQ(row_of(rgba, 2, 8, 3), 1);
        EXPECT_EQ(rgba[(2 * 8 + 4) * 4], 0xAA);
        EXPECT_EQ(rgba[0], 0xAA);
    }
}

} // namespace
