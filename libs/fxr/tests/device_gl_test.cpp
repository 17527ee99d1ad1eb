// The OpenGL device: command selection, pass sequencing, vertex arrays, draws, state reset,
// vertex attribute types, indices out of range, samplers without textures and a whole frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fxr/ktx_conversion.hpp>

#include "fxr_gl_support.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace fxr_test;
using bytes = std::vector<std::uint8_t>;
using fxr::attachment_format;
using fxr::attrib_type;

// The suite adds nothing of its own; whatever set-up the tests share comes from the fixture it
// derives from.
class device : public fxr_gl_test {};

// Copies the four bytes of one pixel out of tightly packed RGBA rows: at width 8, pixel (3, 3)
// starts at byte (3 * 8 + 3) * 4 = 108. Rows count from the start of the buffer, so y = 0 is the
// bottom row of host.read() but the top row of what read_pixels and execute_and_read fill in. The
// caller must keep x below width and y inside the buffer.
bytes pixel_at(const bytes& rgba, std::size_t width, std::size_t x, std::size_t y) {
    return bytes(rgba.begin() + static_cast<long>((y * width + x) * 4),
                 rgba.begin() + static_cast<long>((y * width + x) * 4 + 4));
}

// The smallest description that shows something: one pass, one shader and one drawable, each at
// index 0, so begin(0) followed by draw(0, 0) paints the target opaque red. Several tests below
// extend the result by appending to its lists, which keeps these indices valid.
fxr::resources solid_pass(std::uint32_t w, std::uint32_t h) {
    fxr::resources r;
    r.passes_ = {pass_of(w, h)};
    r.shaders_ = {shader_of("red", fullscreen_vs, solid_fs(1, 0, 0, 1))};
    r.drawables_ = {fullscreen_drawable()};
    return r;
}

TEST_F(device, commands_run_only_when_their_mask_meets_the_execution_mask) {
    auto gpu = make_device(8, 8, solid_pass(8, 8));
    host_framebuffer host(8, 8);
    host.clear(0, 0, 1, 1);
    // A command runs when its mask and the execution mask share a bit. Mask 0 shares none even
    // with all bits set, here 2 & 1 is 0 as well, and mask 3 further down meets the full mask.
    gpu->execute(8, 8, {begin(0, 0), draw(0, 0, 0)}, ~0ull, false);
    EXPECT_EQ(gpu->device().last_pass(), nullptr) << "mask 0 never runs";
    gpu->execute(8, 8, {begin(0, 2), draw(0, 0, 2)}, 1, false);
    EXPECT_EQ(gpu->device().last_pass(), nullptr);
    EXPECT_EQ(pixel_at(host.read(), 8, 3, 3), (bytes{0, 0, 255, 255})) << "the target is untouched";
    bytes rgba(8 * 8 * 4);
    // A row is 8 * 4 = 32 bytes, so i / 32 stores each row's own number, 0 to 7, in all of its
    // bytes. With no pass rendered yet, read_pixels has no pixels to deliver, and the numbers show
    // what it does to the caller's buffer: the first byte turns from 0 into 7.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i / 32);
    bytes flipped = rgba;
    gpu->read_pixels(flipped.data());
    EXPECT_EQ(flipped[0], 7) << "only the rows are reversed";
    gpu->execute(8, 8, {begin(0, 3), draw(0, 0, 3)}, ~0ull, false);
    EXPECT_EQ(pixel_at(host.read(), 8, 3, 3), (bytes{255, 0, 0, 255}));
}

TEST_F(device, a_description_without_passes_draws_and_presents_nothing) {
    auto gpu = make_device(8, 8, fxr::resources{});
    host_framebuffer host(8, 8);
    host.clear(0, 1, 0, 1);
    // Index 0 is already out of range for empty lists, so the green clear has to survive both
    // commands and the present.
    gpu->execute(8, 8, {begin(0), draw(0, 0)}, 1, false);
    EXPECT_EQ(pixel_at(host.read(), 8, 0, 0), (bytes{0, 255, 0, 255}));
}

TEST_F(device, three_begins_end_the_first_two_and_only_present_the_third) {
    fxr::resources r;
    r.textures_.resize(3);
    // Textures 1 and 2 ask for mipmaps so that their smaller levels reveal whether the pass
    // drawing into them was ended: level 2 is filled only by that step.
    r.textures_[1].mipmaps_ = true;
    r.textures_[2].mipmaps_ = true;
    r.passes_ = {pass_of(8, 8, {color_attachment(attachment_format::rgba8, 0)}),
                 pass_of(8, 8, {color_attachment(attachment_format::rgba8, 1)}),
                 pass_of(8, 8, {color_attachment(attachment_format::rgba8, 2)})};
    // With four samples the drawing goes to multisampled storage, and texture 0 turns red only
    // once the pass is resolved at its end.
    r.passes_[0].samples_ = 4;
    r.shaders_ = {shader_of("red", fullscreen_vs, solid_fs(1, 0, 0, 1)),
                  shader_of("green", fullscreen_vs, solid_fs(0, 1, 0, 1)),
                  shader_of("blue", fullscreen_vs, solid_fs(0, 0, 1, 1))};
    r.drawables_ = {fullscreen_drawable()};
    auto gpu = make_device(8, 8, r);
    host_framebuffer host(8, 8);
    gpu->execute(8, 8, {begin(0), draw(0, 0), begin(1), draw(1, 0), begin(2), draw(2, 0)}, 1, false);
    const auto& t = gpu->device().textures();
    // Returns the first texel of one mipmap level. The buffer is sized for level 0, 8 * 8 * 4 =
    // 256 bytes, which also holds any smaller level; level 2 is 2 by 2 texels and needs 16. One
    // texel is enough because every pass here paints a single colour.
    auto level_pixel = [](GLuint name, GLint level) {
        bytes p(8 * 8 * 4, 0);
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return bytes(p.begin(), p.begin() + 4);
    };
    EXPECT_EQ(level_pixel(t[0].name, 0), (bytes{255, 0, 0, 255})) << "resolved";
    EXPECT_EQ(level_pixel(t[1].name, 2), (bytes{0, 255, 0, 255})) << "mipmapped";
    EXPECT_EQ(level_pixel(t[2].name, 0), (bytes{0, 0, 255, 255}));
    EXPECT_NE(level_pixel(t[2].name, 2), (bytes{0, 0, 255, 255})) << "the last pass is not ended";
    EXPECT_EQ(pixel_at(host.read(), 8, 4, 4), (bytes{0, 0, 255, 255})) << "presented";
    // The pointer must be the address of the element in the device's own pass list, not of a copy.
    EXPECT_EQ(gpu->device().last_pass(), &gpu->device().passes()[2]);
}

