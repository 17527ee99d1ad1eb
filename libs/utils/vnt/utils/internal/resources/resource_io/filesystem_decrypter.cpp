#include "vnt/utils/internal/resources/resource_io/filesystem_decrypter.hpp"

#include <cstdlib>
#include <cstring>

#include <sodium.h>

#include "vnt/utils/error.hpp"

namespace vnt {
namespace {

constexpr std::size_t header_size = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t plain_chunk = 4096;
constexpr std::size_t cipher_chunk = plain_chunk + crypto_secretstream_xchacha20poly1305_ABYTES;

// The key, wiped when it goes out of scope.
struct resource_key {
    unsigned char bytes[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    resource_key() {
        const char* hex = std::getenv(filesystem_decrypter::key_variable);
        if (hex == nullptr || *hex == '\0')
            VNT_THROW(std::string("The key of encrypted resources is not set: put 64 hexadecimal digits into ") +
                      filesystem_decrypter::key_variable);
        const std::size_t length = std::strlen(hex);
        std::size_t decoded = 0;
        const char* end = nullptr;
        if (length != 2 * sizeof(bytes) ||
            sodium_hex2bin(bytes, sizeof(bytes), hex, length, nullptr, &decoded, &end) != 0 ||
            decoded != sizeof(bytes) || end != hex + length) {
            sodium_memzero(bytes, sizeof(bytes));
            VNT_THROW(std::string("The key of encrypted resources in ") + filesystem_decrypter::key_variable +
                      " must be 64 hexadecimal digits");
        }
    }
    ~resource_key() { sodium_memzero(bytes, sizeof(bytes)); }
    resource_key(const resource_key&) = delete;
    resource_key& operator=(const resource_key&) = delete;
};

struct close_on_exit {
    resource& file;
    ~close_on_exit() { file.close(); }
};

} // namespace

std::vector<uint8_t> filesystem_decrypter::decrypt(std::shared_ptr<resource> file) {
    VNT_CHECK(sodium_init() != -1);

    std::vector<uint8_t> result;
    std::istream& in = file->reader();
    if (!in) VNT_THROW("Could't open " + file->path());
    close_on_exit closer{*file};

    unsigned char header[header_size] = {};
    in.read(reinterpret_cast<char*>(header), header_size);

    crypto_secretstream_xchacha20poly1305_state state;
    {
        resource_key key;
        if (crypto_secretstream_xchacha20poly1305_init_pull(&state, header, key.bytes) != 0)
            VNT_THROW("Vantor error 11");
    }

    unsigned char input[cipher_chunk];
    unsigned char output[plain_chunk];
    for (;;) {
        in.read(reinterpret_cast<char*>(input), cipher_chunk);
        const auto read = static_cast<unsigned long long>(in.gcount());
        const bool at_end = in.eof();

        unsigned long long length = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&state, output, &length, &tag, input, read, nullptr, 0) != 0)
            VNT_THROW("Vantor error 12");
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL && !at_end) VNT_THROW("Vantor error 13");
        result.insert(result.end(), output, output + length);
        if (at_end) {
            // Without the final tag the file may have lost messages at its end.
            if (tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL) VNT_THROW("Vantor error 14");
            break;
        }
    }
    sodium_memzero(&state, sizeof(state));
    return result;
}

} // namespace vnt
