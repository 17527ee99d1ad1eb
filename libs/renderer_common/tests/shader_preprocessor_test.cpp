/*
 * Runs small shader sources through the preprocessor and compares the text it returns or the
 * message it throws. Sources are given as strings, while included files are written to temporary
 * folders and found through the resource manager. The tests cover the generated header lines, the
 * replacement of include lines by file contents framed with #line directives, and the limits on
 * includes: folder boundaries, cycles and nesting depth. Settings live in the fixture and are
 * changed between runs, so a test that makes several runs has to restore what the next one relies
 * on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vnt/renderer_common/internal/shader_preprocessor.hpp"
#include "vnt/test/exception_text.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

using vnt::preprocess_shader;
using vnt::shader_preprocess_settings;

namespace {

using vnt::test::exception_text;

// The size check comes first because the unsigned subtraction would wrap for a string shorter than
// the ending. Comparing only the end lets the tests ignore any text that precedes the message.
bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// An effect folder and an engine resource folder, both reached through the resource manager as the
// engine sets it up; the effect folder is handed to each run as a base URL.
class shader_preprocessor : public ::testing::Test {
protected:
    vnt::test::temp_dir effect;
    vnt::test::temp_dir engine;
    std::unique_ptr<vnt::resource_manager> manager = std::make_unique<vnt::resource_manager>();
    shader_preprocess_settings args;

    void SetUp() override {
        manager->add_url_scheme_handler("file");
        manager->add_base_url("file:///");
        manager->add_base_url("file://" + engine.path().string());
        // The effect folder goes only into the run's settings, not into the manager, which lets a
        // later test check that a run leaves no base URL behind.
        args.base_urls = {"file://" + effect.path().string()};
        args.file_name = "shaders/main.frag";
    }

    // Uses args as they stand at the call. The source is passed as a C string, so it ends at the
    // first null character.
    std::string run(const std::string& source) { return preprocess_shader(source.c_str(), args); }
};

TEST_F(shader_preprocessor, writes_version_extension_and_define_lines) {
    args.version = 1;
    args.extensions = {"GL_EXT_foo : enable"};
    args.defines = {"FOO 1"};
    EXPECT_EQ(run("void main(){}"),
              "#version 410 core\n\n#extension GL_EXT_foo : enable\n\n#define FOO 1\nvoid main(){}\n");

    const struct {
        uint32_t version;
        const char* first_line;
    } versions[] = {{0, "#version 300 es\n"}, {2, "#version 450\n"}, {3, ""}};
    // With extensions and defines gone, the version line is all that can precede the source;
    // version 3 writes none.
    args.extensions.clear();
    args.defines.clear();
    for (const auto& c : versions) {
        args.version = c.version;
        EXPECT_EQ(run("x"), std::string(c.first_line) + "x\n") << c.version;
    }
}

TEST_F(shader_preprocessor, frames_a_library_include_with_line_directives) {
    engine.write("vnt_shaders/lib.glsl", "L1\nL2");
    EXPECT_EQ(run("a\n#include <lib.glsl>\nb"), "a\n#line 0\nL1\nL2\n\n#line 3\nb\n");
    // A source ending in a newline gains one empty line.
    EXPECT_EQ(run("a\n"), "a\n\n");
}

TEST_F(shader_preprocessor, recognises_include_lines) {
    // Only y exists. An include wrongly recognised in a comment would therefore show up either as
    // the text Y or as an error for the missing x.
    engine.write("vnt_shaders/y", "Y");
    const struct {
        const char* line;
        const char* result;
    } cases[] = {
        {"// #include <x>", "// #include <x>\n"},
        {"x = 1; // #include <y>", "x = 1; // #include <y>\n"},
        {"#include <y> // note", "#line 0\nY\n\n#line 2\n"},
        {"#include \"lonely", "#include \"lonely\n"},
        {"\" #include <y>", "\" #include <y>\n"}, // a double quote before the directive keeps the angle form out
        {"#include y", "#include y\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.result) << c.line;
}

TEST_F(shader_preprocessor, passes_the_source_through_when_includes_are_off) {
    args.resolve_includes = false;
    const std::string source = "a\r\n#include <missing.glsl>\n\nb";
    // The text comes back byte for byte: the carriage return stays, no final newline is added, and
    // the missing file is not looked up.
    EXPECT_EQ(run(source), source);
}

TEST_F(shader_preprocessor, quoted_includes_resolve_next_to_the_including_file) {
    effect.write("shaders/dir/inc.glsl", "I\n#include \"nested.glsl\"");
    effect.write("shaders/dir/nested.glsl", "N");
    effect.write("common.glsl", "C");
    EXPECT_EQ(run("#include \"dir/inc.glsl\""), "#line 0\nI\n#line 0\nN\n\n#line 3\n\n#line 2\n");
    // Going up one level from shaders/ still ends inside the effect folder, so this is allowed.
    EXPECT_EQ(run("#include \"../common.glsl\""), "#line 0\nC\n\n#line 2\n");
    args.file_name = "file://shaders/main.frag";
    EXPECT_EQ(run("#include \"../common.glsl\""), "#line 0\nC\n\n#line 2\n");
}

TEST_F(shader_preprocessor, includes_inside_an_absolute_folder_stay_there) {
    effect.write("shaders/inc.glsl", "I");
    args.base_urls.clear();
    // With no base URLs, the absolute folder of the file itself is the boundary. common.glsl
    // exists one level above it, so the error below comes from the boundary and not from a missing
    // file.
    args.file_name = "file://" + (effect / "shaders/main.frag").string();
    EXPECT_EQ(run("#include \"inc.glsl\""), "#line 0\nI\n\n#line 2\n");
    effect.write("common.glsl", "C");
    EXPECT_TRUE(ends_with(exception_text([&] { run("#include \"../common.glsl\""); }),
                          "Shader include leaves its folder: ../common.glsl"));
}

TEST_F(shader_preprocessor, refuses_includes_that_leave_their_folder) {
    effect.write("x", "secret");
    // <../x> and <a/../../x> both lead from vnt_shaders to this existing file, so they have to be
    // refused for their path.
    engine.write("x", "secret");
    const char* lines[] = {
        "#include \"../../x\"", "#include \"/etc/passwd\"",      "#include \"file:///etc/passwd\"", "#include <../x>",
        "#include <a/../../x>", "#include <file:///etc/passwd>", "#include \"dir/../../../x\"",
    };
    for (const char* line : lines) {
        const std::string text = exception_text([&] { run(line); });
        EXPECT_NE(text.find("Shader include leaves its folder: "), std::string::npos) << line << ": " << text;
    }
}

TEST_F(shader_preprocessor, reports_include_cycles_with_their_chain) {
    effect.write("shaders/self.glsl", "#include \"self.glsl\"");
    effect.write("shaders/a.glsl", "#include \"b.glsl\"");
    effect.write("shaders/b.glsl", "#include \"a.glsl\"");
    // main.frag is never written to the folder, so this cycle has to be recognised by name, before
    // the file would be loaded.
    effect.write("shaders/top.glsl", "#include \"main.frag\"");
    EXPECT_TRUE(ends_with(exception_text([&] { run("#include \"self.glsl\""); }),
                          "Shader include cycle: shaders/main.frag -> shaders/self.glsl -> shaders/self.glsl"));
    EXPECT_TRUE(
        ends_with(exception_text([&] { run("#include \"a.glsl\""); }),
                  "Shader include cycle: shaders/main.frag -> shaders/a.glsl -> shaders/b.glsl -> shaders/a.glsl"));
    EXPECT_TRUE(ends_with(exception_text([&] { run("#include \"top.glsl\""); }),
                          "Shader include cycle: shaders/main.frag -> shaders/top.glsl -> shaders/main.frag"));

    // The same file reached along two branches is no cycle.
    effect.write("shaders/left.glsl", "#include \"leaf.glsl\"");
    effect.write("shaders/right.glsl", "#include \"leaf.glsl\"");
    effect.write("shaders/leaf.glsl", "F");
    // leaf.glsl must appear twice in the output: a repeated include is expanded again, and only a
    // file still open in the current chain counts as a cycle.
    const std::string out = run("#include \"left.glsl\"\n#include \"right.glsl\"");
    const auto first = out.find("F\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("F\n", first + 1), std::string::npos);
}

TEST_F(shader_preprocessor, stops_nesting_deeper_than_32) {
    // Each file includes the next, up to n40. Starting at n0, the files n0 to n31 fill the 32
    // levels and n32 is refused; starting at n9, n40 is exactly the 32nd.
    for (int i = 0; i < 40; ++i)
        effect.write("shaders/n" + std::to_string(i) + ".glsl", "#include \"n" + std::to_string(i + 1) + ".glsl\"");
    effect.write("shaders/n40.glsl", "end");
    EXPECT_TRUE(ends_with(exception_text([&] { run("#include \"n0.glsl\""); }),
                          "Shader includes nested deeper than 32: n32.glsl"));
    // 32 levels are fine.
    EXPECT_NE(run("#include \"n9.glsl\"").find("end"), std::string::npos);
}

TEST_F(shader_preprocessor, leaves_the_resource_managers_base_urls_as_they_were) {
    effect.write("shaders/inc.glsl", "I");
    run("#include \"inc.glsl\"");
    EXPECT_FALSE(manager->has_base_url(args.base_urls[0]));
    EXPECT_FALSE(manager->has_base_url("file://shaders"));
    // The clean-up must also happen when a run ends in an exception, so the base URL is checked
    // again after this failure.
    EXPECT_NE(exception_text([&] { run("#include \"missing.glsl\""); }).find("Resource not found"), std::string::npos);
    EXPECT_FALSE(manager->has_base_url(args.base_urls[0]));
    EXPECT_TRUE(manager->has_base_url("file:///"));
}

TEST_F(shader_preprocessor, refuses_unsupported_settings) {
    args.unimplemented = true;
    EXPECT_TRUE(ends_with(exception_text([&] { run("x"); }), ". Unimplemented"));
    // Each setting is put back before the next is tried, so that each message comes from the one
    // under test.
    args.unimplemented = false;
    args.shader_syntax = static_cast<vnt::shader_syntax_type>(1);
    EXPECT_TRUE(ends_with(exception_text([&] { run("x"); }), "args.shader_syntax == shader_syntax_type::glsl"));
    args.shader_syntax = vnt::shader_syntax_type::glsl;
    // A scheme in the middle of the name leaves no usable folder for resolving a quoted include.
    args.file_name = "shaders/file://main.frag";
    EXPECT_TRUE(ends_with(exception_text([&] { run("#include \"a.glsl\""); }),
                          "Invalid file name was passed shaders/file://main.frag"));
    // Without a quoted include the odd name is never looked at.
    EXPECT_EQ(run("x"), "x\n");
}

} // namespace