// A host that reads the frame itself gets the last pass left in place whenever the present would
// copy it unchanged, and the present as before in every other case: then nothing is left to read.
TEST_F(device, a_last_pass_the_present_would_copy_unchanged_is_left_for_the_host) {
    // One row of the table. The field leave is what the host asks for, left is whether the device
    // is expected to comply; they differ where the pass cannot stand in for the presented image.
    struct leave_case {
        const char* name;
        std::uint32_t pass_width, pass_height, samples;
        attachment_format format;
        bool leave;
        bool left;
    };
    // The first row meets every condition. The second only withdraws the request, and each later
    // row breaks one condition: sample count, format, size, or aspect ratio (16:8 against the
    // host's 8:8).
    const leave_case cases[] = {
        {"frame-sized, one sample, 8-bit RGBA", 8, 8, 1, attachment_format::rgba8, true, true},
        {"the same without leaving", 8, 8, 1, attachment_format::rgba8, false, false},
        {"multisampled", 8, 8, 4, attachment_format::rgba8, true, false},
        {"half floats", 8, 8, 1, attachment_format::rgba16f, true, false},
        {"scaled to the host", 4, 4, 1, attachment_format::rgba8, true, false},
        {"cropped to the host's aspect", 16, 8, 1, attachment_format::rgba8, true, false},
    };
    for (const auto& c : cases) {
        fxr::resources r;
        r.passes_ = {pass_of(c.pass_width, c.pass_height, {color_attachment(c.format)})};
        r.passes_[0].samples_ = c.samples;
        r.shaders_ = {shader_of("red", fullscreen_vs, solid_fs(1, 0, 0, 1))};
        r.drawables_ = {fullscreen_drawable()};
        auto gpu = make_device(8, 8, r);
        gpu->set_leave_last_pass(c.leave);
        host_framebuffer host(8, 8);
        // Blue is a colour the pass never draws, so a later read of the host tells a frame that
        // was copied (red) from one that was left in place (still blue).
        host.clear(0, 0, 1, 1);
        gpu->execute(8, 8, {begin(0), draw(0, 0)}, 1, false);
        // The host's framebuffer has to be the draw target again after execute in both outcomes,
        // even when the frame stayed in the pass.
        EXPECT_EQ(gl_int(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(host.fbo())) << c.name;
        // Zero means that nothing was left and the frame is in the host's target; any other value
        // names the framebuffer to read the frame from.
        const GLuint left = gpu->left_framebuffer();
        if (!c.left) {
            EXPECT_EQ(left, 0u) << c.name;
            EXPECT_EQ(pixel_at(host.read(), 8, 3, 3), (bytes{255, 0, 0, 255})) << c.name << ": presented";
            continue;
        }
        ASSERT_NE(left, 0u) << c.name;
        EXPECT_EQ(pixel_at(host.read(), 8, 3, 3), (bytes{0, 0, 255, 255})) << c.name << ": not copied";
        bytes frame(8 * 8 * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, left);
        glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        EXPECT_EQ(pixel_at(frame, 8, 7, 7), (bytes{255, 0, 0, 255})) << c.name << ": the frame is in the left pass";
        // A frame the host reads back through the device is presented as before, and a resize
        // leaves nothing to read.
        bytes rgba(8 * 8 * 4);
        // The request to leave the pass is still set here, yet this call presents and clears the
        // left framebuffer. The plain execute after it leaves the pass again under the same name,
        // and resize drops it even though the size does not change.
        gpu->execute_and_read({begin(0), draw(0, 0)}, 1, rgba.data());
        EXPECT_EQ(gpu->left_framebuffer(), 0u) << c.name;
        EXPECT_EQ(pixel_at(host.read(), 8, 3, 3), (bytes{255, 0, 0, 255})) << c.name;
        gpu->execute(8, 8, {begin(0), draw(0, 0)}, 1, false);
        EXPECT_EQ(gpu->left_framebuffer(), left) << c.name;
        gpu->resize(8, 8);
        EXPECT_EQ(gpu->left_framebuffer(), 0u) << c.name;
    }
}

// Six 2-D positions: a triangle over the whole target, then one over the bottom-left corner only.
bytes two_triangles() {
    // The first three vertices, (-1, -1), (3, -1) and (-1, 3), reach past the edges so that one
    // triangle covers the whole target. The last three, (-1, -1), (0, -1) and (-1, 0), stay in the
    // bottom-left quarter. Which of the two colours the top-right pixel tells a test which
    // vertices were fetched.
    const float positions[] = {-1, -1, 3, -1, -1, 3, -1, -1, 0, -1, -1, 0};
    bytes data(sizeof positions);
    std::memcpy(data.data(), positions, sizeof positions);
    return data;
}

// Takes the position as it is, in clip space, so the coordinates of two_triangles land on the
// target without any transform.
const char* const position_vs = R"(#version 300 es
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); })";

