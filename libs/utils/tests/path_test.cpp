/*
 * Checks conversion between UTF-8 strings and filesystem paths, and the matching of file
 * extensions. Only backslashes change on a round trip, and non-ASCII names must lead to the same
 * file on disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/path.hpp"

namespace {

TEST(path, round_trip_turns_backslashes_into_slashes_and_keeps_everything_else) {
    struct row {
        std::string in;
        std::string out;
    };
    // Doubled slashes, "." and ".." come back as they went in, so the conversion does not
    // normalise the path.
    const row rows[] = {
        {"C:\\res\\a.png", "C:/res/a.png"},
        {"effects\\mask\\config.json", "effects/mask/config.json"},
        {"file:///home/u/a", "file:///home/u/a"},
        {"//server//share/x", "//server//share/x"},
        {"/home/u/Грим\\café 効果.png", "/home/u/Грим/café 効果.png"},
        {"relative/./a/../b", "relative/./a/../b"},
        {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(vnt::path_to_utf8(vnt::utf8_to_path(r.in)), r.out) << r.in;
}

TEST(path, utf8_names_reach_the_same_file) {
    vnt::test::temp_dir dir;
    const std::string name = vnt::path_to_utf8(dir.path()) + "/Ünïcödé 名前.txt";
    { std::ofstream(vnt::utf8_to_path(name)) << "hello"; }
    // The writing stream was a temporary and is already closed, so the contents are on disk when
    // read here.
    EXPECT_EQ(vnt::test::read_file(dir / "Ünïcödé 名前.txt"), "hello");
    EXPECT_EQ(vnt::path_to_utf8(dir / "Ünïcödé 名前.txt"), name);
}

} // namespace

TEST(path, extensions_match_without_regard_to_letter_case) {
    struct row {
        const char* path;
        bool png_or_jpeg;
    };
    // std::filesystem rules decide the odd rows: ".png" is a file name without an extension,
    // "a.png/" has an empty file name, and in "x.jpg.ktx" only the last suffix counts.
    const row rows[] = {
        {"a/b.png", true}, {"a/B.PNG", true}, {"photo.JpEg", true},    {"x.jpg.ktx", false}, {"noext", false},
        {".png", false},   {"a.png/", false}, {"dir.png/file", false}, {"a.pngx", false},    {"a.", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(vnt::match_extesions(vnt::utf8_to_path(r.path), ".png", ".JPG", ".jpeg"), r.png_or_jpeg) << r.path;
    EXPECT_TRUE(vnt::match_extesions("f.TTF", ".ttf"));
    EXPECT_FALSE(vnt::match_extesions("f.ttf", ".otf", ".woff"));
}
