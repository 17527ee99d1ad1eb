// The camera fusion's shader rewriting: which sources qualify (a table of the shapes it accepts and
// refuses), the text it writes, and hostile sources (long runs of white space, many candidates)
// that a backtracking matcher would overflow the stack on or take quadratic time over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/camera_fusion_source.hpp"

namespace {

using namespace vnt::camera_fusion;

// The text the fragment rewriting inserts after the sampler's declaration. The tests look for it
// unchanged in the output, and the regular expressions use it inside a replacement format, so it
// must not contain a dollar sign.
const std::string block = "vec4 vnt_fused_camera(vec2 p) { return vec4(p, 0.0, 1.0); }\n";

// The fused form replaces the read only up to the comma after the sampler, so the coordinate and
// the space before its closing bracket survive as "uv )". The mapped form replaces the whole call,
// since the coordinate then comes from the vertex stage, and hands back its name in `input`.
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

// Fused only needs one declaration and one read of the sampler, so its coordinate may be any
// expression. Mapped also needs that coordinate to be a plain input that can move to the vertex
// stage, which is why "uv * 2.0" is fused but not mapped. No row is mapped without being fused.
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
        // Refusal is reported as an empty string, so the table only checks which sources qualify;
        // the exact text is compared in the other tests.
        EXPECT_EQ(!fused_fragment(r.source, "cam", block).empty(), r.fused) << r.source;
        EXPECT_EQ(!mapped_fragment(r.source, "cam", block, input).empty(), r.mapped) << r.source;
    }
}

TEST(camera_fusion_source, mapped_vertex_renames_the_one_main) {
    const std::string vertex = "out vec2 uv;\nvoid main ( void ) { uv = p; }\n";
    const std::string mapped = mapped_vertex(vertex, "uv");
    // The text up to the first closing brace is the source's own part with its main renamed. The
    // spaces and the "void" in "main ( void )" are replaced by "()", while the body is left as it
    // was.
    EXPECT_EQ(mapped.substr(0, mapped.find('}') + 1), "out vec2 uv;\nvoid vnt_fused_material_main() { uv = p; }");
    EXPECT_NE(mapped.find("vnt_fused_plane_uv = turn * vec2((uv.x - 0.5)"), std::string::npos);
    // The refusals are, in order: two entry points, a main that does not return void, a name that
    // the added code needs for itself, and no declaration of uv as an output.
    for (const char* refused : {"out vec2 uv; void main() {} void main(void) {}", "out vec2 uv; int main() {}",
                                "out vec2 uv; void main() { vnt_fused_plane_uv; }", "void main() { uv = p; }"})
        EXPECT_EQ(mapped_vertex(refused, "uv"), "") << refused;
}

TEST(camera_fusion_source, words_and_identifiers) {
    // Only the first and the bracketed "cam" count. Underscores and digits belong to a word, so
    // cam_x and cam1 are other words.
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
        // These sources do have one main, but they declare uv as an input, so the vertex form is
        // refused for want of an "out vec2 uv".
        EXPECT_EQ(mapped_vertex(source, "uv"), "");
    }
    std::string candidates;
    // Each line starts several of the shapes and completes none, so a matcher that searched ahead
    // from every start would do work that grows with the square of the 20,000 lines.
    for (int i = 0; i < 20'000; ++i) candidates += "uniform texture(void main in vec2\n";
    EXPECT_EQ(fused_fragment(candidates, "cam", block), "");
    EXPECT_EQ(mapped_vertex(candidates, "uv"), "");
}