TEST_F(device, drawables_of_one_mesh_share_a_vertex_array_and_index_ranges_switch_indexing) {
    fxr::resources r;
    r.passes_ = {pass_of(8, 8, {color_attachment(attachment_format::rgba8, -1, {0, 0, 0, 1})})};
    r.shaders_ = {shader_of("red", position_vs, solid_fs(1, 0, 0, 1))};
    fxr::vertex_source source;
    source.static_data_ = two_triangles();
    source.static_attribs_ = {attrib_type::f32x2};
    r.vertex_sources_ = {source};
    // Vertices 3, 4 and 5 form the small triangle, so an indexed draw and a draw of the first
    // three vertices give different pictures from the same mesh.
    const std::uint16_t small[] = {3, 4, 5};
    fxr::index_source indices;
    indices.data_.assign(reinterpret_cast<const std::uint8_t*>(small),
                         reinterpret_cast<const std::uint8_t*>(small) + 6);
    // Both index sources hold the same data. Drawables 0 and 2 therefore differ only in the number
    // of their index source, and that alone must give them separate vertex arrays.
    r.index_sources_ = {indices, indices};
    // The fields are vertex source, index source, count and first; 0xFFFFFFFF stands for no index
    // source. The pairs of sources are (0, 0) twice, (0, 1) and (0, none), which makes three
    // vertex arrays for four drawables.
    r.drawables_ = {{0, 0, 3, 0}, {0, 0, 1, 2}, {0, 1, 3, 0}, {0, 0xFFFFFFFFu, 3, 0}};
    auto gpu = make_device(8, 8, r);
    const auto& d = gpu->device().drawables();
    EXPECT_EQ(d[0].vertex_array, d[1].vertex_array);
    EXPECT_NE(d[0].vertex_array, d[2].vertex_array);
    EXPECT_NE(d[0].vertex_array, d[3].vertex_array);
    EXPECT_EQ(gpu->device().vertex_arrays().size(), 3u);
    // The drawable starts at index 2 and each index takes 2 bytes, so the stored offset is 4.
    EXPECT_EQ(d[1].first, 4u) << "first index in bytes";
    EXPECT_EQ(d[3].index_type, 0u);

    bytes rgba(8 * 8 * 4);
    gpu->execute_and_read({begin(0), draw(0, 0)}, 1, rgba.data());
    // execute_and_read returns rows top-down, so (7, 0) is the top-right pixel, which only the
    // large triangle reaches, and (0, 7) is the bottom-left one, which both cover.
    EXPECT_EQ(pixel_at(rgba, 8, 7, 0), (bytes{0, 0, 0, 255})) << "indexed: the small triangle only";
    EXPECT_EQ(pixel_at(rgba, 8, 0, 7), (bytes{255, 0, 0, 255}));
    gpu->execute_and_read({begin(0), draw(0, 3)}, 1, rgba.data());
    EXPECT_EQ(pixel_at(rgba, 8, 7, 0), (bytes{255, 0, 0, 255})) << "without index source: the first three vertices";

    // Kept as a copy because d refers to the device's live list: set_index_range edits the
    // drawable in place, and the check needs the name from before the change.
    const GLuint vertex_array = d[0].vertex_array;
    // The last argument is the size of an index in bytes. Zero turns indexing off, so count and
    // first then address vertices, while the vertex array stays the same and the later call with 2
    // can switch indexing back on.
    gpu->set_index_range(0, 3, 0, 0);
    EXPECT_EQ(d[0].index_type, 0u);
    EXPECT_EQ(d[0].vertex_array, vertex_array);
    gpu->execute_and_read({begin(0), draw(0, 0)}, 1, rgba.data());
    EXPECT_EQ(pixel_at(rgba, 8, 7, 0), (bytes{255, 0, 0, 255})) << "now drawn without indices";
    gpu->set_index_range(0, 3, 0, 2);
    gpu->execute_and_read({begin(0), draw(0, 0)}, 1, rgba.data());
    EXPECT_EQ(pixel_at(rgba, 8, 7, 0), (bytes{0, 0, 0, 255})) << "indexed again";
}

TEST_F(device, mesh_buffers_arrive_after_the_build_and_instanced_draws_run) {
    // Moves each instance right by its number in clip-space units. The target is 2 units wide, so
    // one unit is 4 of its 8 pixels.
    const char* instanced_vs = R"(#version 300 es
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position + vec2(float(gl_InstanceID), 0.0), 0.0, 1.0); })";
    fxr::resources r;
    r.passes_ = {pass_of(8, 8, {color_attachment(attachment_format::rgba8, -1, {0, 0, 0, 1})})};
    r.shaders_ = {shader_of("red", instanced_vs, solid_fs(1, 0, 0, 1))};
    fxr::vertex_source source;
    // The layout is known when the device is built, but the vertex and index data are both empty
    // until upload_mesh_buffers supplies them.
    source.static_attribs_ = {attrib_type::f32x2}; // no initial data
    r.vertex_sources_ = {source};
    r.index_sources_ = {fxr::index_source{}};
    r.drawables_ = {{0, 0, 3, 0}};
    auto gpu = make_device(8, 8, r);
    const bytes vertices = two_triangles();
    const std::uint16_t small[] = {3, 4, 5};
    // A draw before the upload draws nothing and the upload leaves the last vertex array intact.
    gpu->execute(8, 8, {begin(0), draw(0, 0)}, 1, false);
    // The drawable already names vertex source 0 and index source 0, so it must pick up the
    // uploaded data without being described again. The last two arguments are 6 bytes of indices
    // at 2 bytes each, the three indices of the small triangle.
    gpu->upload_mesh_buffers(0, vertices.data(), static_cast<std::uint32_t>(vertices.size()), 0, small, 6, 2);
    bytes rgba(8 * 8 * 4);
    // The trailing arguments are mask 1 and two instances.
    gpu->execute_and_read({begin(0), draw(0, 0, 1, 2)}, 1, rgba.data());
    EXPECT_EQ(pixel_at(rgba, 8, 0, 7), (bytes{255, 0, 0, 255})) << "instance 0";
    // The centre of pixel 4 lies at x = 4.5 / 4 - 1 = 0.125. The unmoved triangle ends at x = 0,
    // so red here can only come from instance 1.
    EXPECT_EQ(pixel_at(rgba, 8, 4, 7), (bytes{255, 0, 0, 255})) << "instance 1 moved right";
    EXPECT_EQ(pixel_at(rgba, 8, 7, 0), (bytes{0, 0, 0, 255}));
}

