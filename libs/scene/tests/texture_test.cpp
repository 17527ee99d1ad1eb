/*
 * Loads textures by path, resource, encoded bytes and descriptor, and checks what reaches a
 * recording engine in place of a real one. Each test builds its own fixture, whose temporary
 * folder is a base URL, so files written there can be loaded by bare name. The upload count shows
 * whether a call sent anything, and the last upload shows its bytes and options; refused input
 * must throw and leave the count as it was.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fxr/ktx_conversion.hpp>

#include "picture_files.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/asset_manager/resource.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using test::bytes;
namespace api = vnt::interfaces;

// A 2 x 2 RGBA8 KTX file with its 1 x 1 mip level.
bytes ktx_file() {
    // The parentheses make this 20 bytes of value 7: 2 * 2 * 4 = 16 for level 0 and 4 for the
    // single pixel of level 1.
    const bytes texels(16 + 4, 7);
    ktx_meta meta;
    meta.format = 3;
    meta.width = 2;
    meta.height = 2;
    meta.number_of_mips_levels = 2;
    return convert_to_ktx(texels.data(), texels.size(), meta);
}

// An effect folder, a recording engine and one texture.
struct texture_fixture {
    // Members are destroyed in reverse order, so the texture and the context go before the engine,
    // whose address the context was given. Keep the engine declared above them.
    test::temp_dir dir;
    resource_manager resources;
    test::recording_render_engine engine;
    test::asset_context context;
    std::shared_ptr<assets::texture> texture;

    texture_fixture() {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file:///");
        resources.add_base_url("file://" + dir.path().string());
        context.assets.set_render_engine(&engine);
        texture = engine_asset<assets::texture>(context.assets.create_image("t", api::image_type::TEXTURE));
    }
    void write(const std::string& name, const bytes& content) const {
        dir.write(name, std::string(content.begin(), content.end()));
    }
    std::size_t sent() const { return engine.texture_uploads().size(); }
    // Needs at least one upload, which is why tests assert the count first. The reference points
    // into the engine's growing vector, so it must not be kept across another load.
    const test::recording_render_engine::texture_upload& last() const { return engine.texture_uploads().back(); }
};

// A resource of the host's own making.
class host_resource : public api::resource {
public:
    explicit host_resource(std::string path) : m_path(std::move(path)) {}
    // Reports itself loaded although it carries no pixels, which is the case the refusal test
    // needs.
    bool loaded() const override { return true; }
    std::string path() const override { return m_path; }

private:
    std::string m_path;
};

TEST(texture, empty_names_give_the_transparent_placeholder) {
    texture_fixture f;
    EXPECT_EQ(f.texture->get_layers(), 0);
    f.texture->load("");
    ASSERT_EQ(f.sent(), 1u);
    EXPECT_EQ(f.last().bytes, bytes(4, 0));
    EXPECT_EQ(f.last().format, api::pixel_format_type::RGBA8);
    EXPECT_EQ(f.last().width, 1u);
    // An empty resource name sends the placeholder again, taking the count from 1 to 2.
    f.texture->load_resource(f.context.assets.create_resource(""));
    EXPECT_EQ(f.sent(), 2u);
    EXPECT_EQ(f.texture->get_width(), 1);
    EXPECT_EQ(f.texture->get_layers(), 1);
    EXPECT_EQ(f.texture->get_path(), "");
}

TEST(texture, pictures_by_path_and_by_resource) {
    texture_fixture f;
    // The upper-case extension checks that the choice of reader ignores case.
    f.write("a.PNG", test::png_file(3, 2, 3));
    f.texture->set_filtering(api::texture_filtering_mode::POINT);
    f.texture->set_tiling(true);
    f.texture->load("a.PNG");
    ASSERT_EQ(f.sent(), 1u);
    const bytes rgb = test::raw_pixels(3, 2, 3);
    bytes rgba;
    // Expected pixels are the RGB triples with an opaque alpha after each, so 18 bytes become 24.
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    EXPECT_EQ(f.last().bytes, rgba);
    EXPECT_EQ(f.last().filtering, 0u);
    EXPECT_TRUE(f.last().tiling);
    EXPECT_FALSE(f.last().is_ktx);
    EXPECT_EQ(f.texture->get_width(), 3);
    EXPECT_EQ(f.texture->get_height(), 2);
    f.texture->load("a.PNG"); // read again
    EXPECT_EQ(f.sent(), 2u);

    f.write("b.jpg", test::jpeg_file(8, 8, 3));
    auto resource = f.context.assets.create_resource("b.jpg");
    f.texture->load_resource(resource);
    EXPECT_EQ(f.sent(), 3u);
    EXPECT_EQ(f.last().bytes.size(), 8u * 8u * 4u);
    // Loading a.PNG twice by path sent it twice, whereas load_resource compares the path with the
    // stored one and the count stays at 3.
    f.texture->load_resource(f.context.assets.create_resource("b.jpg")); // the same path: nothing
    EXPECT_EQ(f.sent(), 3u);
    EXPECT_EQ(f.texture->get_path(), "b.jpg");
}

TEST(texture, names_and_resources_it_cannot_read_send_nothing) {
    texture_fixture f;
    // The BMP is refused for its extension, with the resolved URL in the message; bad.png has an
    // accepted extension and fails only once its bytes are examined.
    f.write("a.bmp", test::bmp_file(2, 2));
    f.write("bad.png", bytes{1, 2, 3});
    test::expect_engine_error<std::runtime_error>([&] { f.texture->load("a.bmp"); },
                                                  "unknown file format: file://" + (f.dir.path() / "a.bmp").string());
    test::expect_engine_error<std::runtime_error>([&] { f.texture->load("bad.png"); }, "unknown image type");
    EXPECT_THROW(f.texture->load("missing.png"), std::runtime_error);
    test::expect_engine_error<std::runtime_error>(
        [&] { f.texture->load_resource(f.context.assets.create_resource("a.bmp")); }, "unknown resource: a.bmp");
    // The failed path stays stored: the same resource again does nothing.
    f.texture->load_resource(f.context.assets.create_resource("a.bmp"));
    test::expect_engine_error<std::runtime_error>(
        [&] { f.texture->load_resource(std::make_shared<host_resource>("h.png")); },
        "The resource h.png does not hold decoded pixels");
    EXPECT_EQ(f.sent(), 0u);
}

TEST(texture, ktx_files_keep_the_size_and_take_mips_only_by_path) {
    texture_fixture f;
    f.write("k.ktx", ktx_file());
    // The flag stays on for the whole test, yet only the load by path passes it to the engine; the
    // resource and encoded-bytes routes send false.
    f.texture->set_mips(true);
    f.texture->load_resource(f.context.assets.create_resource("k.ktx"));
    ASSERT_EQ(f.sent(), 1u);
    EXPECT_TRUE(f.last().is_ktx);
    EXPECT_FALSE(f.last().mipmaps);
    EXPECT_EQ(f.last().bytes, ktx_file());
    f.texture->load("k.ktx");
    EXPECT_TRUE(f.last().mipmaps);
    // Loading a KTX file does not update the texture's size or layers, so they still have the
    // values from before any load.
    EXPECT_EQ(f.texture->get_width(), 0);
    EXPECT_EQ(f.texture->get_layers(), 0);

    const bytes good = ktx_file();
    f.texture->upload_encoded(good.data(), good.size());
    EXPECT_FALSE(f.last().mipmaps);
    EXPECT_EQ(f.last().filtering, 0u);
}

TEST(texture, ktx_files_whose_levels_do_not_fit_are_refused_before_sending) {
    texture_fixture f;
    const bytes good = ktx_file();
    // The last level needs 4 bytes for its one RGBA8 pixel and is left with 2.
    bytes short_level(good.begin(), good.end() - 2);
    bytes small_size = good;
    small_size[64] = 8; // level 0 claims 8 bytes where 2 x 2 RGBA8 needs 16
    // Only the 64-byte header remains, without even the size field of level 0.
    bytes no_level(good.begin(), good.begin() + 64);
    const std::vector<std::pair<std::string, bytes>> cases = {
        {"short.ktx", short_level}, {"small.ktx", small_size}, {"none.ktx", no_level}};
    // Each file goes through all three routes. The names differ, so load_resource cannot skip a
    // file as a repeated path, and the load by path reads it regardless of the failure before.
    for (const auto& [name, file] : cases) {
        f.write(name, file);
        EXPECT_THROW(f.texture->load_resource(f.context.assets.create_resource(name)), std::runtime_error) << name;
        EXPECT_THROW(f.texture->load(name), std::runtime_error) << name;
        EXPECT_THROW(f.texture->upload_encoded(file.data(), file.size()), std::runtime_error) << name;
    }
    EXPECT_EQ(f.sent(), 0u);
}

TEST(texture, descriptors_choose_the_reader_by_the_first_bytes) {
    texture_fixture f;
    bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0};
    struct row {
        std::string name;
        bytes file;
        std::string error; // empty: sent
        bool ktx = false;
    };
    // The names have no extension, so only the content can select the reader. Five bytes are too
    // few for the magic number, while the 12-byte GIF gets past that read and is refused as an
    // unknown format.
    const std::vector<row> rows = {
        {"k", ktx_file(), "", true},
        {"p", test::png_file(3, 2, 3), ""},
        {"j", test::jpeg_file(8, 8, 3), ""},
        {"five", bytes{1, 2, 3, 4, 5}, "error occured while reading magic number of texture file by descriptor"},
        {"gif", gif, "unknown file format was read using a file descriptor"},
    };
    for (const auto& r : rows) {
        const std::size_t before = f.sent();
        const int fd = ::open(f.dir.write(r.name, std::string(r.file.begin(), r.file.end())).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        if (r.error.empty()) {
            f.texture->load_by_fd(fd);
            ASSERT_EQ(f.sent(), before + 1) << r.name;
            EXPECT_EQ(f.last().is_ktx, r.ktx) << r.name;
        } else {
            test::expect_engine_error<std::runtime_error>([&] { f.texture->load_by_fd(fd); }, r.error);
            EXPECT_EQ(f.sent(), before) << r.name;
        }
        ::close(fd);
    }
    // The JPEG was the last file accepted, and the two failures after it left its width of 8 in
    // place. Descriptors carry no name, so the path is still empty.
    EXPECT_EQ(f.texture->get_width(), 8);
    EXPECT_EQ(f.texture->get_path(), "");

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // The pipe is empty and its write end open, so a read would block; the kind of descriptor has
    // to be checked before any read.
    test::expect_engine_error<std::runtime_error>([&] { f.texture->load_by_fd(pipe_ends[0]); },
                                                  "the descriptor is not a regular file");
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

TEST(texture, casts_answer_its_own_kind) {
    texture_fixture f;
    EXPECT_EQ(f.texture->get_image_type(), api::image_type::TEXTURE);
    // The cast must yield the very object the asset manager holds under the name "t", not a copy.
    EXPECT_EQ(f.texture->as_image(), f.context.assets.find_image("t"));
}

} // namespace
