// Handles, shader programs and the uniform buffer of the OpenGL device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <fxr/fxr_gl/glraii.hpp>
#include <fxr/fxr_gl/program.hpp>
#include <fxr/fxr_gl/ubo.hpp>

#include "fxr_gl_support.hpp"

namespace {

using namespace fxr_test;
using testing::HasSubstr;
using testing::StartsWith;

class gl_objects : public fxr_gl_test {};

// Returns a texture name that the caller must delete or give to a handle. glIsTexture is false for
// a name that was generated but never bound, so without the bind the checks for deleted textures
// would pass even if nothing had been deleted.
GLuint new_texture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name); // a name becomes a texture when first bound
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

TEST_F(gl_objects, handles_delete_what_they_hold_and_moved_from_handles_delete_nothing) {
    vnt::fxr::gl_texture_handle full(new_texture());
    vnt::fxr::gl_texture_handle other(new_texture());
    const GLuint first = full.get(), second = other.get();
    // full held first and now holds second: the move has to delete first, take over second and
    // leave other at 0, or the same name would be deleted twice.
    full = std::move(other);
    EXPECT_FALSE(glIsTexture(first)) << "moving into a full handle deletes its object";
    EXPECT_EQ(full.get(), second);
    EXPECT_EQ(other.get(), 0u);
    {
        // Move construction empties full, so the end of this scope is the one place where second
        // gets deleted.
        vnt::fxr::gl_texture_handle moved(std::move(full));
        EXPECT_EQ(full.get(), 0u);
        EXPECT_TRUE(glIsTexture(second));
    }
    EXPECT_FALSE(glIsTexture(second)) << "the handle moved into owned it";

    vnt::fxr::gl_program_handle program(glCreateProgram());
    const GLuint p = program.get();
    {
        vnt::fxr::gl_program_handle empty;
        // An empty handle moved into a full one must still delete the old object. The program is
        // not current, so glIsProgram turns false at once.
        program = std::move(empty);
    }
    EXPECT_FALSE(glIsProgram(p));

    vnt::fxr::gl_texture_handle reset(new_texture());
    const GLuint old = reset.get();
    const GLuint fresh = new_texture();
    // reset deletes the old texture and takes ownership of the new one, which has to survive the
    // call.
    reset.reset(fresh);
    EXPECT_FALSE(glIsTexture(old));
    EXPECT_TRUE(glIsTexture(fresh));
}

TEST_F(gl_objects, a_stage_that_fails_to_compile_throws_name_and_log_and_leaves_nothing) {
    // Shaders and programs share one name space in GL. Where names are handed out in rising order,
    // whatever link_program creates lies between this name and the one taken after the failure,
    // and the loop below looks for survivors there.
    const GLuint before = glCreateProgram();
    vnt::fxr::gl_program_handle program;
    std::string text;
    try {
        vnt::fxr::link_program(program, fullscreen_vs, "#version 300 es\nvoid main() { this is not glsl }\n", "broken");
    } catch (const std::runtime_error& e) {
        text = e.what();
    }
    // text stays empty if nothing is thrown, so this also fails when the broken stage is accepted.
    EXPECT_THAT(text, StartsWith("broken: "));
    EXPECT_GT(text.size(), std::string("broken: ").size()) << "the driver's log follows";
    EXPECT_EQ(program.get(), 0u);
    const GLuint after = glCreateProgram();
    for (GLuint name = before + 1; name < after; ++name) {
        EXPECT_FALSE(glIsProgram(name)) << name;
        EXPECT_FALSE(glIsShader(name)) << name;
    }
    glDeleteProgram(before);
    glDeleteProgram(after);
}

