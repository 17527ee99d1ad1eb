/*
 * Tests reading of encrypted files: a 24-byte header, then separately authenticated chunks whose
 * decrypted content is a zlib stream. Payloads are encrypted by a test helper, written to a
 * temporary directory and read back through encrypted_resource or the decrypter beneath it. The
 * damage table starts from one good file and expects a particular error for each change. Further
 * tests cover a wrong key, a missing or malformed key setting, and operations the wrapper refuses.
 */
#include <gtest/gtest.h>

#include <random>

#include "resource_test_support.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/internal/resources/resource_io/encrypted_resource.hpp"
#include "vnt/utils/internal/resources/resource_io/filesystem_decrypter.hpp"
#include "vnt/utils/internal/resources/resource_io/resource_impl.hpp"
#include "vnt/utils/internal/zlib/zlib_compressor.hpp"

using vnt::test::bytes;

using vnt::test::ends_with;
using vnt::test::exception_text;

namespace {

constexpr unsigned char message_tag = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
constexpr unsigned char final_tag = crypto_secretstream_xchacha20poly1305_TAG_FINAL;

// The fixed seed gives the same bytes on every run, so sizes and failures can be reproduced.
bytes noise(std::size_t n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(gen());
    return b;
}

// A zlib stream of exactly `size` bytes: stored (level 0) noise.
bytes zlib_stream_of_size(std::size_t size) {
    // Level 0 stores the data unpacked, which costs 11 bytes: 2 of zlib header, 5 of block header
    // and 4 of checksum. The size must be at least 11, since the unsigned subtraction would wrap,
    // and small enough for a single stored block.
    bytes stream = vnt::test::zlib_compress(noise(size - 11), 0);
    EXPECT_EQ(stream.size(), size);
    return stream;
}

class vbin : public ::testing::Test {
protected:
    // Tests that change VNT_RESOURCE_KEY have to come back to this key through install().
    vnt::test::test_key key;
    vnt::test::temp_dir dir;

    // Returns a resource for the file just written; the caller decides whether to wrap it.
    std::shared_ptr<vnt::resource> write(const std::string& name, const bytes& file) {
        const auto path = dir / name;
        vnt::test::write_bytes(path, file);
        return std::make_shared<vnt::resource_impl<std::fstream>>(path.string());
    }
    // Gives the text of the exception raised by reading, or a marker that matches no expected
    // error. It also checks that the underlying file was closed on the way out.
    std::string failure(const std::shared_ptr<vnt::resource>& file) {
        try {
            vnt::encrypted_resource(file).read_all();
        } catch (const std::exception& e) {
            EXPECT_FALSE(file->is_open());
            return e.what();
        }
        return "no exception";
    }
};

} // namespace

TEST_F(vbin, chunk_layout_and_round_trip) {
    const bytes payload = zlib_stream_of_size(10000);
    const bytes file = vnt::test::vbin_encrypt(key.key, payload);
    // 10000 bytes split into 4096 + 4096 + 1808. Every chunk grows by 17 bytes, one for the tag
    // and 16 for the authentication code, giving 4113, 4113 and 1825 after the 24-byte header.
    EXPECT_EQ(file.size(), 24u + 4113 + 4113 + 1825);

    auto plain = write("a.png.vbin", file);
    EXPECT_EQ(vnt::filesystem_decrypter::decrypt(plain), payload);
    EXPECT_FALSE(plain->is_open());

    vnt::encrypted_resource encrypted(plain);
    const bytes content = encrypted.read_all();
    bytes expected;
    // The expected content comes from inflating the original payload directly, without any
    // encryption.
    vnt::zlib_decompressor().process(payload.data(), static_cast<uint32_t>(payload.size()), expected);
    EXPECT_EQ(content.size(), 10000u - 11);
    EXPECT_EQ(content, expected);
    // A second read must begin at the header again, with fresh decryption state.
    EXPECT_EQ(encrypted.read_all(), content) << "read again";
    EXPECT_TRUE(ends_with(encrypted.path(), "a.png.vbin"));
}

TEST_F(vbin, a_multiple_of_4096_ends_with_an_empty_final_chunk) {
    const bytes payload = zlib_stream_of_size(8192);
    const bytes file = vnt::test::vbin_encrypt(key.key, payload);
    // 8192 fills two chunks exactly, so the final tag travels in a third chunk with no data, which
    // is 17 bytes long.
    EXPECT_EQ(file.size(), 24u + 4113 + 4113 + 17);
    EXPECT_EQ(vnt::filesystem_decrypter::decrypt(write("b.vbin", file)), payload);
}

