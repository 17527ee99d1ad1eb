#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "image_assets_testing.hpp"
#include "picture_files.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/scene/internal/asset_manager/resource.hpp"
#include "vnt/scene/internal/assets/images/weighted_lut.hpp"

namespace {

using namespace vnt;

using rgb = std::array<int, 3>;

// Texel (r, g, b) of a sent 64-cube.
rgb texel(const test::texture_recording_engine::texture_call& sent, int r, int g, int b) {
    const std::size_t at = 4 * (std::size_t(r) + 64 * g + 64 * 64 * std::size_t(b));
    EXPECT_EQ(sent.bytes[at + 3], 255);
    return {sent.bytes[at], sent.bytes[at + 1], sent.bytes[at + 2]};
}

// The test picture's pixel that a 512 x 512 LUT square puts at texel (r, g, b).
rgb square_pixel(int r, int g, int b) {
    const int x = (b % 8) * 64 + r;
    const int y = (b / 8) * 64 + g;
    return {test::sample(x, y, 0), test::sample(x, y, 1), test::sample(x, y, 2)};
}

struct lut_fixture : ::testing::Test {
    test::effect_folder folder;
    test::texture_recording_engine engine;
    std::shared_ptr<assets::weighted_lut> lut = std::make_shared<assets::weighted_lut>("grade", &engine);

