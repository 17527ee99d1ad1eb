#pragma once
// A colour lookup table as a 3-D GL texture (GL_RGB8, N x N x N, linear, clamped), built from its
// tiled picture. GL thread only.
#include <cstdint>
#include <string>

#include <fxr/fxr_gl/glraii.hpp>

namespace vnt::makeup_render {

struct lut_texture {
    GLenum target = 0; // GL_TEXTURE_3D once built
    fxr::gl_texture_handle texture;
    uint32_t edge = 0; // N
};

// Throws std::runtime_error "Bad LUT texture image format: <name>" when channels is not 3 and "Bad
// LUT texture dimensions: <name>" when the size fits no table; the 3-D binding stays as it was.
lut_texture make_lut_texture(const uint8_t* data, int width, int height, int channels, const std::string& name);

} // namespace vnt::makeup_render
