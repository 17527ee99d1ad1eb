/*
 * Checks the KTX writer, the cubemap assembler, the header reader and the level size check on byte
 * arrays alone, without GL. Input texels are numbered in order, so a misplaced or missing padding
 * byte shows up at its exact position in the expected image. The reader tests start from a file
 * made by the writer and then damage single fields or cut it short. Error tests compare the
 * message text, which also fixes the order in which conditions are checked.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fxr/ktx_conversion.hpp>

#include "vnt/test/capture.hpp"
#include "vnt/test/exception_text.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using testing::HasSubstr;
using testing::MatchesRegex;

// Reads a little-endian word whatever the byte order of the host. The caller must keep offset + 4
// within the file.
std::uint32_t u32_at(const bytes& file, std::size_t offset) {
    return std::uint32_t{file[offset]} | std::uint32_t{file[offset + 1]} << 8 | std::uint32_t{file[offset + 2]} << 16 |
           std::uint32_t{file[offset + 3]} << 24;
}

// The inverse of u32_at, used to overwrite a header field in place: byte i receives bits 8i to 8i
// + 7.
void put_u32_at(bytes& file, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Counts up from first and wraps after 255. Starting at 1 keeps texels distinct from the zero
// bytes of padding.
bytes sequence(std::size_t n, std::uint8_t first = 1) {
    bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(first + i);
    return data;
}

// The parameters are ordered by how often tests change them; the braces put them back into the
// order of ktx_meta, where depth comes before faces.
vnt::ktx_meta meta_of(std::uint32_t format, std::uint32_t w, std::uint32_t h, std::uint32_t faces = 1,
                      std::uint32_t layers = 1, std::uint32_t levels = 1, std::uint32_t depth = 1) {
    return {format, w, h, depth, faces, layers, levels};
}

using vnt::test::quiet_exception_text;

// Format numbers as ktx_meta and cubemap_side take them. The writer refuses bgra8, which makes it
// the unsupported format of the error tests.
constexpr std::uint32_t r8 = 0, rg8 = 1, rgba8 = 3, bgra8 = 4, rgba16f = 7;

TEST(ktx_writer, rgba8_2x2_is_84_bytes_of_header_size_and_texels) {
    const bytes texels = sequence(16);
    const bytes file = vnt::convert_to_ktx(texels.data(), texels.size(), meta_of(rgba8, 2, 2));
    // 12 bytes of identifier and 13 words of 4 bytes make a header of 64; the size word adds 4 and
    // the 2x2 texels 16, 84 in all.
    ASSERT_EQ(file.size(), 84u);
    EXPECT_TRUE(std::equal(vnt::ktx_identifier.begin(), vnt::ktx_identifier.end(), file.begin()));
    // The words start at byte 12, so word i is at 12 + 4i: width and height at 36 and 40, depth at
    // 44, layers at 48, faces at 52, levels at 56 and the key/value size at 60.
    const std::uint32_t expected_header[] = {0x04030201, 0x1401, 1, 0x1908, 0x8058, 0x1908, 2, 2, 0, 0, 1, 1, 0};
    for (std::size_t i = 0; i < std::size(expected_header); ++i)
        EXPECT_EQ(u32_at(file, 12 + 4 * i), expected_header[i]) << "header word " << i;
    EXPECT_EQ(u32_at(file, 64), 16u);
    EXPECT_EQ(bytes(file.begin() + 68, file.end()), texels);
}

struct layout_case {
    const char* name;
    vnt::ktx_meta meta;
    std::size_t input;    // texels numbered 1..input
    bytes expected_image; // imageSize words and rows after the header
};

TEST(ktx_writer, pads_rows_faces_and_counts_layers_and_levels) {
    // Rows are padded to 4 bytes, so three r8 texels take 4 and two rows give an image size of 8.
    // For a cube map the size word covers one face, here 4, while for layers it covers the whole
    // level, here 4 x 4 = 16. With two levels, 3x3 takes 12 bytes and 1x1 takes 4, each behind its
    // own size word, from 9 + 1 input texels.
    const layout_case cases[] = {
        {"r8 3x2 pads each row", meta_of(r8, 3, 2), 6, {8, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6, 0}},
        {"r8 1x1 cube pads each face", meta_of(r8, 1, 1, 6), 6, {4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0,
                                                                 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}},
        {"rg8 2x2 needs no padding", meta_of(rg8, 2, 2), 8, {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"four rgba8 layers in one level", meta_of(rgba8, 1, 1, 1, 4), 16, {16, 0, 0, 0,  1,  2,  3,  4,  5,  6,
                                                                            7,  8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"two levels of r8 3x3 and 1x1", meta_of(r8, 3, 3, 1, 1, 2), 10, {12, 0, 0, 0, 1, 2, 3, 0, 4,  5, 6, 0,
                                                                          7,  8, 9, 0, 4, 0, 0, 0, 10, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const bytes texels = sequence(c.input);
        const bytes file = vnt::convert_to_ktx(texels.data(), texels.size(), c.meta);
        EXPECT_EQ(bytes(file.begin() + 64, file.end()), c.expected_image) << c.name;
    }
}

TEST(ktx_writer, header_counts_depth_and_layers_only_when_above_one) {
    const bytes one = sequence(4);
    const bytes flat = vnt::convert_to_ktx(one.data(), one.size(), meta_of(rgba8, 1, 1));
    // A depth or layer count of 1 is written as 0, which in KTX marks a texture that is neither 3D
    // nor an array.
    EXPECT_EQ(u32_at(flat, 44), 0u);
    EXPECT_EQ(u32_at(flat, 48), 0u);
    const bytes four = sequence(16);
    const bytes layered = vnt::convert_to_ktx(four.data(), four.size(), meta_of(rgba8, 1, 1, 1, 4));
    EXPECT_EQ(u32_at(layered, 48), 4u);
    const bytes deep = vnt::convert_to_ktx(four.data(), four.size(), meta_of(rgba8, 1, 1, 1, 1, 1, 4));
    EXPECT_EQ(u32_at(deep, 44), 4u);
    // The size word of a 3D level covers all slices: 4 slices of one 4-byte texel are 16.
    EXPECT_EQ(u32_at(deep, 64), 16u);
}

TEST(ktx_writer, refuses_bad_descriptions_in_check_order) {
    struct refusal {
        vnt::ktx_meta meta;
        std::size_t size;
        bool logic;
        std::string text;
    };
    // Several cases break more than one rule, and the text shows which check comes first. The
    // first has 2 faces, 0 layers and 0 levels, and the faces are reported; the fourth is a cube
    // map with both depth 2 and 2 layers, and depth wins.
    const refusal cases[] = {
        {meta_of(rgba8, 1, 1, 2, 0, 0), 4, true,
         "ktx_meta::number_of_faces must 1 or 6.: meta.number_of_faces == 1 || meta.number_of_faces == 6"},
        {meta_of(rgba8, 1, 1, 1, 0, 0), 4, true,
         "ktx_meta::number_of_array_elements must be > 0.: meta.number_of_array_elements > 0"},
        {meta_of(rgba8, 1, 1, 1, 1, 0), 4, true,
         "ktx_meta::number_of_mips_levels must be > 0.: meta.number_of_mips_levels > 0"},
        {meta_of(rgba8, 1, 1, 6, 2, 1, 2), 4, true, "ktx_meta::depth must be 1 for cubemaps.: meta.depth == 1"},
        {meta_of(rgba8, 1, 1, 6, 2), 4, true, "Array cubemaps unavailable.: meta.number_of_array_elements == 1"},
        {meta_of(bgra8, 1, 1), 4, false, "unsupported image format: 4"},
        {meta_of(rgba16f, 4, 4), 127, true, "data_chunk_size == calculated_size"},
        {meta_of(rgba16f, 4, 4), 129, true, "data_chunk_size == calculated_size"},
        {meta_of(rgba8, 2, 2, 1, 1, 2), 32, true, "data_chunk_size == calculated_size"},
    };
    // Larger than any size passed below, so a call that wrongly goes ahead still reads inside the
    // buffer.
    const bytes data(256, 7);
    for (const auto& c : cases) {
        auto call = [&] { vnt::convert_to_ktx(data.data(), c.size, c.meta); };
        // Bad descriptions and sizes raise logic_error, an unsupported format raises
        // runtime_error.
        const std::string text =
            c.logic ? quiet_exception_text<std::logic_error>(call) : quiet_exception_text<std::runtime_error>(call);
        EXPECT_THAT(text, MatchesRegex("At (.*/)?libs/fxr/fxr/ktx_conversion\\.cpp:[0-9]+\\. .*")) << c.text;
        EXPECT_THAT(text, HasSubstr(". " + c.text)) << text;
    }
    // The counterpart of the 127 and 129 cases: 4 x 4 texels of 8 bytes are exactly 128, and that
    // size is accepted.
    EXPECT_EQ(vnt::convert_to_ktx(data.data(), 128, meta_of(rgba16f, 4, 4)).size(), 64u + 4 + 128);
}