// The shapes as regular expressions, the rewriting's first form: the scanner writes what they write,
// byte for byte. Small texts only (the library's matcher recurses once a character).
namespace reference {

// Counts matches that do not overlap: the search for the next one starts where the last one ended.
std::size_t count(const std::string& text, const std::regex& r) {
    return std::size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), r), std::sregex_iterator()));
}
std::size_t words(const std::string& text, const std::string& word) {
    // The word goes into the pattern as it is, here and in the helpers below, so it must be a
    // plain identifier without characters that mean something in an expression.
    return count(text, std::regex("\\b" + word + "\\b"));
}
std::regex declaration(const std::string& sampler) {
    // The space after a precision word belongs to the optional group, so "lowpsampler2D" does not
    // match. There is no word boundary before "uniform", so "xuniform sampler2D cam;" does match,
    // and the scanner has to agree.
    return std::regex("uniform\\s+(?:(?:lowp|mediump|highp)\\s+)?sampler2D\\s+" + sampler + "\\s*;");
}
std::regex plain_vec2(const std::string& storage, const std::string& name) {
    // The declaration must follow the start of the text, a semicolon, a closing brace or a
    // newline, which refuses "flat in vec2 uv;". That separator is part of the match, so "in vec2
    // uv;in vec2 uv;" counts once; `mapped` still refuses such a source, because uv then occurs
    // more than twice.
    return std::regex("(^|[;}\\n])\\s*" + storage + "\\s+(?:(?:lowp|mediump|highp)\\s+)?vec2\\s+" + name + "\\s*;");
}
std::string with_block(const std::string& source, const std::string& sampler, const std::string& block) {
    // "$&" puts the matched declaration back, so the define and the block land directly after it,
    // where the sampler is already declared.
    return std::regex_replace(source, declaration(sampler),
                              "$&\n#define VNT_FUSED_CAMERA_SIZE textureSize(" + sampler + ", 0)\n" + block);
}
std::string fused(const std::string& source, const std::string& sampler, const std::string& block) {
    const std::regex read("\\btexture\\s*\\(\\s*" + sampler + "\\s*,");
    // Exactly two occurrences of the name means the declaration and the read and nothing else.
    // Another use would still need the sampler after its read had been replaced.
    if (count(source, declaration(sampler)) != 1 || count(source, read) != 1 || words(source, sampler) != 2) return {};
    // The read is replaced before the block goes in, so the replacement cannot touch the text of
    // the block.
    return with_block(std::regex_replace(source, read, "vnt_fused_camera("), sampler, block);
}
std::string mapped(const std::string& source, const std::string& sampler, const std::string& block,
                   std::string& input) {
    if (fused(source, sampler, block).empty()) return {};
    // The closing bracket must follow the identifier directly, apart from white space, so an
    // expression such as "uv * 2.0" finds no match and the source is refused.
    const std::regex read("\\btexture\\s*\\(\\s*" + sampler + "\\s*,\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\)");
    std::smatch match;
    if (!std::regex_search(source, match, read)) return {};
    // The name is stored before the remaining checks, so `input` can be filled although the result
    // is empty. Whether the source qualified must be read from the returned text.
    input = match[1];
    // rfind with position 0 tests only the start of the name, which keeps the rewriting's own
    // "vnt_" names out. Two occurrences again mean the declaration and the read.
    if (input.rfind("vnt_", 0) == 0 || count(source, plain_vec2("in", input)) != 1 || words(source, input) != 2)
        return {};
    // The define is placed ahead of the block so that it is already set when the block is
    // compiled.
    return with_block(std::regex_replace(source, read, "vnt_fused_camera_mapped()"), sampler,
                      "#define VNT_FUSED_VERTEX_MAPPED\n" + block);
}
std::string vertex(const std::string& source, const std::string& input) {
    const std::regex entry("\\bvoid\\s+main\\s*\\(\\s*(?:void\\s*)?\\)");
    if (count(source, plain_vec2("out", input)) != 1 || count(source, entry) != 1 ||
        words(source, "vnt_fused_material_main") != 0 || words(source, "vnt_fused_plane_uv") != 0)
        return {};
    // The new main calls the renamed one first, because it reads the output which that one writes.
    // The coordinate is scaled in x and turned about the centre: (0.5, 0.5) stays where it is for
    // any orientation and scale, and with no turn and a scale of 0.5 an x of 1 becomes 0.5 * 0.5 +
    // 0.5 = 0.75.
    return std::regex_replace(source, entry, "void vnt_fused_material_main()") +
           "\nout vec2 vnt_fused_plane_uv;\n"
           "void main()\n"
           "{\n"
           "    vnt_fused_material_main();\n"
           "    mat2 turn = mat2(vnt_camera_orientation.xy, vnt_camera_orientation.zw);\n"
           "    vnt_fused_plane_uv = turn * vec2((" +
           input + ".x - 0.5) * vnt_camera_scale_i420.x, " + input + ".y - 0.5) + 0.5;\n" + "}\n";
}

} // namespace reference

// Every output of the scanner against the regular expressions' on one source; how many of the
// three variants the source gives (so a test can tell that its sources reach the rewriting).
int expect_as_the_reference(const std::string& source, const std::string& sampler, const std::string& vertex_input) {
    std::string input, expected_input;
    const std::string fused = reference::fused(source, sampler, block);
    const std::string mapped = reference::mapped(source, sampler, block, expected_input);
    const std::string vertex = reference::vertex(source, vertex_input);
    EXPECT_EQ(fused_fragment(source, sampler, block), fused) << source;
    EXPECT_EQ(mapped_fragment(source, sampler, block, input), mapped) << source;
    // The reference fills in the name even for some sources it then refuses, and the scanner must
    // report the same one there. Where the reference got no name, the scanner's value is not
    // compared.
    if (!expected_input.empty()) {
        EXPECT_EQ(input, expected_input) << source;
    }
    EXPECT_EQ(mapped_vertex(source, vertex_input), vertex) << source;
    EXPECT_EQ(count_words(source, sampler), reference::words(source, sampler)) << source;
    return int(!fused.empty()) + int(!mapped.empty()) + int(!vertex.empty());
}

