/*
 * Turns a tiled 8-bit RGB picture into a cube of texels on the CPU, then uploads it as a
 * single-level 3-D texture. Both checks come before the first GL call, so a rejected picture
 * leaves GL untouched. The texture binding and unpack alignment changed on the way are put back
 * before the handle passes to the caller.
 */
#include "vnt/neuro_beauty/makeup_render/lut_texture.hpp"

#include <stdexcept>
#include <vector>

#include "vnt/renderer_common/internal/lut_image.hpp"

namespace vnt::makeup_render {

lut_texture make_lut_texture(const uint8_t* data, int width, int height, int channels, const std::string& name) {
    if (channels != 3) throw std::runtime_error("Bad LUT texture image format: " + name);
    // Room for the largest table, 64³ RGB texels, per thread.
    thread_local std::vector<uint8_t> scratch(64 * 64 * 64 * 3);
    // Sizes of 0 or less skip the conversion, as the cast would turn -1 into 4294967295; they
    // share the result 0 with pictures that fit no table.
    const uint32_t n = width > 0 && height > 0 ? lut_image_to_3d(data, static_cast<uint32_t>(width),
                                                                 static_cast<uint32_t>(height), scratch.data(), 3)
                                               : 0;
    if (n == 0) throw std::runtime_error("Bad LUT texture dimensions: " + name);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &previous);
    lut_texture lut;
    lut.target = GL_TEXTURE_3D;
    lut.edge = n;
    glGenTextures(1, lut.texture.gen_address());
    glBindTexture(GL_TEXTURE_3D, lut.texture.get());
    const auto side = static_cast<GLsizei>(n);
    glTexStorage3D(GL_TEXTURE_3D, 1, GL_RGB8, side, side, side);
    // A minifying filter without mipmaps, as the storage has one level only.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // RGB rows are 3 * n bytes with no padding: an edge of 17 gives 51, where an alignment of 4
    // would step 52 and skew the table.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The pointer is client memory only while no pixel unpack buffer is bound, which applyLutGl's
    // guard ensures.
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, side, side, side, GL_RGB, GL_UNSIGNED_BYTE, scratch.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(previous));
    return lut;
}

} // namespace vnt::makeup_render
