#pragma once
// Decoding picture files into engine images with stb_image, and the size limit every decoded
// picture keeps to (read from the file's header before anything is allocated for the pixels).
#include <cstdint>
#include <string>
#include <vector>

#include "vnt/types/full_image.hpp"

namespace vnt {

inline constexpr std::uint32_t max_picture_side = 16384;      // pixels, width and height alike
inline constexpr std::uint64_t max_picture_pixels = 33554432; // width x height

// Reads the size that the header of the picture in `bytes` claims, without decoding it. False when
// the header is not one of a format the decoder reads. Throws std::runtime_error naming `name` when
// the picture is wider or taller than max_picture_side or has more than max_picture_pixels pixels.
// Whoever decodes a picture with another decoder checks it here first.
VNT_EXPORT bool check_picture_header(const std::vector<uint8_t>& bytes, const std::string& name);

// An 8-bit image of the picture in `bytes`: rgba with 4 channels when `alpha` (an opaque alpha is
// added where the file has none), else rgb. `name` only labels errors. Throws std::runtime_error
// for a picture that is not one or is over the size limit (checked before decoding).
VNT_EXPORT full_image_t decode_image(const std::vector<uint8_t>& bytes, bool alpha, const std::string& name);

} // namespace vnt
