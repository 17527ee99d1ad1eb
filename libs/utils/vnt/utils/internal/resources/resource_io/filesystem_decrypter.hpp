#pragma once
// Reads an encrypted resource file (".vbin"): a 24-byte XChaCha20-Poly1305 secret-stream header,
// then messages of 4096 plaintext bytes (4113 bytes each in the file) and a shorter last message
// that carries the final tag and ends the file. No additional data. The plaintext is a zlib stream.
//
// The 32-byte key is an engine setting: the environment variable VNT_RESOURCE_KEY holding 64
// hexadecimal digits. It is never logged or shown in error texts.
//
// Errors: "Vantor error 11" (the header does not start a stream), "Vantor error 12" (a message does
// not authenticate, or the file is cut), "Vantor error 13" (a final message before the end of the
// file), "Vantor error 14" (the file ends on a message without the final tag).
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <cstdint>
#include <memory>
#include <vector>

#include "vnt/utils/internal/resources/resource_io/resource.hpp"

namespace vnt {

class filesystem_decrypter {
public:
    // The environment variable that holds the key.
    static constexpr const char* key_variable = "VNT_RESOURCE_KEY";

    // The decrypted (still compressed) content of the closed resource `file`, read whole within
    // `bounds`; the resource is closed again when this returns or fails.
    static std::vector<uint8_t> decrypt(std::shared_ptr<resource> file, const read_bounds& bounds = {});
};

} // namespace vnt
