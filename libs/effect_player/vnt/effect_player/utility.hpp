#pragma once
// The engine's start-up object for hosts.
//
// Exported: hosts call it once their GL context is current.
#include "vnt/utils/export.hpp"

namespace vnt {

class VNT_EXPORT utility {
public:
    // Loads the engine's OpenGL entry points on the calling thread, which must own the current GL
    // context; call it before the first effect player is created. Throws std::runtime_error
    // "Failed to initialize OpenGL" when the context offers no usable entry points.
    static void load_gl_functions();
};

} // namespace vnt
