/*
 * Decrypts a whole ".vbin" file in memory with libsodium's secret stream. The key is read from the
 * environment on each call and wiped once the stream state is set up. Messages are then pulled in
 * file order, because the state moves on with each one, and the result is returned only if the
 * last message carries the final tag.
 */
#include "vnt/utils/internal/resources/resource_io/filesystem_decrypter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sodium.h>

#include "vnt/utils/error.hpp"

namespace vnt {
namespace {

constexpr std::size_t header_size = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t plain_chunk = 4096;
// Must match the message size used when the file was written: a pull authenticates one whole
// message, so any other split fails.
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
        // The decoder stops at the first character that is not a digit, so `end` must have reached
        // the end of the text.
        if (length != 2 * sizeof(bytes) ||
            sodium_hex2bin(bytes, sizeof(bytes), hex, length, nullptr, &decoded, &end) != 0 ||
            decoded != sizeof(bytes) || end != hex + length) {
            // A throwing constructor skips the destructor, so partly decoded bytes are wiped here.
            sodium_memzero(bytes, sizeof(bytes));
            VNT_THROW(std::string("The key of encrypted resources in ") + filesystem_decrypter::key_variable +
                      " must be 64 hexadecimal digits");
        }
    }
    ~resource_key() { sodium_memzero(bytes, sizeof(bytes)); }
    resource_key(const resource_key&) = delete;
    resource_key& operator=(const resource_key&) = delete;
};

} // namespace

std::vector<uint8_t> filesystem_decrypter::decrypt(std::shared_ptr<resource> file, const read_bounds& bounds) {
    // A repeated sodium_init returns 1, which passes.
    VNT_CHECK(sodium_init() != -1);
    // The whole file is read first, within its kind's bounds: no stream waits on a FIFO.
    const std::vector<uint8_t> cipher = file->read_all(bounds);

    std::vector<uint8_t> result;
    unsigned char header[header_size] = {};
    // A file shorter than the header leaves zeros at the header's end and fails in the loop, where
    // a message of 0 bytes cannot authenticate.
    std::size_t at = std::min(cipher.size(), std::size_t(header_size));
    std::copy(cipher.begin(), cipher.begin() + std::ptrdiff_t(at), header);

    crypto_secretstream_xchacha20poly1305_state state;
    {
        resource_key key;
        if (crypto_secretstream_xchacha20poly1305_init_pull(&state, header, key.bytes) != 0)
            VNT_THROW("Vantor error 11");
    }

    unsigned char output[plain_chunk];
    for (;;) {
        const std::size_t read = std::min(cipher.size() - at, std::size_t(cipher_chunk));
        const unsigned char* input = cipher.data() + at;
        at += read;
        // Only a short chunk can end the file. With 24 + 4113 bytes the first chunk is full, so a
        // final tag on it gives error 13, and any other tag leads to a pull of 0 bytes and error
        // 12.
        const bool at_end = at == cipher.size() && read < std::size_t(cipher_chunk);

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
