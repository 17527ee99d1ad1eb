/*
 * Tests how the URL handlers turn a file URL into a readable resource and when they use the
 * encrypted variant, named by adding ".vbin" to the path. Real files in a temporary folder are
 * opened through local_file_handler, and the type of the returned resource shows which variant was
 * picked. no_file_handler is the counterpart that finds nothing.
 */
#include <gtest/gtest.h>

#include "resource_test_support.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/internal/resources/handlers/local_file_handler.hpp"
#include "vnt/utils/internal/resources/resource_io/encrypted_resource.hpp"
#include "vnt/utils/internal/resources/resource_io/resource_impl.hpp"

using vnt::test::ends_with;
using vnt::test::exception_text;

namespace {

// The using-declaration makes encrypted_path callable from the tests as a public name.
struct exposed_handler : vnt::local_file_handler {
    using vnt::url_scheme_handler::encrypted_path;
};

Url::Url file_url(const std::filesystem::path& p) { return Url::Url("file://" + p.string()); }

} // namespace

TEST(url_scheme_handler, plain_file_preferred_then_encrypted_variant) {
    vnt::test::temp_dir dir;
    vnt::test::test_key key;
    vnt::local_file_handler handler;
    EXPECT_EQ(handler.scheme(), "file");

    // The content is compressed first and encrypted second; read_all must undo both and give back
    // "enc".
    vnt::test::write_bytes(dir / "a.png.vbin",
                           vnt::test::vbin_encrypt(key.key, vnt::test::zlib_compress(vnt::test::to_bytes("enc"))));
    auto only_encrypted = handler.get_resource(file_url(dir / "a.png"));
    ASSERT_NE(dynamic_cast<vnt::encrypted_resource*>(only_encrypted.get()), nullptr);
    EXPECT_EQ(only_encrypted->path(), (dir / "a.png.vbin").string());
    EXPECT_EQ(only_encrypted->read_all(), vnt::test::to_bytes("enc"));

    // The encrypted file is still there, so the next lookup has both to choose from and must take
    // the plain one.
    dir.write("a.png", "plain");
    auto both = handler.get_resource(file_url(dir / "a.png"));
    ASSERT_NE(dynamic_cast<vnt::resource_impl<std::fstream>*>(both.get()), nullptr);
    EXPECT_EQ(both->read_all(), vnt::test::to_bytes("plain"));
}

TEST(url_scheme_handler, existence_counts_folders_and_encrypted_files) {
    vnt::test::temp_dir dir;
    vnt::local_file_handler handler;
    // Only the encrypted name exists. It makes "sub/x" count as a resource but not as a file,
    // since is_file_exists looks at the exact path.
    dir.write("sub/x.vbin", "");
    EXPECT_TRUE(handler.is_resource_exists(file_url(dir / "sub")));
    EXPECT_TRUE(handler.is_resource_exists(file_url(dir / "sub" / "x")));
    EXPECT_FALSE(handler.is_file_exists(file_url(dir / "sub" / "x")));
    EXPECT_FALSE(handler.is_resource_exists(file_url(dir / "none")));
}

TEST(url_scheme_handler, encrypted_path_has_only_a_path) {
    const Url::Url encrypted = exposed_handler::encrypted_path(Url::Url("file:///C:/res/a.png"));
    EXPECT_EQ(encrypted.scheme(), "");
    // The slash in front of the drive letter goes away together with the scheme, which leaves a
    // usable Windows path.
    EXPECT_EQ(encrypted.path(), "C:/res/a.png.vbin");
}

TEST(url_scheme_handler, missing_files_and_the_no_file_handler) {
    vnt::test::temp_dir dir;
    vnt::local_file_handler handler;
    vnt::no_file_handler nothing;
    vnt::test::capture_stderr err;
    const auto missing = file_url(dir / "none.png");
    const std::string text = exception_text([&] { handler.get_resource(missing); });
    // Searching back from position 0 matches only at the start, so the message must open with the
    // source location.
    EXPECT_EQ(text.rfind("At libs/utils/vnt/utils/internal/resources/handlers/url_scheme_handler", 0), 0u) << text;
    EXPECT_NE(text.find(". Attempted to get not existing resource: " + missing.path()), std::string::npos) << text;

    // The file really exists, so the refusals below come from the handler itself and not from a
    // missing file.
    dir.write("there.png", "x");
    EXPECT_EQ(nothing.scheme(), "");
    EXPECT_FALSE(nothing.is_resource_exists(file_url(dir / "there.png")));
    EXPECT_THROW(nothing.get_resource(file_url(dir / "there.png")), std::runtime_error);
}
