#pragma once
// Camera samples enter the offscreen layer as pixel buffers over the engine image's own planes.
#include <memory>

#include <vnt/types/full_image.hpp>

#include "vnt/kpl/interfaces/pixel_buffer.hpp"

namespace vnt::kpl {

// A pixel buffer sharing the planes of a YUV engine image (no pixel is copied), in the format its
// plane layout, colour standard and range name. An 8-bit image prints "[ERROR] not yuv image" and
// gives an empty pointer.
std::shared_ptr<interfaces::pixel_buffer> makePixelBufferFromImage(const vnt::full_image_t& image);

} // namespace vnt::kpl