TEST(ktx_cubemap_assembler, pads_face_rows_and_consumes_the_sides) {
    std::array<vnt::cubemap_side, 6> sides;
    // Sides of three r8 texels in one row, so each face needs one padding byte. Face i holds 10i
    // to 10i + 2, which makes swapped faces visible.
    for (std::uint8_t i = 0; i < 6; ++i)
        sides[i] = {3, 1, r8, {std::uint8_t(10 * i), std::uint8_t(10 * i + 1), std::uint8_t(10 * i + 2)}};
    const bytes file = vnt::convert_cubemap_to_ktx(sides);
    ASSERT_EQ(file.size(), 64u + 4 + 6 * 4);
    EXPECT_EQ(u32_at(file, 52), 6u);
    EXPECT_EQ(u32_at(file, 56), 1u);
    EXPECT_EQ(u32_at(file, 44), 0u);
    // The size word counts one padded face, not the 24 bytes of all six.
    EXPECT_EQ(u32_at(file, 64), 4u);
    for (std::size_t face = 0; face < 6; ++face) {
        const auto at = file.begin() + 68 + static_cast<long>(face * 4);
        EXPECT_EQ(bytes(at, at + 4),
                  (bytes{std::uint8_t(10 * face), std::uint8_t(10 * face + 1), std::uint8_t(10 * face + 2), 0}));
        // The assembler takes the sides by non-const reference and leaves them empty, so a caller
        // cannot convert the same array twice.
        EXPECT_TRUE(sides[face].pixels.empty());
        EXPECT_EQ(sides[face].width, 0u);
        EXPECT_EQ(sides[face].height, 0u);
    }
}