TEST_F(device, the_frame_start_resets_the_state_a_host_left) {
    fxr::resources r = solid_pass(8, 8);
    auto gpu = make_device(8, 8, r);
    bytes clean(8 * 8 * 4), dirty(8 * 8 * 4);
    // A reference frame drawn before the host changes anything; the second frame has to match it
    // byte for byte.
    gpu->execute_and_read({begin(0), draw(0, 0)}, 1, clean.data());
    GLuint host_vertex_array = 0;
    glGenVertexArrays(1, &host_vertex_array);
    glBindVertexArray(host_vertex_array);
    glEnable(GL_BLEND);
    // These factors discard the source and keep the destination, so a draw that inherited them
    // would leave no mark. The cull mode below drops both faces, and the colour mask stops clears
    // as well as draws.
    glBlendFunc(GL_ZERO, GL_ONE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_NEVER);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_FALSE);
    gpu->execute_and_read({begin(0), draw(0, 0)}, 1, dirty.data());
    EXPECT_EQ(dirty, clean);
    EXPECT_EQ(pixel_at(dirty, 8, 4, 4), (bytes{255, 0, 0, 255}));
    // The test changed the cull mode itself, so it puts back GL's default and deletes its own
    // vertex array rather than leave them in the context.
    glCullFace(GL_BACK);
    glDeleteVertexArrays(1, &host_vertex_array);
}

TEST_F(device, names_the_host_framebuffer_and_leaves_no_vertex_array_bound_after_the_frame) {
    fxr::resources r = solid_pass(8, 8);
    auto gpu = make_device(8, 8, r);
    GLint fixture_framebuffer = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fixture_framebuffer);
    // The device reports the framebuffer that is bound at the time of the call, not one remembered
    // from its creation: the answer changes below once the host framebuffer is there.
    EXPECT_EQ(gpu->current_framebuffer(), GLuint(fixture_framebuffer));
    fxr_test::host_framebuffer host(8, 8);
    EXPECT_EQ(gpu->current_framebuffer(), host.fbo());
    gpu->execute(8, 8, {begin(0), draw(0, 0)}, 1, false);
    gpu->end_host_frame();
    // Starts at -1 so that a query which writes nothing cannot pass for the expected 0.
    GLint vertex_array = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    EXPECT_EQ(vertex_array, 0);
    // The host's target is where the frame went.
    const auto pixels = host.read();
    // Byte (4 * 8 + 4) * 4 = 144 is the red channel of pixel (4, 4), well inside the drawn area.
    EXPECT_EQ(pixels[(4 * 8 + 4) * 4], 255);
}

