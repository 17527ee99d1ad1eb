// Feeds arbitrary bytes to the ".vbin" reader. The first byte picks the mode:
//   even: the rest is an encrypted file; it must decrypt and inflate or fail with an engine error
//   odd:  the rest is a payload, encrypted here in the standard layout; it must decrypt back to
//         exactly the payload, and inflating it must succeed or fail with an engine error
// The key is one made up for fuzzing only. Run with -close_fd_mask=2: the engine error check prints
// every rejected file to standard error.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/utils/internal/resources/resource_io/encrypted_resource.hpp"
#include "vnt/utils/internal/resources/resource_io/filesystem_decrypter.hpp"

namespace {

unsigned char fuzz_key[crypto_secretstream_xchacha20poly1305_KEYBYTES];

// A resource over bytes in memory.
class memory_resource : public vnt::resource {
public:
    explicit memory_resource(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::istream& reader() override {
        if (m_open) throw std::runtime_error("Resource already opened");
        m_stream = std::istringstream(m_bytes);
        m_open = true;
        return m_stream;
    }
    std::ostream& writer() override { throw std::runtime_error("read only"); }
    std::string path() override { return "memory.vbin"; }
    bool is_open() const override { return m_open; }
    void close() override { m_open = false; }

private:
    std::string m_bytes;
    std::istringstream m_stream;
    bool m_open = false;
};

std::string encrypt(const uint8_t* data, size_t size) {
    crypto_secretstream_xchacha20poly1305_state state;
    std::string file(crypto_secretstream_xchacha20poly1305_HEADERBYTES, '\0');
    crypto_secretstream_xchacha20poly1305_init_push(&state, reinterpret_cast<unsigned char*>(file.data()), fuzz_key);
    size_t at = 0;
    for (;;) {
        const size_t n = std::min<size_t>(4096, size - at);
        const bool last = n < 4096;
        std::string chunk(n + crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
        crypto_secretstream_xchacha20poly1305_push(
            &state, reinterpret_cast<unsigned char*>(chunk.data()), nullptr, data + at, n, nullptr, 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        file += chunk;
        at += n;
        if (last) return file;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) std::abort();
    for (size_t i = 0; i < sizeof(fuzz_key); ++i) fuzz_key[i] = static_cast<unsigned char>(0xA0 + i);
    char hex[2 * sizeof(fuzz_key) + 1];
    sodium_bin2hex(hex, sizeof(hex), fuzz_key, sizeof(fuzz_key));
    setenv("VNT_RESOURCE_KEY", hex, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool own_payload = data[0] & 1;
    ++data;
    --size;
    if (own_payload) {
        auto file = std::make_shared<memory_resource>(encrypt(data, size));
        const auto plain = vnt::filesystem_decrypter::decrypt(file);
        if (plain != std::vector<uint8_t>(data, data + size)) std::abort();
        if (file->is_open()) std::abort();
        try {
            vnt::encrypted_resource(file).read_all();
        } catch (const std::runtime_error&) {}
        return 0;
    }
    auto file = std::make_shared<memory_resource>(std::string(reinterpret_cast<const char*>(data), size));
    try {
        vnt::encrypted_resource(file).read_all();
    } catch (const std::runtime_error&) {}
    if (file->is_open()) std::abort();
    return 0;
}