// Qualifying sources changed a few tokens at a time (fixed seed): most stay near the shapes, where
// a scanner and the expressions could part.
TEST(camera_fusion_source, writes_what_the_regular_expressions_wrote_on_generated_sources) {
    // The list mixes the words of the shapes with near misses such as "xuniform" and "cam1", and
    // with less common white space, which the expressions accept through "\\s".
    const std::vector<std::string> tokens = {" ",        "\t",        "\n",  "\r\n",    ";",        "}",    "{",
                                             "(",        ")",         ",",   "uniform", "xuniform", "lowp", "highp",
                                             "mediump",  "sampler2D", "cam", "camera",  "xcam",     "cam1", "texture",
                                             "xtexture", "in",        "out", "flat",    "vec2",     "uv",   "vnt_uv",
                                             "void",     "main",      "=",   "+",       "o",        "\v\f"};
    const std::vector<std::string> bases = {
        "in vec2 uv;\nuniform lowp sampler2D cam;\nout vec4 c;\nvoid main() { c = texture( cam ,uv ); }\n",
        "uniform sampler2D cam; in vec2 uv; void main() { o = texture(cam, uv); }",
        "out vec2 uv;\nvoid main ( void ) { uv = p; }\n",
        "uniform\tmediump\nsampler2D  cam ; in highp vec2 uv;} void main() { o = texture\n(\ncam\n,\nuv); }",
    };
    // The standard defines the sequence of this generator, and `pick` takes a plain remainder
    // instead of a library distribution, whose results may differ between implementations. The
    // same sources are therefore generated everywhere.
    std::mt19937 random(63);
    int written = 0;
    const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
    for (int i = 0; i < 2000; ++i) {
        // The base as tokens: its characters, then a few tokens replaced, added or dropped.
        std::vector<std::string> parts;
        // Each part starts as a single character, so a change can fall inside a word, for example
        // a space in the middle of "uniform", as well as between words.
        for (const char c : bases[pick(bases.size())]) parts.emplace_back(1, c);
        const int changes = 1 + int(pick(4));
        for (int k = 0; k < changes; ++k) {
            // The position may be one past the last part. Inserting there appends, while replacing
            // and dropping have nothing to act on and leave the text alone.
            const std::size_t at = pick(parts.size() + 1);
            switch (pick(3)) {
            case 0:
                if (at < parts.size()) parts[at] = tokens[pick(tokens.size())];
                break;
            case 1:
                parts.insert(parts.begin() + std::ptrdiff_t(at), tokens[pick(tokens.size())]);
                break;
            default:
                if (at < parts.size()) parts.erase(parts.begin() + std::ptrdiff_t(at));
            }
        }
        std::string source;
        for (const auto& part : parts) source += part;
        written += expect_as_the_reference(source, "cam", "uv");
        // One differing source is enough to look into; going on could print up to two thousand of
        // them.
        if (HasFailure()) return;
    }
    // If almost all sources were refused, both sides would agree on empty strings and prove
    // little. One source adds up to three to this sum.
    EXPECT_GT(written, 500) << "variants the generated sources gave";
}

// Every shader of the engine's resources, for each sampler and each vec2 output it declares.
TEST(camera_fusion_source, writes_what_the_regular_expressions_wrote_on_the_engine_shaders) {
    const char* root = std::getenv("VNT_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(root) + "/resources")) {
        const auto extension = entry.path().extension();
        if (extension != ".frag" && extension != ".vert" && extension != ".glsl") continue;
        std::stringstream text;
        text << std::ifstream(entry.path()).rdbuf();
        const std::string source = text.str();
        // This name is tried on every shader file, even one that does not declare it, so each file
        // is compared at least once.
        std::set<std::string> names = {"tex_camera"};
        // This also picks up vec2 locals and parameters, not just outputs. That is harmless: the
        // scanner and the expressions then have to agree on refusing the name.
        const std::regex named("(?:sampler2D|vec2)\\s+([A-Za-z_][A-Za-z0-9_]*)");
        for (auto it = std::sregex_iterator(source.begin(), source.end(), named); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1]);
        for (const auto& name : names) {
            // The same name serves as sampler and as vertex input, so it is tried in both roles
            // without working out which kind of declaration it came from.
            expect_as_the_reference(source, name, name);
            ++compared;
        }
    }
    // Guards against a wrong or empty resources folder, where the loop would compare nothing and
    // the test would pass.
    EXPECT_GT(compared, 50);
}

} // namespace
