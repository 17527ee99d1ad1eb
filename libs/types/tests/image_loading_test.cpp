/*
 * Checks how encoded pictures become full images, either by name through the resource manager or
 * straight from bytes in memory. The fixture writes small PNG files to a temporary directory that
 * the manager can search, and the decoded pixels are compared byte by byte. For the size limits, a
 * valid 8x8 picture is encoded and its header is then patched to claim other dimensions, so that
 * huge sizes can be tried with tiny files.
 */
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/test/exception_text.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/image_loading.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using pf = vnt::interfaces::pixel_format;
using bytes = std::vector<unsigned char>;

using vnt::test::exception_text;

// Tests call load without passing a manager, so the fixture has to build and configure one
// beforehand and keep it alive until the test ends.
class image_loading : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<vnt::resource_manager>();
        manager->add_url_scheme_handler("file");
        manager->add_base_url("file:///");
        // This base lets a bare name such as "alpha.png" resolve to the file that write_png has
        // just stored.
        manager->add_base_url("file://" + dir.path().string());
    }

    std::string write_png(const std::string& name, int w, int h, int channels, const bytes& pixels) {
        const std::string path = (dir / name).string();
        // Rows are tightly packed, hence a stride of w * channels. stb reports failure as 0. An
        // ASSERT macro would not compile here, since the function returns a value.
        EXPECT_NE(stbi_write_png(path.c_str(), w, h, channels, pixels.data(), w * channels), 0);
        return path;
    }

    // Declared before the manager and so destroyed after it: the directory outlasts the object
    // that reads from it.
    vnt::test::temp_dir dir;
    std::unique_ptr<vnt::resource_manager> manager;
};

