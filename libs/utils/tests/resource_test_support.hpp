/*
 * Gives the resource tests their means of observing and feeding the code: a recorder that
 * registers with the logger for its lifetime, small text and byte helpers, and a writer of
 * encrypted files. To make such a file, a test creates the key, which also installs it in the
 * environment, compresses the content, encrypts it as a sequence of tagged messages and writes the
 * bytes to disk.
 */
#pragma once
// Helpers shared by the resource tests: a log recorder, a secret key of the test's own, and a
// writer of encrypted ".vbin" files made with libsodium's push API.
#include <sodium.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vnt/test/exception_text.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::test {

// Collects the records that reach the logger while it lives.
class log_recorder {
public:
    struct record {
        severity_level level;
        std::string tag;
        std::string line;
    };

    // The callback keeps a pointer to this object and is registered in the constructor body, when
    // the mutex and the list already exist. It locks because records may arrive from other
    // threads.
    log_recorder()
        : m_consumer(std::make_shared<log_consumer_fn>([this](severity_level level, const char* tag, const char* line) {
              std::lock_guard lock(m_mutex);
              m_records.push_back({level, tag, line});
          })) {
        logger::add_consumer(m_consumer);
    }
    // Unregisters first, while the members the callback uses are still alive.
    ~log_recorder() { logger::remove_consumer(m_consumer); }

    // Returns copies, so the result stays valid while further records come in.
    std::vector<record> at(severity_level level) const {
        std::lock_guard lock(m_mutex);
        std::vector<record> out;
        for (const auto& r : m_records)
            if (r.level == level) out.push_back(r);
        return out;
    }
    std::string all_text() const {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (const auto& r : m_records) out += r.line + "\n";
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<record> m_records;
    log_consumer m_consumer;
};

inline bool ends_with(const std::string& s, const std::string& end) {
    // The size check comes first because the subtraction would wrap around for a string shorter
    // than the ending. An empty ending matches any string.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The text of a record after its "[vnt_sdk|time|LEVEL][tag] " prefix.
inline std::string record_text(const std::string& line) {
    // The bracket before the tag is followed by "[" and not by a space, so the first match is the
    // end of the tag. A line without a match is returned whole.
    const auto end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

using bytes = std::vector<uint8_t>;

inline bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

inline bytes zlib_compress(const bytes& plain, int level = Z_DEFAULT_COMPRESSION) {
    // Starts as the upper bound for the output. compress2 replaces it with the real length, to
    // which the buffer is then cut. A failure gives an empty result.
    uLongf size = compressBound(plain.size());
    bytes out(size);
    if (compress2(out.data(), &size, plain.data(), plain.size(), level) != Z_OK) return {};
    out.resize(size);
    return out;
}

// A key made for the test process and put into the engine setting.
struct test_key {
    unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    std::string hex;
    test_key() {
        // Only a negative result is a failure; a repeated call returns 1.
        if (sodium_init() < 0) std::abort();
        crypto_secretstream_xchacha20poly1305_keygen(key);
        // Two hex digits for each byte and one place for the closing NUL.
        char text[2 * sizeof(key) + 1];
        sodium_bin2hex(text, sizeof(text), key, sizeof(key));
        hex = text;
        install();
    }
    // Replaces a key that is already set. The variable stays set after this object is gone.
    void install() const { setenv("VNT_RESOURCE_KEY", hex.c_str(), 1); }
};

// The layout of one message in a made-up ".vbin" file: its plaintext and its tag.
struct vbin_message {
    bytes plain;
    unsigned char tag;
};

// The header goes first because decryption needs it to start. Each message advances the shared
// state, so the messages can only be read back in the order written.
inline bytes vbin_encrypt(const unsigned char* key, const std::vector<vbin_message>& messages) {
    crypto_secretstream_xchacha20poly1305_state state;
    bytes file(crypto_secretstream_xchacha20poly1305_HEADERBYTES);
    crypto_secretstream_xchacha20poly1305_init_push(&state, file.data(), key);
    for (const auto& m : messages) {
        // Encryption adds a fixed number of bytes to each message, so even an empty one takes up
        // space.
        bytes chunk(m.plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
        unsigned long long length = 0;
        crypto_secretstream_xchacha20poly1305_push(&state, chunk.data(), &length, m.plain.data(), m.plain.size(),
                                                   nullptr, 0, m.tag);
        file.insert(file.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return file;
}

// The standard layout: messages of 4096 bytes and a shorter final one.
inline bytes vbin_encrypt(const unsigned char* key, const bytes& payload) {
    std::vector<vbin_message> messages;
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = std::min<std::size_t>(4096, payload.size() - at);
        // Only a message shorter than 4096 bytes ends the file. A payload of 5000 gives 4096 and
        // 904; one of exactly 4096 gives a full message and an empty final one; an empty payload
        // gives just the empty final one.
        const bool last = n < 4096;
        messages.push_back({bytes(payload.begin() + at, payload.begin() + at + n),
                            static_cast<unsigned char>(last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                            : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)});
        at += n;
        if (last) break;
    }
    return vbin_encrypt(key, messages);
}

inline void write_bytes(const std::filesystem::path& path, const bytes& data) {
    // Lets a test name a file in a folder that does not exist yet.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bytes read_bytes(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace vnt::test