TEST_F(device, after_execute_blend_off_and_ztest_none_leave_blending_and_the_depth_test_off) {
    fxr::resources r = solid_pass(8, 8);
    r.passes_[0].depth_attachment_ = color_attachment(attachment_format::depth24, -1, {1, 0, 0, 0});
    // Appended as shader 1, next to the plain red shader 0. It turns on blending, the depth test
    // and culling together, so one change of shader has to switch all three.
    fxr::shader blended = shader_of("blended", fullscreen_vs, solid_fs(0, 1, 0, 0.5f));
    blended.blend_ = fxr::blend_mode::alpha;
    blended.ztest_ = fxr::ztest::greater;
    blended.cull_ = true;
    r.shaders_.push_back(blended);
    auto gpu = make_device(8, 8, r);
    // GL state is read after execute, so it shows what the last draw left. Shader 1 comes first,
    // and shader 0 must undo it down to GL's default depth function and blend factors; otherwise
    // the settings would leak into whatever is drawn next.
    gpu->execute(8, 8, {begin(0), draw(1, 0), draw(0, 0)}, 1, false);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(gl_int(GL_DEPTH_FUNC), GL_LESS);
    EXPECT_EQ(gl_int(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(gl_int(GL_BLEND_DST_RGB), GL_ZERO);
    // The reverse order shows that the checks above were not passing merely because the state is
    // cleared at the end of execute: with shader 1 last, its settings are still there.
    gpu->execute(8, 8, {begin(0), draw(0, 0), draw(1, 0)}, 1, false);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(gl_int(GL_DEPTH_FUNC), GL_GREATER);
    EXPECT_EQ(gl_int(GL_BLEND_DST_ALPHA), GL_ONE);
}

// Packs four integers with x in the lowest 10 bits and w in the top 2. Masking keeps the two's
// complement bits of negative values, so -5 is stored as 1019 and a w of -1 as 3. Values that do
// not fit lose their upper bits.
std::uint32_t pack_2_10_10_10(int x, int y, int z, int w) {
    return (static_cast<std::uint32_t>(x) & 1023) | (static_cast<std::uint32_t>(y) & 1023) << 10 |
           (static_cast<std::uint32_t>(z) & 1023) << 20 | (static_cast<std::uint32_t>(w) & 3) << 30;
}

TEST_F(device, byte_and_packed_attributes_reach_the_shader_with_their_values) {
    // Each attribute that arrives with its expected value sets one bit of ok. A wrong result
    // therefore names the type at fault: 27, for instance, lacks bit 4, the normalised unsigned
    // one. The tolerance of 0.002 allows for rounding in the normalised conversions.
    const char* vs = R"(#version 300 es
layout(location = 0) in vec2 position;
layout(location = 1) in uvec4 a10;
layout(location = 2) in vec4 a12;
layout(location = 3) in vec4 a13;
layout(location = 4) in vec4 a14;
layout(location = 5) in vec4 a15;
flat out uint ok;
bool near(vec4 a, vec4 b) { return all(lessThan(abs(a - b), vec4(0.002))); }
void main() {
    ok = 0u;
    if (a10 == uvec4(1u, 2u, 3u, 250u)) ok |= 1u;
    if (near(a12, vec4(5.0, 513.0, 1023.0, 2.0))) ok |= 2u;
    if (near(a13, vec4(1.0, 0.0, 512.0 / 1023.0, 1.0))) ok |= 4u;
    if (near(a14, vec4(-5.0, 511.0, -512.0, -1.0))) ok |= 8u;
    if (near(a15, vec4(1.0, -1.0, 0.0, 1.0))) ok |= 16u;
    gl_Position = vec4(position, 0.0, 1.0);
})";
    // Writing ok / 255 into an 8-bit channel makes the stored red byte equal to the bit mask
    // itself.
    const char* fs = R"(#version 300 es
precision highp float;
flat in uint ok;
out vec4 color;
void main() { color = vec4(float(ok) / 255.0, 0.0, 0.0, 1.0); })";
    fxr::resources r;
    r.passes_ = {pass_of(4, 4)};
    r.shaders_ = {shader_of("attributes", vs, fs)};
    fxr::vertex_source source;
    // Three vertices with two 4-byte floats each, 24 bytes, which is exactly what
    // update_dynamic_vertices copies from positions below.
    source.dynamic_vb_size_ = 3 * 8;
    source.dynamic_attribs_ = {attrib_type::f32x2};
    // Locations follow the order of the lists, dynamic attributes first: the position takes
    // location 0 and these five take 1 to 5. Reordering them means changing the shader's layout
    // numbers too.
    source.static_attribs_ = {attrib_type::u8x4, attrib_type::u2_10_10_10, attrib_type::u2_10_10_10_norm,
                              attrib_type::i2_10_10_10, attrib_type::i2_10_10_10_norm};
    const std::uint8_t bytes10[4] = {1, 2, 3, 250};
    // The chosen values include the ends of the ranges. 513 and 1023 would turn negative if the
    // unsigned fields were read as signed, while normalising divides by 1023 or 511, so 512
    // becomes about 0.5005 and -511 becomes -1.
    const std::uint32_t packed[4] = {pack_2_10_10_10(5, 513, 1023, 2), pack_2_10_10_10(1023, 0, 512, 3),
                                     pack_2_10_10_10(-5, 511, -512, -1), pack_2_10_10_10(511, -511, 0, 1)};
    // Every vertex gets the same 20 bytes, 4 for the byte attribute and 16 for the packed ones, so
    // it does not matter which vertex supplies the flat output.
    for (int v = 0; v < 3; ++v) {
        source.static_data_.insert(source.static_data_.end(), bytes10, bytes10 + 4);
        const auto* p = reinterpret_cast<const std::uint8_t*>(packed);
        source.static_data_.insert(source.static_data_.end(), p, p + sizeof packed);
    }
    r.vertex_sources_ = {source};
    r.drawables_ = {{0, 0xFFFFFFFFu, 3, 0}};
    auto gpu = make_device(4, 4, r);
    const float positions[] = {-1, -1, 3, -1, -1, 3};
    gpu->update_dynamic_vertices(0, positions);
    bytes rgba(4 * 4 * 4);
    gpu->execute_and_read({begin(0), draw(0, 0)}, 1, rgba.data());
    EXPECT_EQ(rgba[0], 31) << "bits: 1 u8x4, 2 u2_10_10_10, 4 its norm, 8 i2_10_10_10, 16 its norm";
}

TEST_F(device, indices_beyond_the_lists_do_nothing_and_warn_once) {
    fxr::resources r = solid_pass(4, 4);
    // One texture, one sampler and one parameter exist, so the calls below fail on the index they
    // get wrong and not because a list is empty.
    r.textures_.resize(1);
    r.shaders_[0].sampler_textures_ = {{"unused", 0}};
    r.parameters_ = {{"p", fxr::parameter_type::vec4}};
    auto gpu = make_device(4, 4, r);
    vnt::test::log_recording log;
    const float value[16] = {};
    const bytes texels(64, 1);
    // The first call with a bad index is the one the single warning must name; the calls after it
    // stay silent.
    gpu->set_external_texture(5, 1);
    gpu->update_texture(5, attachment_format::rgba8, 2, 2, 1, 0, texels.data());
    gpu->load_ktx_texture(5, texels.data(), 64);
    gpu->update_dynamic_vertices(3, value);
    gpu->upload_mesh_buffers(3, value, 16, 3, value, 16, 2);
    gpu->set_index_range(9, 3, 0, 2);
    gpu->update_uniform_block(1, value);
    // Three calls, each with a different index out of range: the shader, then the sampler within
    // shader 0, then the texture.
    gpu->set_sampler_texture(4, 0, 0);
    gpu->set_sampler_texture(0, 1, 0);
    gpu->set_sampler_texture(0, 0, 7);
    host_framebuffer host(4, 4);
    host.clear(0, 0, 1, 1);
    // The valid pair begin(0) and draw(0, 0) is interleaved with commands that name entry 9. Such
    // a command must neither close the open pass nor keep the rest of the list from running, or
    // the host would stay blue.
    gpu->execute(4, 4, {blit(0), begin(9), draw(9, 0), draw(0, 9), begin(0), blit(9), draw(0, 0)}, 1, false);
    EXPECT_EQ(pixel_at(host.read(), 4, 1, 1), (bytes{255, 0, 0, 255})) << "the valid commands still ran";
    const auto warnings = log.entries("fx_gpu");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, vnt::severity_level::warning);
    EXPECT_THAT(vnt::test::log_recording::text(warnings[0]), testing::HasSubstr("set_external_texture"));
}

