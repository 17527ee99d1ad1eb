#pragma once
// Decoding picture files into engine images with stb_image.
#include <cstdint>
#include <string>
#include <vector>

#include "vnt/types/full_image.hpp"

namespace vnt {

// An 8-bit image of the picture in `bytes`: rgba with 4 channels when `alpha` (an opaque alpha is
// added where the file has none), else rgb. `name` only labels errors.
full_image_t decode_image(const std::vector<uint8_t>& bytes, bool alpha, const std::string& name);

} // namespace vnt
