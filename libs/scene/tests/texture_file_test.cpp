/*
 * Decodes PNG and JPEG pictures held in memory or behind a file descriptor and checks the
 * resulting pixel records. One table of good, damaged and oversized files runs through a single
 * loop, which either matches the failure's text or compares each stored sample with the generated
 * one. The remaining tests cover row flipping and descriptors, whose read position must survive a
 * load.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "picture_files.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/internal/io/texture_file.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using namespace vnt;
using test::bytes;
using fmt = interfaces::pixel_format_type;

bytes cut(bytes file, std::size_t size) {
    file.resize(size);
    return file;
}

// The PNG with the length of its first chunk after the header (its pixel data) replaced.
bytes claiming_chunk(bytes png, uint32_t length) {
    // The 8-byte signature and the 25-byte header chunk end at offset 33, where the next chunk's
    // big-endian length starts: 0x7FFFFFF0 is stored as 7F FF FF F0.
    for (int i = 0; i < 4; ++i) png[33 + std::size_t(i)] = uint8_t(length >> (24 - 8 * i));
    return png;
}

TEST(texture_file, decodes_png_and_jpeg_and_refuses_everything_else) {
    struct row {
        const char* what;
        bytes file;
        int channels;      // stored in the file; 0: decoding fails
        std::string error; // the failure's message
    };
    const bytes png = test::png_file(3, 2, 3), jpeg = test::jpeg_file(8, 8, 3);
    // The last two rows each break one limit alone: 16385 x 1 has few pixels but a side over
    // 16384, while 8192 x 4097 keeps both sides below that and fails on its 33,562,624 pixels.
    const row rows[] = {
        {"rgb png", png, 3, ""},
        {"grey png", test::png_file(3, 2, 1), 1, ""},
        {"grey and alpha png", test::png_file(3, 2, 2), 2, ""},
        {"rgba png", test::png_file(3, 2, 4), 4, ""},
        {"colour jpeg", jpeg, 3, ""},
        {"no picture", bytes{'h', 'e', 'l', 'l', 'o'}, 0, "unknown image type"},
        {"empty", bytes{}, 0, "unknown image type"},
        {"gif", test::gif_file(), 0, "unknown image type"},
        {"bmp", test::bmp_file(2, 2), 0, "unknown image type"},
        {"psd", test::psd_file(), 0, "unknown image type"},
        {"png signature only", cut(png, 8), 0, ""},
        {"png cut after its header", cut(png, 33), 0, ""},
        {"png cut in its pixels", cut(png, png.size() - 16), 0, ""},
        {"jpeg start only", cut(jpeg, 2), 0, ""},
        {"jpeg cut in its tables", cut(jpeg, 100), 0, ""},
        {"header of 60000 x 60000", test::png_claiming(60000, 60000), 0, "Picture is too large: 60000 x 60000"},
        {"jpeg of 60000 x 60000", test::jpeg_claiming(60000, 60000), 0, "Picture is too large: 60000 x 60000"},
        {"jpeg huffman table of too many codes", test::jpeg_with_oversized_huffman_table(), 0, ""},
        {"png chunk claiming 2 GB", claiming_chunk(png, 0x7FFFFFF0), 0,
         "Corrupt PNG: a chunk runs past the end of the file"},
        {"png with an empty first pixel chunk", claiming_chunk(png, 0), 0,
         "Corrupt PNG: an empty first image data chunk"},
        {"side above 16384", test::png_claiming(16385, 1), 0, "Picture is too large: 16385 x 1"},
        {"too many pixels", test::png_claiming(8192, 4097), 0, "Picture is too large: 8192 x 4097"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.channels == 0) {
            const std::string text =
                test::quiet_exception_text<std::runtime_error>([&] { io::decode_texture_file(r.file, false); });
            // A failing row without a message pins only the start of the text, so the decoder's
            // wording is free to change.
            if (r.error.empty())
                EXPECT_TRUE(text.rfind("At libs/scene/", 0) == 0) << text; // the decoder's own reason
            else
                EXPECT_TRUE(test::is_engine_error(text, r.error)) << text;
            continue;
        }
        const io::texture_data_t data = io::decode_texture_file(r.file, false);
        // Three-channel pictures are stored as RGBA8 while `channels` keeps the file's count, so a
        // 3 x 2 RGB picture takes 24 bytes, not 18.
        const int stored = r.channels == 3 ? 4 : r.channels;
        EXPECT_EQ(data.channels, r.channels);
        EXPECT_EQ(data.format, r.channels == 1 ? fmt::R8 : r.channels == 2 ? fmt::RG8 : fmt::RGBA8);
        ASSERT_EQ(data.pixels.size(), std::size_t(data.width * data.height * stored));
        // PNG files begin with 0x89 and JPEG files with 0xFF. The empty row has already left the
        // loop body, so there is a first byte to read.
        const bool lossless = r.file[0] == 0x89;
        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                for (int c = 0; c < stored; ++c) {
                    // Samples are interleaved row by row: with width 3 and 4 stored channels, x =
                    // 1, y = 1, c = 2 is at (3 + 1) * 4 + 2 = 18.
                    const int got = data.pixels[std::size_t(((y * data.width) + x) * stored + c)];
                    // The added alpha has no counterpart in the file, so it must be handled before
                    // the comparisons with generated samples.
                    if (c == 3 && r.channels == 3) {
                        EXPECT_EQ(got, 255);
                    } else if (lossless) {
                        EXPECT_EQ(got, test::sample(x, y, c)) << x << "," << y << "," << c;
                    } else {
                        EXPECT_NEAR(got, test::sample(x, y, r.channels == 1 ? 0 : c), 12) << x << "," << y;
                    }
                }
    }
    const io::texture_data_t rgb = io::decode_texture_file(png, false);
    EXPECT_EQ(rgb.width, 3);
    EXPECT_EQ(rgb.height, 2);
    EXPECT_EQ(rgb.pixels.size(), 24u);

    // The decoder's buffer travels with the record: copies are deep, moves keep it.
    io::texture_data_t copy = rgb;
    EXPECT_NE(copy.pixels.data(), rgb.pixels.data());
    EXPECT_EQ(copy.pixels, rgb.pixels);
    copy.pixels[0] ^= 0xFF;
    EXPECT_FALSE(copy.pixels == rgb.pixels);
    const uint8_t* kept = copy.pixels.data();
    const io::texture_data_t moved = std::move(copy);
    EXPECT_EQ(moved.pixels.data(), kept);
    EXPECT_EQ(moved.pixels.size(), 24u);
    EXPECT_EQ(io::texture_data_t{}.pixels, bytes{});
}

TEST(texture_file, flip_stores_the_rows_bottom_up_for_that_decode_only) {
    const bytes png = test::png_file(3, 2, 1);
    const auto up = io::decode_texture_file(png, false), flipped = io::decode_texture_file(png, true);
    // With one channel a row is 3 bytes, so the 6-byte picture splits into its two rows at offset
    // 3.
    EXPECT_EQ(bytes(flipped.pixels.begin(), flipped.pixels.begin() + 3), bytes(up.pixels.begin() + 3, up.pixels.end()));
    EXPECT_EQ(bytes(flipped.pixels.begin() + 3, flipped.pixels.end()), bytes(up.pixels.begin(), up.pixels.begin() + 3));
    // Decoding once more without the flip shows that the flipped decode left no setting behind.
    EXPECT_EQ(io::decode_texture_file(png, false).pixels, up.pixels);
}

TEST(texture_file, descriptors_of_regular_files_only_and_their_position_is_kept) {
    test::temp_dir dir;
    const bytes png = test::png_file(3, 2, 4);
    const auto path = dir.write("a.png", std::string(png.begin(), png.end()));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Starting at offset 5 catches both mistakes: a reader that begins at the current position
    // would miss the signature, and one that does not restore it would fail the check after the
    // load.
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    EXPECT_EQ(io::load_texture_file(fd, false).pixels, test::raw_pixels(3, 2, 4));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
    ::close(fd);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::write(pipe_fds[1], png.data(), 64), 64);
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int bad : {pipe_fds[0], folder, -1})
        test::expect_engine_error<std::runtime_error>([&] { io::read_descriptor_file(bad); },
                                                      "the descriptor is not a regular file");
    char left[64];
    // The write end is still open, so a short count, or a read that blocks, would mean that the
    // refused call had taken bytes.
    EXPECT_EQ(::read(pipe_fds[0], left, sizeof left), 64); // nothing was consumed from the pipe
    for (int fd_open : {pipe_fds[0], pipe_fds[1], folder}) ::close(fd_open);
}

} // namespace