TEST_F(device, refuses_contexts_below_its_needs_by_name) {
    // Stands in for an old context: glad's version flag of 4.3 and the extensions cleared.
    const int v43 = GLAD_GL_VERSION_4_3, es3 = GLAD_GL_ARB_ES3_compatibility;
    // Both flags are cleared because OpenGL 4.3 contains the ES3 compatibility features: with
    // either one left set, the context could still count as sufficient.
    GLAD_GL_VERSION_4_3 = 0;
    GLAD_GL_ARB_ES3_compatibility = 0;
    std::string text;
    try {
        vnt::test::log_recording quiet;
        make_device(4, 4, fxr::resources{});
    } catch (const std::runtime_error& e) {
        // If nothing is thrown the text stays empty and the check at the end fails.
        text = e.what();
    }
    // The flags are global to the process, so they are restored before the check; later tests
    // would otherwise find their context refused.
    GLAD_GL_VERSION_4_3 = v43;
    GLAD_GL_ARB_ES3_compatibility = es3;
    EXPECT_THAT(text, testing::HasSubstr("the current context lacks GL_ARB_ES3_compatibility"));
}

TEST_F(device, a_refused_description_leaves_no_gl_object_behind) {
    const bytes texels(16, 9);
    fxr::texture_info bad_file;
    bad_file.data_ = vnt::convert_to_ktx(texels.data(), texels.size(), {3, 2, 2, 1, 1, 1, 1});
    // Cutting the last byte leaves a file whose header promises more texel data than follows.
    bad_file.data_.pop_back();
    fxr::resources base = solid_pass(8, 8);
    // From here the base description gains a texture, multisampling, a depth attachment and mesh
    // buffers, so that building it creates many kinds of GL object and a forgotten one of any of
    // them can be noticed.
    base.textures_.resize(1);
    base.passes_[0].color_attachments_[0].texture_ = 0;
    base.passes_[0].samples_ = 4;
    base.passes_[0].depth_attachment_ = color_attachment(attachment_format::depth16);
    base.vertex_sources_ = {fxr::vertex_source{}};
    base.index_sources_ = {fxr::index_source{}};
    // Copied only after base is complete. Each copy then gets its fault at the end of one list,
    // behind valid entries, so the build has already created objects by the time it is refused.
    fxr::resources late_pass = base, late_texture = base, late_shader = base;
    // Five colour attachments on one pass, which the build must turn down.
    late_pass.passes_.push_back(pass_of(8, 8, std::vector<fxr::attachment>(5, color_attachment())));
    late_texture.textures_.push_back(bad_file);
    late_shader.shaders_.push_back(shader_of("broken", fullscreen_vs, "#version 300 es\nnot glsl\n"));
    for (const fxr::resources* r : {&late_pass, &late_texture, &late_shader}) {
        GLuint texture = 0, framebuffer = 0, renderbuffer = 0, buffer = 0, vertex_array = 0;
        // One name of each kind is taken as a marker just before the build. The check relies on
        // the driver handing out rising names, so that anything the build created lies just above
        // its marker.
        glGenTextures(1, &texture);
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        glGenBuffers(1, &buffer);
        glGenVertexArrays(1, &vertex_array);
        const GLuint program = glCreateProgram();
        EXPECT_THROW(vnt::fxr::create_gpu(8, 8, *r), std::runtime_error);
        // Looks at the 63 names above each marker. Shaders and programs share one set of names in
        // GL, so a single marker serves both.
        for (GLuint n = 1; n < 64; ++n) {
            EXPECT_FALSE(glIsTexture(texture + n)) << texture + n;
            EXPECT_FALSE(glIsFramebuffer(framebuffer + n)) << framebuffer + n;
            EXPECT_FALSE(glIsRenderbuffer(renderbuffer + n)) << renderbuffer + n;
            EXPECT_FALSE(glIsBuffer(buffer + n)) << buffer + n;
            EXPECT_FALSE(glIsVertexArray(vertex_array + n)) << vertex_array + n;
            EXPECT_FALSE(glIsProgram(program + n) || glIsShader(program + n)) << program + n;
        }
        glDeleteTextures(1, &texture);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &renderbuffer);
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &vertex_array);
        glDeleteProgram(program);
    }
    // The same description without the late fault builds (so the faults above are what failed).
    EXPECT_NO_THROW(vnt::fxr::create_gpu(8, 8, base));
}