TEST_F(vbin, damaged_files_are_rejected) {
    const bytes payload = zlib_stream_of_size(10000);
    const bytes good = vnt::test::vbin_encrypt(key.key, payload);

    struct damage {
        const char* what;
        bytes file;
        const char* error;
    };
    std::vector<damage> cases;
    // Cuts exactly at a chunk border: the two chunks left are whole, but neither carries the final
    // tag.
    cases.push_back({"last chunk removed", bytes(good.begin(), good.end() - 1825), "Vantor error 12"});
    // 5000 bytes after the header are one whole chunk of 4113 and 887 bytes of the next.
    cases.push_back({"cut inside a chunk", bytes(good.begin(), good.begin() + 24 + 5000), "Vantor error 12"});
    cases.push_back({"ten bytes", bytes(good.begin(), good.begin() + 10), "Vantor error 12"});
    cases.push_back({"header only", bytes(good.begin(), good.begin() + 24), "Vantor error 12"});
    // The places hit are the first byte after the header, a byte inside the second chunk, and the
    // last byte of the file.
    for (std::size_t at : {24u, 24u + 4113 + 100, static_cast<unsigned>(good.size() - 1)}) {
        bytes changed = good;
        // Flipping a single bit must be enough for authentication to fail.
        changed[at] ^= 0x01;
        cases.push_back({"changed byte", changed, "Vantor error 12"});
    }
    bytes trailing = good;
    // The last chunk is shorter than 4113 bytes, so the 40 extra bytes run straight on from it
    // with no border between them.
    const bytes more = noise(40);
    trailing.insert(trailing.end(), more.begin(), more.end());
    cases.push_back({"data after the final chunk", trailing, "Vantor error 12"});

    // A final-tagged full chunk followed by another chunk.
    cases.push_back({"final tag before the end",
                     vnt::test::vbin_encrypt(key.key, {{bytes(payload.begin(), payload.begin() + 4096), final_tag},
                                                       {bytes(payload.begin() + 4096, payload.end()), final_tag}}),
                     "Vantor error 13"});
    // Every chunk authenticates, but nothing marks the end of the stream.
    cases.push_back(
        {"no final tag",
         vnt::test::vbin_encrypt(key.key, {{bytes(payload.begin(), payload.begin() + 4096), message_tag},
                                           {bytes(payload.begin() + 4096, payload.begin() + 8192), message_tag},
                                           {bytes(payload.begin() + 8192, payload.end()), message_tag}}),
         "Vantor error 14"});
    // Decrypts fine, but is not a complete zlib stream.
    cases.push_back({"payload does not inflate",
                     vnt::test::vbin_encrypt(key.key, bytes(payload.begin(), payload.begin() + 6000)),
                     "does not hold a complete zlib stream"});
    // Encryption is valid here, but zero bytes are not a zlib stream; even an empty text deflates
    // to a few bytes.
    cases.push_back(
        {"empty payload", vnt::test::vbin_encrypt(key.key, bytes{}), "does not hold a complete zlib stream"});

    vnt::test::capture_stderr err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A separate file name per case keeps the cases from overwriting each other.
        const std::string text = failure(write("case" + std::to_string(i) + ".vbin", cases[i].file));
        EXPECT_NE(text.find(cases[i].error), std::string::npos) << cases[i].what << ": " << text;
        EXPECT_EQ(text.rfind("At libs/utils/vnt/utils/internal/resources/resource_io/", 0), 0u) << text;
    }
    EXPECT_NE(err.text().find("VantorSDK error: At "), std::string::npos);
}

TEST_F(vbin, a_file_of_another_key_does_not_authenticate) {
    unsigned char other[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    // A freshly generated random key, so the file is well formed but belongs to someone else's
    // key.
    crypto_secretstream_xchacha20poly1305_keygen(other);
    vnt::test::capture_stderr err;
    EXPECT_TRUE(ends_with(failure(write("other.vbin", vnt::test::vbin_encrypt(other, zlib_stream_of_size(100)))),
                          ". Vantor error 12"));
}

TEST_F(vbin, the_key_setting_is_required_and_never_shown) {
    auto file = write("k.vbin", vnt::test::vbin_encrypt(key.key, zlib_stream_of_size(100)));
    vnt::test::capture_stderr err;

    unsetenv("VNT_RESOURCE_KEY");
    EXPECT_NE(failure(file).find("The key of encrypted resources is not set"), std::string::npos);

    // One digit short, one too many, two characters that are not hexadecimal, and the right length
    // made of spaces.
    for (std::string bad : {key.hex.substr(0, 63), key.hex + "0", "zz" + key.hex.substr(2), std::string(64, ' ')}) {
        setenv("VNT_RESOURCE_KEY", bad.c_str(), 1);
        const std::string text = failure(file);
        EXPECT_NE(text.find("must be 64 hexadecimal digits"), std::string::npos) << text;
    }
    key.install();
    // The same resource works once the key is back, so the setting is looked up again and earlier
    // failures leave nothing behind.
    EXPECT_NO_THROW(vnt::encrypted_resource(file).read_all());
    // The first two bad values begin with these 16 digits, so an error message that echoed either
    // of them would be caught here.
    EXPECT_EQ(err.text().find(key.hex.substr(0, 16)), std::string::npos);
}

TEST_F(vbin, streams_are_refused_and_wrapping_twice_is_an_error) {
    auto file = write("s.vbin", vnt::test::vbin_encrypt(key.key, zlib_stream_of_size(100)));
    auto encrypted = std::make_shared<vnt::encrypted_resource>(file);
    vnt::test::capture_stderr err;
    // Catches std::logic_error alone; an exception of another type escapes and fails the test.
    const auto logic_text = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::logic_error& e) {
            return std::string(e.what());
        }
        return std::string("no logic_error");
    };
    EXPECT_TRUE(ends_with(logic_text([&] { encrypted->reader(); }),
                          ". `encrypted_resource` don't support streamed reading, use `read_all`"));
    EXPECT_TRUE(ends_with(logic_text([&] { encrypted->writer(); }), ". `encrypted_resource` do't support writing"));
    EXPECT_TRUE(
        ends_with(logic_text([&] { encrypted->write_all({1}); }), ". `encrypted_resource` do't support writing"));
    EXPECT_TRUE(ends_with(logic_text([&] { vnt::encrypted_resource twice(encrypted); }),
                          ". `encrypted_resource` could not wrap instances of the same class"));
    // Header, 100 payload bytes and the 17 bytes of one chunk: the file still has its original 141
    // bytes.
    EXPECT_EQ(vnt::test::read_bytes(dir / "s.vbin").size(), 24u + 100 + 17) << "write_all wrote nothing";
}