TEST(ktx_cubemap_assembler, refuses_sides_of_other_sizes_and_unknown_formats) {
    auto make = [](std::size_t side0, std::size_t others, std::uint32_t format) {
        std::array<vnt::cubemap_side, 6> sides;
        for (std::size_t i = 0; i < 6; ++i) sides[i] = {2, 2, format, bytes(i == 0 ? side0 : others, 1)};
        return sides;
    };
    auto sides = make(16, 16, bgra8);
    EXPECT_THAT(quiet_exception_text<std::runtime_error>([&] { vnt::convert_cubemap_to_ktx(sides); }),
                HasSubstr(". unsupported image format: 4"));
    // All six sides agree with each other here, but 15 bytes are not the 16 that 2x2 rgba8 needs,
    // so the failure comes from the size calculation.
    sides = make(15, 15, rgba8);
    EXPECT_THAT(quiet_exception_text<std::logic_error>([&] { vnt::convert_cubemap_to_ktx(sides); }),
                HasSubstr(". data_chunk_size == calculated_size"));
    sides = make(16, 16, rgba8);
    // Now one side alone differs from the others, which is caught by the comparison between sides.
    sides[3].pixels.resize(12);
    EXPECT_THAT(
        quiet_exception_text<std::logic_error>([&] { vnt::convert_cubemap_to_ktx(sides); }),
        HasSubstr(". all pictures must have the same size and format.: batch_pixels_size == side.pixels.size()"));
}

// The 84-byte file that the reader tests take apart: 64 bytes of header, a size word and 16 texel
// bytes.
bytes small_file() {
    const bytes texels = sequence(16);
    return vnt::convert_to_ktx(texels.data(), texels.size(), meta_of(rgba8, 2, 2));
}

TEST(ktx_header_reader, reads_the_writers_header_and_raises_zero_levels_to_one) {
    bytes file = small_file();
    vnt::ktx_header h = vnt::read_ktx_header(file.data(), file.size());
    EXPECT_EQ(h.gl_internal_format, 0x8058u);
    EXPECT_EQ(h.pixel_width, 2u);
    EXPECT_EQ(h.number_of_faces, 1u);
    EXPECT_EQ(h.number_of_mipmap_levels, 1u);
    // Byte 56 is the number of levels. The writer never stores 0 in this file, so the field has to
    // be patched to reach this case.
    put_u32_at(file, 56, 0);
    EXPECT_EQ(vnt::read_ktx_header(file.data(), file.size()).number_of_mipmap_levels, 1u);
}

