// Placeholder until the XNNPACK backend lands in this folder (xnn_*.cpp): no backend, so every
// interpreter runs on the reference kernels.
#include "vnt/tflite/internal/backend.hpp"

namespace vnt::tfl::internal {

std::unique_ptr<backend> make_xnnpack_backend(int /*threads*/) { return nullptr; }

} // namespace vnt::tfl::internal