TEST_F(gl_objects, pipelines_with_the_same_sources_share_one_program) {
    fxr::resources r;
    r.shaders_ = {shader_of("first", fullscreen_vs, solid_fs(1, 0, 0, 1)),
                  shader_of("second", fullscreen_vs, solid_fs(1, 0, 0, 1)),
                  shader_of("third", fullscreen_vs, solid_fs(0, 1, 0, 1))};
    auto gpu = make_device(4, 4, r);
    const auto& pipelines = gpu->device().pipelines();
    // Three shader records but two distinct source pairs: first and second differ in name alone,
    // so the name takes no part in the sharing.
    EXPECT_EQ(gpu->device().program_cache().size(), 2u);
    EXPECT_EQ(pipelines[0].program(), pipelines[1].program());
    EXPECT_NE(pipelines[0].program(), pipelines[2].program());
    EXPECT_TRUE(glIsProgram(pipelines[0].program()));
}

TEST_F(gl_objects, a_link_error_carries_the_first_name_of_its_sources) {
    // Both stages compile on their own. The fragment stage reads an input that fullscreen_vs does
    // not write, so the error first appears at link time.
    const std::string fragment = "#version 300 es\nprecision highp float;\nin vec4 missing;\nout vec4 c;\n"
                                 "void main() { c = missing; }\n";
    fxr::resources r;
    // The two records have the same sources and fail in the same way; the message has to name the
    // earlier one.
    r.shaders_ = {shader_of("first", fullscreen_vs, fragment), shader_of("second", fullscreen_vs, fragment)};
    std::string text;
    try {
        make_device(4, 4, r);
    } catch (const std::runtime_error& e) {
        text = e.what();
    }
    EXPECT_THAT(text, StartsWith("first: "));
}

// A pipeline with a fallback whose program does not build (a compile error, a link error) takes a
// copy of its fallback's and is reported; one without a fallback still fails the device.
TEST_F(gl_objects, a_pipeline_with_a_fallback_that_does_not_build_takes_its_fallbacks) {
    // Assigning an int to a vec4 is refused by the compiler, while the second text compiles and
    // fails at linking, so both ways to fail are covered.
    const std::string compile_error = "#version 300 es\nprecision highp float;\nout vec4 c;\nvoid main() { c = 1; }\n";
    const std::string link_error = "#version 300 es\nprecision highp float;\nin vec4 missing;\nout vec4 c;\n"
                                   "void main() { c = missing; }\n";
    for (const auto& broken : {compile_error, link_error}) {
        fxr::resources r;
        r.shaders_ = {shader_of("plain", fullscreen_vs, solid_fs(1, 0, 0, 1)),
                      shader_of("variant", fullscreen_vs, broken),
                      shader_of("good", fullscreen_vs, solid_fs(0, 1, 0, 1))};
        // Fallbacks are indices into shaders_. Record 2 has one too, but it builds, so it must
        // keep its own program and stay out of the fallen_back list.
        r.shaders_[1].fallback_ = 0;
        r.shaders_[2].fallback_ = 0;
        auto gpu = make_device(4, 4, r);
        const auto& pipelines = gpu->device().pipelines();
        ASSERT_EQ(pipelines.size(), 3u);
        EXPECT_EQ(pipelines[1].program(), pipelines[0].program());
        EXPECT_NE(pipelines[2].program(), pipelines[0].program());
        const auto failed = gpu->fallen_back();
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].shader, 1u);
        EXPECT_THAT(failed[0].error, StartsWith("variant: "));
        // The same broken sources without a fallback make the construction itself throw.
        r.shaders_[1].fallback_ = -1;
        EXPECT_THROW(make_device(4, 4, r), std::runtime_error);
    }
}

