#pragma once
// GL_MESA_pack_invert (Mesa's desktop GL): while its pixel-store parameter is set, glReadPixels
// writes the rows top first, so a read-back turns the bottom-first picture upright in the driver's
// own copy. Header only and free of GL headers: the engine and the hosts each hand in the entry
// points of their own GL loader.
#include <cstring>

namespace vnt::gl {

// The glPixelStorei parameter of GL_MESA_pack_invert.
inline constexpr unsigned pack_invert_mesa = 0x8758;

// Whether the current context reads rows top first on request. `count` is the context's
// GL_NUM_EXTENSIONS and `extension(i)` the name of its extension i (glGetStringi(GL_EXTENSIONS, i)).
template <typename Extension>
bool packs_inverted(int count, Extension&& extension) {
    for (int i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const char*>(extension(static_cast<unsigned>(i)));
        if (name && std::strcmp(name, "GL_MESA_pack_invert") == 0) return true;
    }
    return false;
}

} // namespace vnt::gl
