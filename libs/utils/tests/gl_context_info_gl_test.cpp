/*
 * Checks on a live GL context that the cached context facts agree with what GL itself reports,
 * that pending GL errors become log warnings, and that the traced delete calls print themselves
 * and still reach GL. GL holds an error flag until glGetError reads it, so the error tests raise
 * one on purpose, let the code under test consume it, and then look at the recorded log or the
 * captured stderr. An error left pending would show up in a later check.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vnt/test/log_recording.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/gl/context_info.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/intercepted_calls.hpp"
#include "vnt/utils/gl/loader.hpp"

namespace {

using vnt::gl::context_info;
using vnt::test::log_recording;

class gl_helpers_test : public vnt::test::gl_test {
protected:
    // The base set-up goes first because the GL entry points are loaded for the context that is
    // current.
    void SetUp() override {
        gl_test::SetUp();
        vnt::gl::load_functions();
    }
};

// The form of %p is up to the C library, so expected addresses are formatted at run time instead
// of being written out.
std::string address_text(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

TEST_F(gl_helpers_test, context_info_reads_the_current_context) {
    int major = 0, minor = 0;
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // Only the leading numbers are read: a string starting with 4.6 gives two conversions, while
    // one starting with letters stops the test here.
    ASSERT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2) << version;
    GLint max_texture_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);

    const context_info& info = context_info::instance();
    EXPECT_EQ(info.version().first, major);
    EXPECT_EQ(info.version().second, minor);
    EXPECT_EQ(info.caps().max_texture_size, max_texture_size);
    EXPECT_GT(info.caps().max_texture_size, 1024) << "still the value before the query";
    EXPECT_TRUE(info.caps().rgba16f_available);
    EXPECT_EQ(info.quirks().flags, 0u);
    EXPECT_EQ(&context_info::instance(), &info);
}

TEST_F(gl_helpers_test, check_error_turns_each_gl_error_into_one_warning) {
    // The instance is first used before the recording starts, so anything logged during its
    // construction is not counted below.
    context_info::instance();
    log_recording log;
    glEnable(0xFFFF); // not a capability
    context_info::check_error("render", 42);
    auto records = log.entries("OpenGL");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, vnt::severity_level::warning);
    EXPECT_EQ(log_recording::text(records[0]), "glGetError: INVALID_ENUM | render (42)");

    context_info::check_error("render", 43); // the error was cleared
    EXPECT_EQ(log.entries("OpenGL").size(), 1u);
}

TEST_F(gl_helpers_test, check_error_names_the_errors) {
    context_info::instance();
    struct row {
        void (*raise)();
        const char* text;
    };
    const row rows[] = {
        {[] { glLineWidth(-1.0f); }, "glGetError: INVALID_VALUE | step (1)"},
        {[] { glBindVertexArray(4242); }, "glGetError: INVALID_OPERATION | step (1)"},
        {[] {
             GLuint fbo = 0;
             glGenFramebuffers(1, &fbo);
             glBindFramebuffer(GL_FRAMEBUFFER, fbo); // no attachment: incomplete
             glClear(GL_COLOR_BUFFER_BIT);
             glBindFramebuffer(GL_FRAMEBUFFER, 0);
             glDeleteFramebuffers(1, &fbo);
         },
         "glGetError: INVALID_FRAMEBUFFER_OPERATION | step (1)"},
    };
    for (const row& r : rows) {
        // A new recording per row keeps the expected count at one; a shared one would also hold
        // the warnings of earlier rows.
        log_recording log;
        r.raise();
        context_info::check_error("step", 1);
        auto records = log.entries("OpenGL");
        ASSERT_EQ(records.size(), 1u) << r.text;
        EXPECT_EQ(log_recording::text(records[0]), r.text);
    }
}

TEST_F(gl_helpers_test, traced_delete_prints_the_call_and_deletes) {
    GLuint textures[2] = {};
    glGenTextures(2, textures);
    // glGenTextures only reserves names. A name becomes a texture at its first bind, so without
    // this loop glIsTexture would be false even before the delete.
    for (GLuint texture : textures) glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(glIsTexture(textures[0]));
    std::string printed;
    {
        vnt::test::capture_stderr err;
        vnt::intercepted_glDeleteTextures(2, textures);
        printed = err.text();
    }
    EXPECT_EQ(printed, "vnt_gl_call glDeleteTextures(2, " + address_text(textures) + ")\n");
    EXPECT_FALSE(glIsTexture(textures[0]));
    EXPECT_FALSE(glIsTexture(textures[1]));
}

TEST_F(gl_helpers_test, traced_deletes_report_the_gl_errors_they_leave) {
    struct row {
        void (*call)(int, const unsigned int*);
        const char* name;
    };
    const row rows[] = {
        {vnt::intercepted_glDeleteBuffers, "glDeleteBuffers"},
        {vnt::intercepted_glDeleteFramebuffers, "glDeleteFramebuffers"},
        {vnt::intercepted_glDeleteRenderbuffers, "glDeleteRenderbuffers"},
        {vnt::intercepted_glDeleteVertexArrays, "glDeleteVertexArrays"},
        {vnt::intercepted_glDeleteTextures, "glDeleteTextures"},
    };
    const unsigned int names[1] = {0};
    for (const row& r : rows) {
        std::string printed;
        {
            vnt::test::capture_stderr err;
            r.call(-1, names); // a negative count is GL_INVALID_VALUE
            printed = err.text();
        }
        const std::string name = r.name;
        // 1281 is GL_INVALID_VALUE (0x0501) in decimal, printed on a second line after the call
        // itself.
        EXPECT_EQ(printed, "vnt_gl_call " + name + "(-1, " + address_text(names) + ")\n" +
                               "vnt_gl_call gl error 1281 in " + name + "\n");
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << name << " left an error pending";
    }
}

} // namespace
