// The camera fusion's shader rewriting: which sources qualify (a table of the shapes it accepts and
// refuses), the text it writes, and hostile sources (long runs of white space, many candidates)
// that a backtracking matcher would overflow the stack on or take quadratic time over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/camera_fusion_source.hpp"

namespace {

using namespace vnt::camera_fusion;

const std::string block = "vec4 vnt_fused_camera(vec2 p) { return vec4(p, 0.0, 1.0); }\n";

TEST(camera_fusion_source, writes_the_fused_and_mapped_fragment) {
    const std::string source = "in vec2 uv;\nuniform lowp sampler2D cam;\nout vec4 c;\n"
                               "void main() { c = texture( cam ,uv ); }\n";
    EXPECT_EQ(fused_fragment(source, "cam", block),
              "in vec2 uv;\nuniform lowp sampler2D cam;\n#define VNT_FUSED_CAMERA_SIZE textureSize(cam, 0)\n" + block +
                  "\nout vec4 c;\nvoid main() { c = vnt_fused_camera(uv ); }\n");
    std::string input;
    EXPECT_EQ(mapped_fragment(source, "cam", block, input),
              "in vec2 uv;\nuniform lowp sampler2D cam;\n#define VNT_FUSED_CAMERA_SIZE textureSize(cam, 0)\n"
              "#define VNT_FUSED_VERTEX_MAPPED\n" +
                  block + "\nout vec4 c;\nvoid main() { c = vnt_fused_camera_mapped(); }\n");
    EXPECT_EQ(input, "uv");
}

TEST(camera_fusion_source, qualifying_fragments) {
    struct row {
        const char* source;
        bool fused;
        bool mapped;
    };
    const std::vector<row> rows = {
        {"uniform sampler2D cam; in vec2 uv; void main() { o = texture(cam, uv); }", true, true},
        {"uniform\tmediump\nsampler2D  cam ; void main() { o = texture\n(\ncam\n,\nuv * 2.0); }", true, false},
        // Declared twice, read twice, named once more, or declared with no space where one is needed.
        {"uniform sampler2D cam; uniform sampler2D cam; void main() { o = texture(cam, uv); }", false, false},
        {"uniform sampler2D cam; void main() { o = texture(cam, uv) + texture(cam, uv); }", false, false},
        {"uniform sampler2D cam; void main() { o = texture(cam, uv); p = cam; }", false, false},
        {"uniformsampler2D cam; void main() { o = texture(cam, uv); }", false, false},
        {"uniform lowpsampler2D cam; void main() { o = texture(cam, uv); }", false, false},
        // "xtexture(" is not a read; the camera named in "camera" is another word.
        {"uniform sampler2D cam; void main() { o = xtexture(cam, uv); }", false, false},
        {"uniform sampler2D cam; uniform sampler2D camera; void main() { o = texture(cam, uv) + camera; }", true,
         false},
        // The input: declared once as a plain "in vec2", named nowhere else, not ours.
        {"in vec2 uv; uniform sampler2D cam; void main() { o = texture(cam, uv); }", true, true},
        {"in vec2 uv; in vec2 uv; uniform sampler2D cam; void main() { o = texture(cam, uv); }", true, false},
        {"flat in vec2 uv; uniform sampler2D cam; void main() { o = texture(cam, uv); }", true, false},
        {"in vec2 uv; uniform sampler2D cam; void main() { o = texture(cam, uv) + uv.x; }", true, false},
        {"in vec2 vnt_uv; uniform sampler2D cam; void main() { o = texture(cam, vnt_uv); }", true, false},
    };
    for (const row& r : rows) {
        std::string input;
        EXPECT_EQ(!fused_fragment(r.source, "cam", block).empty(), r.fused) << r.source;
        EXPECT_EQ(!mapped_fragment(r.source, "cam", block, input).empty(), r.mapped) << r.source;
    }
}

TEST(camera_fusion_source, mapped_vertex_renames_the_one_main) {
    const std::string vertex = "out vec2 uv;\nvoid main ( void ) { uv = p; }\n";
    const std::string mapped = mapped_vertex(vertex, "uv");
    EXPECT_EQ(mapped.substr(0, mapped.find('}') + 1), "out vec2 uv;\nvoid vnt_fused_material_main() { uv = p; }");
    EXPECT_NE(mapped.find("vnt_fused_plane_uv = turn * vec2((uv.x - 0.5)"), std::string::npos);
    for (const char* refused : {"out vec2 uv; void main() {} void main(void) {}", "out vec2 uv; int main() {}",
                                "out vec2 uv; void main() { vnt_fused_plane_uv; }", "void main() { uv = p; }"})
        EXPECT_EQ(mapped_vertex(refused, "uv"), "") << refused;
}

TEST(camera_fusion_source, words_and_identifiers) {
    EXPECT_EQ(count_words("cam+cam_x*cam1;(cam)", "cam"), 2u);
    EXPECT_TRUE(is_identifier("_a1"));
    EXPECT_FALSE(is_identifier("1a"));
    EXPECT_FALSE(is_identifier(""));
    EXPECT_FALSE(is_identifier("a-b"));
}

// Runs of white space and separators where a recursive matcher recursed once a character (a run of
// 40,000 spaces overflowed the stack), and many near-candidates: each is one pass.
TEST(camera_fusion_source, hostile_sources_are_scanned_in_one_pass) {
    const std::string read = "void main() { o = texture(cam, uv); }\n";
    const std::vector<std::string> hostile = {
        "in vec2 uv; uniform sampler2D cam;" + std::string(100'000, ' ') + read,
        "in vec2 uv; uniform sampler2D cam;" + std::string(200'000, '\n') + read,
        "in vec2 uv; uniform" + std::string(100'000, '\t') + "sampler2D cam;" + read,
        "in vec2 uv; uniform sampler2D cam; void main() { o = texture(" + std::string(100'000, ' ') + "cam, uv); }",
        std::string(100'000, ';') + "in vec2 uv; uniform sampler2D cam;" + read,
    };
    for (const std::string& source : hostile) {
        std::string input;
        EXPECT_FALSE(fused_fragment(source, "cam", block).empty());
        EXPECT_FALSE(mapped_fragment(source, "cam", block, input).empty());
        EXPECT_EQ(mapped_vertex(source, "uv"), "");
    }
    std::string candidates;
    for (int i = 0; i < 20'000; ++i) candidates += "uniform texture(void main in vec2\n";
    EXPECT_EQ(fused_fragment(candidates, "cam", block), "");
    EXPECT_EQ(mapped_vertex(candidates, "uv"), "");
}

} // namespace