TEST(ktx_header_reader, refuses_bad_ids_byte_order_short_files_and_key_value_data_to_the_end) {
    const bytes good = small_file();
    // 20 bytes follow the header. Key/value data of 19 leaves one byte and is accepted, while 20
    // leaves nothing for an image and is refused.
    const std::size_t after_header = good.size() - 64;
    bytes big_endian = good;
    put_u32_at(big_endian, 12, 0x01020304);
    bytes wrong_id = good;
    wrong_id[1] = 'X';
    bytes kv_rest_minus_one = good, kv_rest = good;
    put_u32_at(kv_rest_minus_one, 60, static_cast<std::uint32_t>(after_header - 1));
    put_u32_at(kv_rest, 60, static_cast<std::uint32_t>(after_header));
    struct refusal {
        bytes file;
        std::string text;
    };
    // A file of just the 12 identifier bytes already counts as a bad id. With 40 or 62 bytes the
    // id passes, but the 64-byte header is incomplete.
    const refusal cases[] = {
        {bytes(good.begin(), good.begin() + 12), "Bad KTX id"},
        {wrong_id, "Bad KTX id"},
        {big_endian, "Big endian KTX file not supported"},
        {bytes(good.begin(), good.begin() + 40), "Bad KTX file"},
        {bytes(good.begin(), good.begin() + 62), "Bad KTX file"},
        {kv_rest, "Bad KTX file size"},
    };
    for (const auto& c : cases) {
        const std::string text =
            quiet_exception_text<std::runtime_error>([&] { vnt::read_ktx_header(c.file.data(), c.file.size()); });
        EXPECT_THAT(text, MatchesRegex("At (.*/)?libs/fxr/fxr/ktx_conversion\\.cpp:[0-9]+\\. .*")) << c.text;
        // The text must be the end of the message and follow a full stop and a space. A plain
        // substring search would let "Bad KTX file" match "Bad KTX file size".
        EXPECT_TRUE(text.size() >= c.text.size() &&
                    text.compare(text.size() - c.text.size(), c.text.size(), c.text) == 0 &&
                    text[text.size() - c.text.size() - 2] == '.')
            << text << " / " << c.text;
    }
    EXPECT_NO_THROW(vnt::read_ktx_header(kv_rest_minus_one.data(), kv_rest_minus_one.size()));
}

TEST(ktx_level_check, expects_what_gl_reads_for_each_kind_of_level) {
    auto header = [](std::uint32_t format, std::uint32_t type, std::uint32_t w, std::uint32_t h, std::uint32_t d,
                     std::uint32_t layers, std::uint32_t faces) {
        vnt::ktx_header k;
        k.gl_format = format;
        k.gl_type = type;
        k.pixel_width = w;
        k.pixel_height = h;
        k.pixel_depth = d;
        k.number_of_array_elements = layers;
        k.number_of_faces = faces;
        return k;
    };
    constexpr std::uint32_t rgb = 0x1907, rgba = 0x1908, ubyte = 0x1401, half = 0x140B, rgb565 = 0x8363;
    struct level_case {
        vnt::ktx_header h;
        std::uint32_t level;
        std::uint32_t size;
        bool ok;
    };
    // A wrong size is refused in both directions, 23 and 28 instead of 24. The last case has a
    // size equal to 4 x 0xFFFFFFFF x 0xFFFFFFFF x 0xFFFFFFFF reduced to 32 bits, so a calculation
    // that wraps at 32 bits would accept it.
    const level_case cases[] = {
        {header(rgb, ubyte, 3, 2, 0, 0, 1), 0, 24, true}, // rows of 9 bytes padded to 12
        {header(rgb, ubyte, 3, 2, 0, 0, 1), 0, 23, false},
        {header(rgb, ubyte, 3, 2, 0, 0, 1), 0, 28, false},
        {header(rgb, ubyte, 3, 2, 0, 0, 1), 1, 4, true},     // level 1 is 1x1
        {header(rgba, half, 2, 2, 0, 0, 6), 0, 32, true},    // one face of a cube map
        {header(rgba, ubyte, 2, 2, 0, 5, 1), 0, 80, true},   // all five layers
        {header(rgba, ubyte, 4, 4, 4, 0, 1), 1, 32, true},   // 2x2x2 at level 1
        {header(rgb565, ubyte, 2, 2, 0, 0, 1), 0, 8, false}, // not a legal pair
        {header(rgba, rgb565, 2, 2, 0, 0, 1), 0, 8, false},
        {header(rgb, rgb565, 2, 2, 0, 0, 1), 0, 8, true},
        {header(0, 0, 64, 64, 0, 0, 1), 0, 123, true}, // compressed: GL reads imageSize
        {header(rgba, ubyte, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1), 0, 0xFFFFFFFCu, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vnt::ktx_level_size_ok(c.h, c.level, c.size), c.ok)
            << std::hex << c.h.gl_format << "/" << c.h.gl_type << std::dec << " " << c.h.pixel_width << "x"
            << c.h.pixel_height << " level " << c.level << " size " << c.size;
}

} // namespace
