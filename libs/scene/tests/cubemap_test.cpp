/*
 * Checks when cubemap and text-texture assets send pixels to the render engine and when they hold
 * back. A fixture serves files from a temporary folder and creates the assets over a recording
 * engine; the tests then count its uploads and look at the latest one. Repeated values must not
 * cause another upload, and failed loads must not cause one at all. What an asset remembers after
 * a failure differs by call, and the tests pin that down because it decides whether a later
 * attempt reads the file again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fxr/ktx_conversion.hpp>

#include "picture_files.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/images/cubemap.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using test::bytes;
namespace api = vnt::interfaces;

// A system font, copied into the temporary folder by the text tests; they cannot run without it.
const char* const dejavu_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that cannot be opened gives empty bytes and no error, so the caller has to check for
// that. The `{}` is the end-of-stream iterator.
bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// Six 1 x 1 RGBA8 faces.
bytes cube_file() {
    std::array<cubemap_side, 6> sides;
    for (auto& side : sides) side = {1, 1, 3, bytes{1, 2, 3, 4}};
    return convert_cubemap_to_ktx(sides);
}

// `context` keeps a pointer to `engine` and is declared after it, so it is destroyed first.
// `resources` is handed to nobody here: the assets reach it as the process's resource manager, so
// it has to live as long as they load files.
struct image_fixture {
    test::temp_dir dir;
    resource_manager resources;
    test::recording_render_engine engine;
    test::asset_context context;

    image_fixture() {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file:///");
        resources.add_base_url("file://" + dir.path().string());
        context.assets.set_render_engine(&engine);
    }
    void write(const std::string& name, const bytes& content) const {
        dir.write(name, std::string(content.begin(), content.end()));
    }
    // The name is always "i", so a second call in the same fixture returns the first asset again;
    // a test that needs another one must create it under its own name.
    template <typename T>
    std::shared_ptr<T> make(api::image_type type) {
        return engine_asset<T>(context.assets.create_image("i", type));
    }
    std::size_t sent() const { return engine.texture_uploads().size(); }
    // Valid only after at least one upload, hence the ASSERT on `sent()` ahead of its first use in
    // a test.
    const test::recording_render_engine::texture_upload& last() const { return engine.texture_uploads().back(); }
};

TEST(cubemap, one_read_per_path_and_a_failed_load_may_be_retried) {
    image_fixture f;
    test::log_recording log;
    auto cube = f.make<assets::cubemap>(api::image_type::CUBEMAP);
    EXPECT_EQ(log.count("asset_manager", "cubemap `i` created", severity_level::info), 1);
    EXPECT_EQ(cube->get_filtering(), api::texture_filtering_mode::TRILINEAR);
    EXPECT_THROW(cube->load("c.ktx"), std::runtime_error); // not there yet
    // The path is kept only after a successful load. Were it kept now, the second load of "c.ktx"
    // would count as a repeat and never read the file.
    EXPECT_EQ(cube->get_path(), "");
    f.write("c.ktx", cube_file());
    cube->set_filtering(api::texture_filtering_mode::POINT);
    cube->load("c.ktx");
    ASSERT_EQ(f.sent(), 1u);
    EXPECT_TRUE(f.last().is_ktx);
    EXPECT_EQ(f.last().filtering, 0u);
    EXPECT_EQ(f.last().bytes, cube_file());
    cube->load("c.ktx");
    EXPECT_EQ(f.sent(), 1u);

    // A resource's path is kept before the read: a failed one is not tried again.
    auto second = f.make<assets::cubemap>(api::image_type::CUBEMAP);
    EXPECT_EQ(second, cube); // the name is kept
    auto other = engine_asset<assets::cubemap>(f.context.assets.create_image("o", api::image_type::CUBEMAP));
    EXPECT_THROW(other->load_resource(f.context.assets.create_resource("missing.ktx")), std::runtime_error);
    other->load_resource(f.context.assets.create_resource("missing.ktx"));
    EXPECT_EQ(other->get_path(), "missing.ktx");
    EXPECT_EQ(f.sent(), 1u);
}

TEST(cubemap, files_whose_faces_do_not_fit_are_refused) {
    image_fixture f;
    auto cube = f.make<assets::cubemap>(api::image_type::CUBEMAP);
    const bytes good = cube_file();
    // Each face is one RGBA8 pixel of four bytes, so dropping the last four removes exactly one
    // face.
    f.write("short.ktx", bytes(good.begin(), good.end() - 4)); // the sixth face is missing
    // The start of a PNG file under a .ktx name: the content decides, not the extension.
    f.write("pic.ktx", bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0});
    EXPECT_THROW(cube->load("short.ktx"), std::runtime_error);
    EXPECT_THROW(cube->load("pic.ktx"), std::runtime_error);
    EXPECT_EQ(f.sent(), 0u);
    EXPECT_EQ(cube->get_path(), "");
}

TEST(text_texture, renders_once_size_and_font_are_set_and_ignores_repeated_or_bad_sizes) {
    image_fixture f;
    const bytes font = read_file(dejavu_path);
    ASSERT_FALSE(font.empty()) << "fonts-dejavu-core is not installed";
    f.write("font.ttf", font);
    auto text = f.make<assets::text_texture>(api::image_type::TEXT_TEXTURE);
    text->set_width(256);
    text->set_height(64);
    EXPECT_EQ(f.sent(), 0u); // no font yet
    text->set_font("font.ttf");
    ASSERT_EQ(f.sent(), 1u);
    // 256 x 64 pixels at one byte each are 16384 bytes, all zero because no text has been set.
    EXPECT_EQ(f.last().bytes, bytes(16384, 0));
    EXPECT_EQ(f.last().format, api::pixel_format_type::R8);
    EXPECT_EQ(f.last().width, 256u);

    // Zero and negative widths are ignored without an error and 256 is the current width, so none
    // of the three renders again. A side above the limit, tried further down, throws instead.
    for (int width : {0, -5, 256}) text->set_width(width);
    text->set_text("");
    text->set_font("font.ttf");
    EXPECT_EQ(f.sent(), 1u);
    EXPECT_EQ(text->get_width(), 256);

    test::expect_engine_error<std::runtime_error>([&] { text->set_height(8193); },
                                                  "Text texture side 8193 is above 8192");
    EXPECT_EQ(text->get_height(), 64);

    text->set_text("Hi");
    ASSERT_EQ(f.sent(), 2u);
    int lit = 0;
    // Counts the non-zero bytes. The exact glyph pixels depend on the installed font, so the test
    // only asks that something was drawn.
    for (auto b : f.last().bytes) lit += b != 0;
    EXPECT_GT(lit, 0);
    EXPECT_EQ(text->get_text(), "Hi");
}

TEST(text_texture, text_before_the_font_renders_once_the_font_resource_arrives) {
    image_fixture f;
    f.write("font.ttf", read_file(dejavu_path));
    f.write("bad.ttf", bytes(100, 7));
    // The text and both sides are set first, so the font is the last missing piece and its arrival
    // triggers the single upload.
    auto text = f.make<assets::text_texture>(api::image_type::TEXT_TEXTURE);
    text->set_text("A");
    text->set_width(32);
    text->set_height(32);
    EXPECT_EQ(f.sent(), 0u);
    text->load_resource(f.context.assets.create_resource("font.ttf"));
    EXPECT_EQ(f.sent(), 1u);
    EXPECT_EQ(text->get_font(), "font.ttf");
    text->load_resource(f.context.assets.create_resource("font.ttf"));
    EXPECT_EQ(f.sent(), 1u);

    EXPECT_THROW(text->set_font("bad.ttf"), std::runtime_error);
    // Unlike a cubemap's path, the font's path is kept although loading it failed. Every later
    // change that renders tries that font again and throws until a readable one is set.
    EXPECT_THROW(text->set_text("B"), std::runtime_error); // the unreadable font stays
    EXPECT_THROW(text->set_font("missing.ttf"), std::runtime_error);
    EXPECT_EQ(text->get_font(), "missing.ttf");
    EXPECT_EQ(f.sent(), 1u);
}

} // namespace