// The whole path: a multisampled pass drawing a KTX texture through an indexed quad, resolved and
// sampled by a frame-sized pass that adds a blended tint with a non-indexed triangle, presented
// with the crop and read back top-down.
TEST_F(device, draws_a_whole_frame_and_reads_it_back_top_down) {
    const bytes texels = {255, 0, 0,   255, 0,   255, 0,   255,  // bottom row: red, green
                          0,   0, 255, 255, 255, 255, 255, 255}; // top row: blue, white
    fxr::texture_info picture;
    picture.data_ = vnt::convert_to_ktx(texels.data(), texels.size(), {3, 2, 2, 1, 1, 1, 1});
    fxr::resources r;
    r.textures_ = {picture, {}, {}}; // the KTX picture, pass 0's texture, a texture never filled
    // Pass 0 has a fixed size and draws into texture 1. Pass 1 gives no size of its own and takes
    // it from the frame through the scale set below: 64 by 32 at scale 1.
    r.passes_ = {pass_of(64, 32, {color_attachment(attachment_format::rgba8, 1)}), pass_of(0, 0)};
    r.passes_[0].samples_ = 4;
    r.passes_[1].scale_ = 1.0f;
    const char* quad_vs = R"(#version 300 es
layout(location = 0) in vec2 position;
out vec2 uv;
void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); })";
    const char* sample_fs = R"(#version 300 es
precision highp float;
uniform sampler2D picture;
in vec2 uv;
out vec4 color;
void main() { color = texture(picture, uv); })";
    // Dividing by the pass size maps each fragment to the same place in pass 0's texture. The
    // unfilled texture is really sampled, but the factor 0 keeps its content out of the colour.
    const char* copy_fs = R"(#version 300 es
precision highp float;
uniform sampler2D empty;
uniform sampler2D source;
out vec4 color;
void main() { color = texture(source, gl_FragCoord.xy / vec2(64.0, 32.0)) + texture(empty, vec2(0.5)) * 0.0; })";
    fxr::shader draw_picture = shader_of("picture", quad_vs, sample_fs);
    // The shader declares no uniform called "missing", so the picture has to be read from unit 1;
    // numbering only the samplers that exist would break this.
    draw_picture.sampler_textures_ = {{"missing", 2}, {"picture", 0}}; // "missing" still takes unit 0
    fxr::shader copy = shader_of("copy", fullscreen_vs, copy_fs);
    copy.sampler_textures_ = {{"empty", 2}, {"source", 1}};
    // Adds a quarter of full blue, 0.25 * 255 rounded to 64, and an alpha of 0, so the alpha
    // written by the copy stays 255.
    fxr::shader tint = shader_of("tint", fullscreen_vs, solid_fs(0, 0, 0.25f, 0));
    tint.blend_ = fxr::blend_mode::add;
    r.shaders_ = {draw_picture, copy, tint};
    fxr::vertex_source quad;
    const float corners[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    quad.static_data_.resize(sizeof corners);
    std::memcpy(quad.static_data_.data(), corners, sizeof corners);
    quad.static_attribs_ = {attrib_type::f32x2};
    r.vertex_sources_ = {quad};
    const std::uint32_t quad_indices[] = {0, 1, 2, 0, 2, 3};
    fxr::index_source indices;
    indices.data_.resize(sizeof quad_indices);
    std::memcpy(indices.data_.data(), quad_indices, sizeof quad_indices);
    indices.uint32_indices_ = true;
    r.index_sources_ = {indices};
    r.drawables_ = {{0, 0, 6, 0}, fullscreen_drawable()};
    const std::vector<fxr::render_command> frame = {begin(0), draw(0, 0), begin(1), draw(1, 1), draw(2, 1)};

    // The frame is twice as wide as the host target. Presenting keeps its full height and the
    // middle 32 columns, 16 to 47, with the border between left and right colours at column 32 in
    // the centre.
    host_framebuffer host(32, 32);
    auto gpu = vnt::fxr::create_gpu(64, 32, r);
    gpu->execute(32, 32, frame, 1, false);
    const bytes shown = host.read();
    EXPECT_EQ(pixel_at(shown, 32, 0, 0), (bytes{255, 0, 64, 255})) << "bottom-left: red and the tint";
    EXPECT_EQ(pixel_at(shown, 32, 31, 0), (bytes{0, 255, 64, 255})) << "cropped to the middle half: green";
    // The picture is already full blue here, so the tint saturates at 255 instead of adding 64.
    EXPECT_EQ(pixel_at(shown, 32, 0, 31), (bytes{0, 0, 255, 255}));
    EXPECT_EQ(pixel_at(shown, 32, 31, 31), (bytes{255, 255, 255, 255}));

    bytes rgba(64 * 32 * 4);
    // read_pixels returns the whole 64 by 32 pass, not the cropped 32 by 32 image the host shows,
    // and turns it top row first.
    gpu->read_pixels(rgba.data());
    // Pairs of position and colour. (20, 20) is 11 rows above the bottom and left of column 32,
    // hence red with the tint; (40, 10) is in the upper right, hence white.
    const std::pair<std::pair<int, int>, bytes> expected[] = {
        {{0, 0}, {0, 0, 255, 255}},    {{63, 0}, {255, 255, 255, 255}}, {{0, 31}, {255, 0, 64, 255}},
        {{63, 31}, {0, 255, 64, 255}}, {{20, 20}, {255, 0, 64, 255}},   {{40, 10}, {255, 255, 255, 255}},
    };
    for (const auto& [at, color] : expected) {
        const bytes got = pixel_at(rgba, 64, static_cast<std::size_t>(at.first), static_cast<std::size_t>(at.second));
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[static_cast<std::size_t>(c)], color[static_cast<std::size_t>(c)], 2)
                << "top-down pixel " << at.first << "," << at.second << " channel " << c;
    }
    gpu.reset();
}

} // namespace

