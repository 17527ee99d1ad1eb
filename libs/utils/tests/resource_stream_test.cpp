/*
 * Checks the stream behind a single file resource: opening, closing, whole reads and writes, and
 * the errors when a file does not open. A resource holds one stream at a time, so reader() or
 * writer() must be followed by close() before the next opening, while read_all() and write_all()
 * open and close on their own.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "resource_test_support.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/internal/resources/resource_io/resource_impl.hpp"

using file_resource = vnt::resource_impl<std::fstream>;

using vnt::test::ends_with;
using vnt::test::exception_text;

TEST(resource_stream, one_reader_at_a_time) {
    vnt::test::temp_dir dir;
    file_resource r(dir.write("a.txt", "abc").string());
    r.reader();
    EXPECT_TRUE(r.is_open());
    const std::string text = exception_text([&] { r.reader(); });
    EXPECT_TRUE(ends_with(text, ". Resource already opened")) << text;
    // Asking for a writer is refused as well, so reading and writing cannot overlap on one
    // resource.
    EXPECT_TRUE(ends_with(exception_text([&] { r.writer(); }), ". Resource already opened"));
    EXPECT_TRUE(r.is_open()) << "the open stream stays open";
    r.close();
    EXPECT_FALSE(r.is_open());
    std::string line;
    // After close() the file opens again and is read from its start.
    std::getline(r.reader(), line);
    EXPECT_EQ(line, "abc");
}

TEST(resource_stream, read_all_reads_the_whole_file_each_time) {
    vnt::test::temp_dir dir;
    std::string content(100000, '\0');
    // Since 31 is odd, the low byte runs through all 256 values, including NUL and line ends that
    // text handling would alter.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
    file_resource r(dir.write("blob.bin", content).string());
    const auto first = r.read_all();
    EXPECT_FALSE(r.is_open());
    EXPECT_EQ(first, vnt::test::to_bytes(content));
    EXPECT_EQ(r.read_all(), first);
}

TEST(resource_stream, write_all_truncates_and_closes) {
    vnt::test::temp_dir dir;
    // Longer than the three new bytes, so a write without truncation would leave a visible rest.
    const auto path = dir.write("out.bin", "a much longer previous content");
    file_resource r(path.string());
    r.write_all({1, 2, 3});
    EXPECT_FALSE(r.is_open());
    EXPECT_EQ(vnt::test::read_bytes(path), (vnt::test::bytes{1, 2, 3}));
}

TEST(resource_stream, files_that_cannot_be_opened) {
    vnt::test::temp_dir dir;
    const std::string missing = (dir / "missing.png").string();
    file_resource r(missing);
    const std::string text = exception_text([&] { r.reader(); });
    EXPECT_EQ(text.rfind("At libs/utils/vnt/utils/internal/resources/resource_io/resource_impl", 0), 0u) << text;
    EXPECT_TRUE(ends_with(text, ". The file cannot be opened: " + missing)) << text;
    EXPECT_FALSE(r.is_open());
    EXPECT_THROW(r.read_all(), std::runtime_error);

    file_resource no_folder((dir / "no/such/folder/x").string());
    // The writer does not create missing parent folders.
    EXPECT_THROW(no_folder.writer(), std::runtime_error);

    // A folder is found by lookups but has no content: it does not open.
    file_resource folder(dir.path().string());
    // On Linux a folder can be opened read-only and fails only when read, so a plain open alone
    // would not refuse it.
    EXPECT_TRUE(
        ends_with(exception_text([&] { folder.read_all(); }), "The file cannot be opened: " + dir.path().string()));
}