TEST_F(gl_objects, uniform_block_layout_follows_the_types_and_the_offset_alignment) {
    const auto alignment = static_cast<std::uint32_t>(gl_int(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT));
    // Rounds up to a multiple of the offset alignment and to at least one full step. With an
    // alignment of 256, 144 bytes become 256, and so do the 0 bytes of an empty block.
    auto round_up = [&](std::uint32_t n) {
        return std::max<std::uint32_t>((n + alignment - 1) / alignment, 1) * alignment;
    };
    using entry = std::pair<std::uint32_t, std::uint32_t>;
    struct layout_case {
        std::vector<fxr::parameter_type> types;
        std::vector<entry> info;
        std::uint32_t used;
    };
    // A value that the block layout gives size 0: it gets an entry but takes up no space.
    const auto unknown = static_cast<fxr::parameter_type>(7);
    // Each entry is offset and size. In the last case mat4x4 fills 0 to 64, the unknown type sits
    // at 64 with size 0, mat2x4 therefore also starts at 64, and mat3x4 runs from 96 to 144, the
    // number of bytes used.
    const layout_case cases[] = {
        {{fxr::parameter_type::vec4}, {{0, 16}}, 16},
        {{}, {}, 0},
        {{fxr::parameter_type::mat4x4, unknown, fxr::parameter_type::mat2x4, fxr::parameter_type::mat3x4},
         {{0, 64}, {64, 0}, {64, 32}, {96, 48}},
         144},
    };
    for (const auto& c : cases) {
        std::vector<fxr::parameter_info> parameters;
        for (auto t : c.types) parameters.push_back({"p", t});
        vnt::fxr::gl_uniform_buffer ubo(parameters);
        std::vector<entry> info;
        for (const auto& e : ubo.info()) info.emplace_back(e.offset_, e.size_);
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(ubo.data().size(), round_up(c.used));
        // The GL buffer must be as large as the CPU copy, so its size is asked from GL as well.
        glBindBuffer(GL_UNIFORM_BUFFER, ubo.buffer());
        GLint size = 0;
        glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
        EXPECT_EQ(static_cast<std::uint32_t>(size), round_up(c.used));
    }
    vnt::fxr::gl_uniform_buffer ubo({{"a", unknown}, {"b", fxr::parameter_type::vec4}});
    const float value[4] = {1, 2, 3, 4};
    EXPECT_TRUE(ubo.update(0, value));
    EXPECT_EQ(ubo.data()[0], 0) << "a parameter of size 0 copies nothing";
    // There are two parameters, so index 2 is the first one out of range; update reports that by
    // returning false.
    EXPECT_FALSE(ubo.update(2, value));
}

TEST_F(gl_objects, values_written_between_two_executes_are_what_the_shader_sees) {
    // tint comes second on purpose: parameter 1 has to land at byte 16 of the std140 block, so a
    // value written to the start of the block would show up in unused instead.
    const std::string fragment = "#version 300 es\nprecision highp float;\nlayout(std140) uniform fxr_block {\n"
                                 "  vec4 unused;\n  vec4 tint;\n};\nout vec4 color;\nvoid main() { color = tint; }\n";
    fxr::resources r;
    r.passes_ = {pass_of(4, 4)};
    r.shaders_ = {shader_of("tint", fullscreen_vs, fragment)};
    r.drawables_ = {fullscreen_drawable()};
    r.parameters_ = {{"unused", fxr::parameter_type::vec4}, {"tint", fxr::parameter_type::vec4}};
    auto gpu = make_device(4, 4, r);
    const std::vector<fxr::render_command> frame = {begin(0), draw(0, 0)};
    std::vector<std::uint8_t> rgba(4 * 4 * 4);
    // The same device runs both rounds, so the second colour appears only if the changed block
    // reaches GL again after the first execute.
    for (const auto& tint : {std::array<float, 4>{1, 0, 0, 1}, std::array<float, 4>{0, 0.5f, 1, 1}}) {
        gpu->update_uniform_block(1, tint.data());
        gpu->execute_and_read(frame, 1, rgba.data());
        // The first pixel is enough because the triangle has one colour. The tolerance of 1 is for
        // 0.5, which becomes 127.5 and may round either way.
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(rgba[static_cast<std::size_t>(c)], tint[static_cast<std::size_t>(c)] * 255, 1);
    }
}

} // namespace