    void SetUp() override { folder.write("square.png", test::png_file(512, 512, 4)); }
    const test::texture_recording_engine::texture_call& last() const { return engine.calls.back(); }
};

TEST_F(lut_fixture, new_lut_is_the_2x2x2_identity) {
    ASSERT_EQ(engine.calls.size(), 1u);
    const auto& sent = last();
    EXPECT_EQ(sent.texture, lut->get_texture_id());
    EXPECT_EQ(sent.name, "");
    EXPECT_EQ((std::array<uint32_t, 6>{sent.width, sent.height, sent.depth, sent.layers, sent.type, sent.filtering}),
              (std::array<uint32_t, 6>{2, 2, 2, 1, 1, 1}));
    EXPECT_EQ(sent.format, interfaces::pixel_format_type::RGBA8);
    EXPECT_FALSE(sent.tiling || sent.mipmaps || sent.is_ktx || sent.spare_flag);
    EXPECT_EQ(sent.bytes,
              (std::vector<uint8_t>{0, 0, 0,   255, 255, 0, 0,   255, 0, 255, 0,   255, 255, 255, 0,   255,
                                    0, 0, 255, 255, 255, 0, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(lut->get_image_type(), interfaces::image_type::LUT);
    EXPECT_EQ(lut->get_weight(), 1.f);
}

// The 512 x 512 square at weight 1 is the picture reordered tile by tile; at 0 the identity ramp of
// 255 / 64 steps, whatever the picture; at 0.5 half of each.
TEST_F(lut_fixture, square_picture_at_weights_one_zero_and_half) {
    lut->load("square.png");
    ASSERT_EQ(engine.calls.size(), 2u);
    ASSERT_EQ(last().bytes.size(), 64u * 64 * 64 * 4);
    EXPECT_EQ((std::array<uint32_t, 3>{last().width, last().height, last().depth}),
              (std::array<uint32_t, 3>{64, 64, 64}));
    for (int b = 0; b < 64; ++b)
        for (int g = 0; g < 64; ++g)
            for (int r = 0; r < 64; ++r) ASSERT_EQ(texel(last(), r, g, b), square_pixel(r, g, b)) << r << g << b;

    lut->set_weight(0.f);
    ASSERT_EQ(engine.calls.size(), 3u);
    EXPECT_EQ(texel(last(), 63, 0, 0), (rgb{251, 0, 0}));
    EXPECT_EQ(texel(last(), 0, 63, 63), (rgb{0, 251, 251}));
    EXPECT_EQ(texel(last(), 10, 20, 30), (rgb{40, 80, 120}));

    lut->set_weight(0.5f);
    EXPECT_EQ(texel(last(), 10, 20, 30), (rgb{33, 62, 90}));
    EXPECT_EQ(texel(last(), 5, 7, 9), (rgb{106, 119, 131}));
    EXPECT_EQ(texel(last(), 63, 0, 0)[0], 235);

    // Unchanged values are ignored.
    lut->set_weight(0.5f);
    lut->load("square.png");
    EXPECT_EQ(engine.calls.size(), 4u);
}

// A path given later replaces the resource's picture (a script's "load" on a LUT that the
// configuration gave a file), and the resource again replaces the path.
TEST_F(lut_fixture, later_path_replaces_the_resource) {
    auto manager = test::make_asset_manager();
    auto resource = manager->create_resource("square.png");
    lut->load_resource(resource);
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(texel(last(), 1, 2, 3), square_pixel(1, 2, 3));
    lut->load_resource(resource);
    EXPECT_EQ(engine.calls.size(), 2u);

    folder.write("strip.png", test::png_file(64, 8, 4));
    lut->load("strip.png");
    EXPECT_EQ(lut->get_path(), "strip.png");
    ASSERT_EQ(engine.calls.size(), 3u);
    EXPECT_EQ((std::array<uint32_t, 3>{last().width, last().height, last().depth}), (std::array<uint32_t, 3>{8, 8, 8}));
    lut->set_weight(0.5f);
    ASSERT_EQ(engine.calls.size(), 4u);
    EXPECT_EQ(last().width, 8u) << "a rebuild reads the path, not the dropped resource";

    lut->load_resource(resource);
    ASSERT_EQ(engine.calls.size(), 5u);
    EXPECT_EQ(last().width, 64u);
    EXPECT_EQ(lut->get_path(), "square.png");

    EXPECT_THROW(lut->load("missing.png"), std::runtime_error);
    EXPECT_EQ(lut->get_path(), "missing.png");
    EXPECT_EQ(engine.calls.size(), 5u) << "a missing file fails the rebuild and sends nothing";

    folder.write("notes.txt", {'a'});
    test::expect_engine_error<std::runtime_error>([&] { lut->load_resource(manager->create_resource("notes.txt")); },
                                                  "The resource notes.txt does not hold decoded pixels");
    EXPECT_EQ(lut->get_path(), "missing.png");
}

// Pictures the table cannot be read from are refused by name and size; nothing is sent and the path
// stays stored. A weight change without any picture sends nothing either.
TEST_F(lut_fixture, pictures_that_are_no_lut_are_refused) {
    lut->set_weight(0.25f);
    EXPECT_EQ(engine.calls.size(), 1u);

    struct row {
        const char* name;
        test::bytes file;
        const char* message;
    };
    const row rows[] = {
        {"ten.png", test::png_file(10, 10, 4), "The picture ten.png (10 x 10) is not a LUT layout"},
        {"strip.png", test::png_file(8, 1, 4), "The picture strip.png (8 x 1) is not a LUT layout"},
        {"grey.png", test::png_file(512, 512, 1),
         "The LUT picture grey.png (512 x 512) does not have 4 bytes per pixel"},
        {"grey_alpha.png", test::png_file(64, 8, 2),
         "The LUT picture grey_alpha.png (64 x 8) does not have 4 bytes per pixel"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        folder.write(r.name, r.file);
        test::expect_engine_error<std::runtime_error>([&] { lut->load(r.name); }, r.message);
        EXPECT_EQ(lut->get_path(), r.name);
        EXPECT_EQ(engine.calls.size(), 1u);
    }
    // A colour strip of 8 tiles loads afterwards.
    folder.write("strip8.png", test::png_file(64, 8, 3));
    lut->load("strip8.png");
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(last().depth, 8u);
}

// Tile (i, j) of the picture becomes slice i x (width / N) + j, its rows the green axis.
TEST(lut_image_to_3d, tiles_become_slices) {
    struct row {
        uint32_t width, height;
        uint32_t n;
        std::vector<uint8_t> order; // source byte indices in destination order (1 byte per pixel)
    };
    const row rows[] = {
        {4, 2, 2, {0, 1, 4, 5, 2, 3, 6, 7}},
        {2, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
        {8, 1, 0, {}},
        {3, 3, 0, {}},
        {1024, 32, 32, {}},
        {64, 8, 8, {}},
        {16, 16, 0, {}}, // 256 pixels: no cube
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
        std::vector<uint8_t> source(std::size_t(r.width) * r.height);
        std::iota(source.begin(), source.end(), 0);
        std::vector<uint8_t> destination(source.size(), 0xee);
        EXPECT_EQ(lut_image_to_3d(source.data(), r.width, r.height, destination.data(), 1), r.n);
        if (r.n == 0) {
            EXPECT_EQ(destination, std::vector<uint8_t>(source.size(), 0xee));
        }
        if (!r.order.empty()) {
            EXPECT_EQ(destination, r.order);
        }
    }
}

} // namespace