namespace {

// A sampler whose texture index names no texture reads no texture: neither the 2D texture nor the
// cube map that the draw before it left on the same units.
TEST_F(device, a_sampler_without_a_texture_reads_none_of_what_an_earlier_draw_bound) {
    const bytes red = {255, 0, 0, 255};
    fxr::texture_info picture;
    picture.data_ = vnt::convert_to_ktx(red.data(), red.size(), {3, 1, 1, 1, 1, 1, 1});
    std::array<vnt::cubemap_side, 6> sides;
    // Every side is a single texel with the value 200, so the result does not depend on the
    // direction sampled and cannot be confused with the picture's 255.
    for (auto& side : sides) side = {1, 1, 0, bytes{200}};
    fxr::texture_info cube;
    cube.data_ = vnt::convert_cubemap_to_ktx(sides);
    fxr::resources r;
    r.textures_ = {picture, cube};
    r.passes_ = {pass_of(0, 0)};
    r.passes_[0].scale_ = 1.0f;
    // Red shows what the 2D sampler reads, green what the cube-map sampler reads.
    const char* sample_fs = R"(#version 300 es
precision highp float;
uniform sampler2D picture;
uniform highp samplerCube environment;
out vec4 color;
void main() {
    color = vec4(texture(picture, vec2(0.5)).r, texture(environment, vec3(1.0, 0.0, 0.0)).r, 0.0, 1.0);
})";
    fxr::shader bound = shader_of("bound", fullscreen_vs, sample_fs);
    bound.sampler_textures_ = {{"picture", 0}, {"environment", 1}};
    fxr::shader unbound = shader_of("unbound", fullscreen_vs, sample_fs);
    // The same index that marks a drawable without index source marks a sampler without texture.
    // Both shaders use the same source and sampler order, so they compete for the same units.
    unbound.sampler_textures_ = {{"picture", 0xFFFFFFFFu}, {"environment", 0xFFFFFFFFu}};
    r.shaders_ = {bound, unbound};
    r.drawables_ = {fullscreen_drawable()};

    host_framebuffer host(4, 4);
    auto gpu = vnt::fxr::create_gpu(4, 4, r);
    gpu->execute(4, 4, {begin(0), draw(0, 0)}, 1, false);
    EXPECT_EQ(pixel_at(host.read(), 4, 1, 1), (bytes{255, 200, 0, 255})) << "both textures bound";
    // Only the unbound shader runs in this frame, so a colour other than black could come only
    // from bindings that outlived the previous frame. The last execute repeats the check within
    // one pass, where the unbound draw covers the bound one completely.
    gpu->execute(4, 4, {begin(0), draw(1, 0)}, 1, false);
    EXPECT_EQ(pixel_at(host.read(), 4, 1, 1), (bytes{0, 0, 0, 255})) << "the next frame";
    gpu->execute(4, 4, {begin(0), draw(0, 0), draw(1, 0)}, 1, false);
    EXPECT_EQ(pixel_at(host.read(), 4, 1, 1), (bytes{0, 0, 0, 255})) << "the same pass";
}

} // namespace

namespace {

// A picture drawn in the frame reaches the vertex and fragment stages of a pass after it, every
// frame the one of that frame: the left half shows the picture as the vertex stage read it, the
// right half as the fragment stage reads it, and a second draw of the pass (blended) adds blue.
TEST_F(device, a_picture_drawn_in_the_frame_reaches_both_stages_of_the_passes_after_it) {
    fxr::resources r;
    r.textures_.resize(1);
    r.passes_ = {pass_of(4, 4, {color_attachment(attachment_format::rgba8, 0)}), pass_of(0, 0)};
    r.passes_[1].scale_ = 1.0f;
    // The corners come from gl_VertexID alone: 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), a
    // triangle over the whole target. The level is given explicitly because a vertex stage has no
    // derivatives to choose one from.
    const char* read_vs = R"(#version 300 es
uniform sampler2D picture;
flat out vec4 read_at_vertex;
void main() {
    read_at_vertex = textureLod(picture, vec2(0.5), 0.0);
    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));
    gl_Position = vec4(p, 0.0, 1.0);
})";
    // The target is 16 pixels wide, so the split at 8 gives each stage's reading one half.
    const char* read_fs = R"(#version 300 es
precision highp float;
uniform sampler2D picture;
flat in vec4 read_at_vertex;
out vec4 color;
void main() { color = gl_FragCoord.x < 8.0 ? read_at_vertex : texture(picture, vec2(0.5)); })";
    fxr::shader read = shader_of("read", read_vs, read_fs);
    read.sampler_textures_ = {{"picture", 0}};
    fxr::shader tint = shader_of("tint", fullscreen_vs, solid_fs(0, 0, 0.25f, 0));
    tint.blend_ = fxr::blend_mode::add;
    r.shaders_ = {shader_of("red", fullscreen_vs, solid_fs(1, 0, 0, 1)),
                  shader_of("green", fullscreen_vs, solid_fs(0, 1, 0, 1)), read, tint};
    r.drawables_ = {fullscreen_drawable()};

    host_framebuffer host(16, 16);
    auto gpu = vnt::fxr::create_gpu(16, 16, r);
    // Red and green alternate over four frames, so a picture left over from the frame before would
    // show as the wrong colour in either half.
    for (int frame = 0; frame < 4; ++frame) {
        // The value doubles as the shader index: 0 is red and 1 is green in the list above,
        // followed by the reading shader at 2 and the tint at 3.
        const std::uint32_t colour = frame % 2 == 0 ? 0 : 1;
        gpu->execute(16, 16, {begin(0), draw(colour, 0), begin(1), draw(2, 0), draw(3, 0)}, 1, false);
        const bytes shown = host.read();
        const bytes expected = colour == 0 ? bytes{255, 0, 64, 255} : bytes{0, 255, 64, 255};
        EXPECT_EQ(pixel_at(shown, 16, 2, 8), expected) << "frame " << frame << ": the vertex stage's read";
        EXPECT_EQ(pixel_at(shown, 16, 13, 8), expected) << "frame " << frame << ": the fragment stage's read";
    }
}

} // namespace