TEST_F(image_loading, a_png_with_alpha_keeps_its_alpha_or_drops_it) {
    // Six pixels with the alpha values 10, 128, 255, 0, 77 and 200. The fourth is fully
    // transparent yet has the colour 1, 2, 3, which must survive both ways of loading.
    const bytes rgba{255, 0, 0, 10, 0, 255, 0, 128, 0, 0, 255, 255, 1, 2, 3, 0, 4, 5, 6, 77, 7, 8, 9, 200};
    write_png("alpha.png", 3, 2, 4, rgba);

    const vnt::full_image_t with_alpha = vnt::full_image_t::load("alpha.png", true);
    const auto& image = with_alpha.get_data<vnt::bpc8_image_t>();
    EXPECT_EQ(image.get_pixel_format(), pf::rgba);
    EXPECT_EQ(with_alpha.get_format().width, 3u);
    EXPECT_EQ(with_alpha.get_format().height, 2u);
    EXPECT_EQ(with_alpha.get_format().orientation, vnt::camera_orientation::deg_0);
    EXPECT_FALSE(with_alpha.get_format().fov.has_value());
    EXPECT_EQ(bytes(image.get_data(), image.get_data() + rgba.size()), rgba);
    // Half of the odd width 3 is cut to a whole number, so the left edge is -1.
    EXPECT_EQ(with_alpha.rect, vnt::pixel_rect(-1, -1, 3, 2)) << "the basis is computed as for any image";

    const vnt::full_image_t without = vnt::full_image_t::load("alpha.png", false);
    const auto& rgb = without.get_data<vnt::bpc8_image_t>();
    EXPECT_EQ(rgb.get_pixel_format(), pf::rgb);
    // 3 * 2 pixels of 3 bytes make 18. The colours are unchanged, so alpha is dropped and not
    // blended in.
    EXPECT_EQ(bytes(rgb.get_data(), rgb.get_data() + 18),
              (bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(image_loading, a_three_channel_png_gets_opaque_alpha) {
    const bytes pixels{10, 20, 30, 40, 50, 60};
    const std::string path = write_png("plain.png", 2, 1, 3, pixels);
    // A complete URL is accepted as well as a name relative to a base.
    const vnt::full_image_t image = vnt::full_image_t::load("file://" + path, true);
    const auto& rgba = image.get_data<vnt::bpc8_image_t>();
    EXPECT_EQ(bytes(rgba.get_data(), rgba.get_data() + 8), (bytes{10, 20, 30, 255, 40, 50, 60, 255}));
}

TEST_F(image_loading, undecodable_and_missing_files_fail) {
    dir.write("broken.png", "this is no picture");
    // Failed decoding surfaces as the refusal of a zero-size image, the same message that empty
    // input gives.
    EXPECT_EQ(exception_text([] { vnt::full_image_t::load("broken.png", false); }), "Image can not be zero size");
    EXPECT_EQ(exception_text([] { vnt::decode_image({}, true, "empty"); }), "Image can not be zero size");
    EXPECT_THROW(vnt::full_image_t::load("missing.png", false), std::exception)
        << "the resource manager's error passes through";
}

// Encodes a uniform grey RGB picture in memory. stb may deliver the file in several chunks, so the
// callback appends each one to the vector passed as context.
bytes encoded(bool jpeg, int w, int h) {
    const bytes pixels(std::size_t(w) * std::size_t(h) * 3, 128);
    bytes file;
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<bytes*>(context);
        out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    };
    if (jpeg)
        stbi_write_jpg_to_func(append, &file, w, h, 3, pixels.data(), 90);
    else
        stbi_write_png_to_func(append, &file, w, h, 3, pixels.data(), w * 3);
    return file;
}

// Writes the lowest width bytes of value, highest byte first, as both file formats expect: 16385
// is 0x4001 and becomes 0x40, 0x01. The caller must make sure that at + width stays within the
// file.
void put_be(bytes& file, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) file[at + i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
}

// A small picture whose header claims `w` x `h`: the PNG's IHDR or the JPEG's frame header says so.
bytes claiming(bool jpeg, std::uint32_t w, std::uint32_t h) {
    bytes file = encoded(jpeg, 8, 8);
    if (!jpeg) {
        // The 8-byte signature, the chunk length and the chunk type take 16 bytes; width and
        // height follow with 4 bytes each. The chunk's checksum keeps its old value, which stb
        // does not verify.
        put_be(file, 16, w, 4);
        put_be(file, 20, h, 4);
        return file;
    }
    // The search starts behind the two-byte start marker. In the frame header, the marker, a
    // two-byte length and one precision byte come before the height, which precedes the width. The
    // loop bound keeps both writes inside the file.
    for (std::size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xff && file[i + 1] == 0xc0) {
            put_be(file, i + 5, h, 2);
            put_be(file, i + 7, w, 2);
            return file;
        }
    }
    ADD_FAILURE() << "no frame header";
    return file;
}

TEST(image_loading_alone, pictures_over_the_size_limit_are_refused_from_their_header) {
    struct case_t {
        bool jpeg;
        std::uint32_t w, h;
        const char* size;
    };
    // The total limit of 33554432 equals 8192 * 4096, so 8193 * 4096 = 33558528 is too much
    // although neither side exceeds 16384.
    const case_t refused[] = {
        {true, 26000, 26000, "26000x26000"}, // 2 GB of pixels from a file of a few hundred bytes
        {false, 16385, 1, "16385x1"},
        {false, 1, 16385, "1x16385"},
        {false, 8193, 4096, "8193x4096"}, // each side fits, the pixels do not
    };
    for (const auto& c : refused) {
        const bytes file = claiming(c.jpeg, c.w, c.h);
        EXPECT_LT(file.size(), 2000u);
        const std::string name = std::string("hostile.") + (c.jpeg ? "jpg" : "png");
        const std::string expected =
            "Picture " + name + " is too large: " + c.size + " pixels, at most 16384 a side and 33554432 in all";
        for (bool alpha : {false, true}) {
            const std::string text = exception_text([&] { vnt::decode_image(file, alpha, name); });
            // Compares only the ending, so the exception may put other text in front.
            EXPECT_TRUE(text.size() >= expected.size() &&
                        text.compare(text.size() - expected.size(), expected.size(), expected) == 0)
                << text;
        }
        EXPECT_THROW(vnt::check_picture_header(file, name), std::runtime_error) << c.size;
    }
    // At the limits the header passes; the pixels of a picture that small still decode.
    EXPECT_TRUE(vnt::check_picture_header(claiming(false, 16384, 2048), "x"));
    // Both limits are inclusive: 2048 * 16384 is exactly 33554432, with one side at its maximum.
    EXPECT_TRUE(vnt::check_picture_header(claiming(true, 2048, 16384), "x"));
    // Bytes without a readable header give false; only a readable header with too large a size
    // throws.
    EXPECT_FALSE(vnt::check_picture_header(bytes{'n', 'o', 'p', 'e'}, "x"));
    // Sizes far beyond what stb itself takes: its header reader refuses them, and so does decoding.
    EXPECT_FALSE(vnt::check_picture_header(claiming(false, 100000, 100000), "x"));
    EXPECT_EQ(exception_text([&] { vnt::decode_image(claiming(false, 100000, 100000), true, "x"); }),
              "Image can not be zero size");
    const vnt::full_image_t small = vnt::decode_image(encoded(true, 8, 8), false, "small.jpg");
    EXPECT_EQ(small.get_format().width, 8u);
}

TEST(image_loading_alone, decodes_from_bytes_without_a_resource_manager) {
    const bytes pixels{1, 2, 3, 4};
    bytes file;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<bytes*>(context);
            out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &file, 4, 1, 1, pixels.data(), 4);
    ASSERT_FALSE(file.empty());
    const vnt::full_image_t image = vnt::decode_image(file, true, "memory");
    const unsigned char* p = image.get_data<vnt::bpc8_image_t>().get_data();
    // One grey byte fills red, green and blue, so 4 pixels grow from 4 to 16 bytes.
    EXPECT_EQ(bytes(p, p + 16), (bytes{1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}))
        << "grey becomes opaque rgba";
}

} // namespace
