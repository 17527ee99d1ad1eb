/*
 * Maps engine format codes to OpenGL enums and fills textures from raw texels or from a KTX 1 file
 * image. upload_texture() runs the format through the tables, recreates the texture object if its
 * target changed, then overwrites or respecifies level 0 according to the storage recorded in
 * gl_texture. load_ktx() parses the header, picks the target from it, creates a new texture and
 * walks the levels, checking each against the file's end before GL reads it. Both need a current
 * context and change its unpack state and texture binding.
 */
#include <fxr/fxr_gl/texture.hpp>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include <fxr/ktx_conversion.hpp>

#include "vnt/utils/error.hpp"

namespace vnt::fxr {

using ::fxr::attachment_format;

GLenum internal_format(attachment_format format) {
    switch (format) {
    case attachment_format::r8:
        return GL_R8;
    case attachment_format::rg8:
        return GL_RG8;
    case attachment_format::rgb8:
        return GL_RGB8;
    case attachment_format::rgba8:
    case attachment_format::bgra8:
        return GL_RGBA8;
    case attachment_format::r16f:
        return GL_R16F;
    case attachment_format::rg16f:
        return GL_RG16F;
    case attachment_format::rgba16f:
        return GL_RGBA16F;
    case attachment_format::rgb10a2:
        return GL_RGB10_A2;
    case attachment_format::depth16:
        return GL_DEPTH_COMPONENT16;
    case attachment_format::depth24:
        return GL_DEPTH_COMPONENT24;
    case attachment_format::depth32f:
        return GL_DEPTH_COMPONENT32F;
    }
    VNT_THROW("unknown attachment_format");
}

// bgra8 and the depth formats have no case here. upload_texture() calls upload_bytes_per_texel()
// first, which throws for them, so the assert is not reached from there.
GLenum upload_pixel_format(attachment_format format) {
    switch (format) {
    case attachment_format::r8:
    case attachment_format::r16f:
        return GL_RED;
    case attachment_format::rg8:
    case attachment_format::rg16f:
        return GL_RG;
    case attachment_format::rgb8:
        return GL_RGB;
    case attachment_format::rgba8:
    case attachment_format::rgba16f:
    case attachment_format::rgb10a2:
        return GL_RGBA;
    default:
        if (static_cast<std::uint32_t>(format) == 7) return GL_RGB;
        assert(false);
        return 0;
    }
}

// This table decides what upload_texture() accepts: rgb10a2 has a pixel format above but no size
// here, so it is refused. A format added here needs a case in the other tables too.
std::uint32_t upload_bytes_per_texel(attachment_format format) {
    switch (format) {
    case attachment_format::r8:
        return 1;
    case attachment_format::rg8:
        return 2;
    case attachment_format::rgb8:
        return 3;
    case attachment_format::rgba8:
        return 4;
    case attachment_format::r16f:
        return 2;
    case attachment_format::rg16f:
        return 4;
    case attachment_format::rgba16f:
        return 8;
    default:
        break;
    }
    VNT_THROW("unsupported attachment_format");
}

// A value without a case, such as GL_DEPTH_COMPONENT24, trips the assert in debug builds and gives
// 0 when NDEBUG is defined.
GLenum pixel_data_type(GLenum internal) {
    switch (internal) {
    case GL_R8:
    case GL_RG8:
    case GL_RGB8:
    case GL_RGBA8:
        return GL_UNSIGNED_BYTE;
    case GL_RGB10_A2:
        return GL_UNSIGNED_INT_2_10_10_10_REV;
    case GL_R16F:
    case GL_RG16F:
    case GL_RGB16F:
    case GL_RGBA16F:
        return GL_HALF_FLOAT;
    case GL_DEPTH_COMPONENT32F:
        return GL_FLOAT;
    default:
        assert(false);
        return 0;
    }
}

GLenum pixel_format_of(GLenum internal) {
    switch (internal) {
    case GL_RGB8:
    case GL_RGB16F:
        return GL_RGB;
    case GL_RGBA8:
    case GL_RGB10_A2:
    case GL_RGBA16F:
        return GL_RGBA;
    case GL_R8:
    case GL_R16F:
        return GL_RED;
    case GL_RG8:
    case GL_RG16F:
        return GL_RG;
    default:
        assert(false);
        return 0;
    }
}

// Code 1 means linear, any other value nearest: min_filter 1 with mip_filter 0 gives
// GL_LINEAR_MIPMAP_NEAREST, linear within a level and nearest between levels.
GLenum mipmap_min_filter(std::uint32_t min_filter, std::uint32_t mip_filter) {
    if (mip_filter == 1) return min_filter == 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    return min_filter == 1 ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
}

GLenum filter_of(std::uint32_t code) { return code == 1 ? GL_LINEAR : GL_NEAREST; }
GLenum wrap_of(std::uint32_t code) { return code != 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE; }

namespace {

// Tells whether tightly packed rows end on a 4-byte boundary, GL's default unpack alignment. An
// rgb8 row of 5 texels is 15 bytes, so false; 8 texels are 24 bytes, so true. Uploads that reach
// the default branch have 4 or 8 bytes per texel and fit at any width.
bool rows_aligned(GLenum internal, std::uint32_t width) {
    switch (internal) {
    case GL_R8:
        return width % 4 == 0;
    case GL_RG8:
    case GL_R16F:
        return (2 * std::uint64_t{width}) % 4 == 0;
    case GL_RGB8:
        return (3 * std::uint64_t{width}) % 4 == 0;
    default:
        return true;
    }
}

} // namespace

void upload_texture(gl_texture& texture, attachment_format format, std::uint32_t width, std::uint32_t height,
                    std::uint32_t depth, std::uint32_t row_pitch, const void* texels) {
    // Every table first: a refused format leaves the GL state as it was.
    const GLenum internal = internal_format(format);
    const std::uint32_t texel_bytes = upload_bytes_per_texel(format);
    const GLenum pixel_format = upload_pixel_format(format);
    const GLenum type = pixel_data_type(internal);
    const GLenum target = depth == 1 ? GL_TEXTURE_2D : GL_TEXTURE_3D;

    // A GL texture name is tied to the target it is first bound to, so a switch between 2-D and
    // 3-D, or a first upload with target 0, needs a fresh name. The sampling parameters belong to
    // the texture object and must be set again.
    if (texture.target != target) {
        texture.handle.reset();
        glGenTextures(1, texture.handle.gen_address());
        texture.name = texture.handle.get();
        texture.target = target;
        // Zeroing the recorded storage makes the comparison below fail, so the new name gets a
        // full glTexImage call and not a sub-image update into storage it lacks.
        texture.upload_format = 0;
        texture.upload_width = texture.upload_height = texture.upload_depth = 0;
        glBindTexture(target, texture.name);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(texture.mag_filter));
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(texture.min_filter));
        glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(texture.wrap_s));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(texture.wrap_t));
        if (target == GL_TEXTURE_3D) glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(texture.wrap_r));
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        // Without mipmaps level 0 is the only one, and ending the range there keeps the texture
        // complete even under a mipmapped minification filter.
        if (!texture.mipmaps) glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glBindTexture(target, texture.name);

    // The alignment drops to 1 when the pitch, or the packed row if no pitch is given, is not a
    // multiple of 4; otherwise GL would round each row up and read the next one from a shifted
    // address.
    const bool unaligned = row_pitch != 0 ? row_pitch % 4 != 0 : !rows_aligned(internal, width);
    if (unaligned) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL wants the pitch in texels. For rgba8 a pitch of 512 bytes gives 128; for rgb8 it gives
    // 170 texels, or 510 bytes, which the alignment of 4 rounds back to 512. A pitch of 0 falls
    // back to width.
    const std::uint32_t row_length = std::max(row_pitch / texel_bytes, width);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_length));

    const auto w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height), d = static_cast<GLsizei>(depth);
    if (internal == texture.upload_format && width == texture.upload_width && height == texture.upload_height &&
        depth == texture.upload_depth) {
        if (target == GL_TEXTURE_3D)
            glTexSubImage3D(target, 0, 0, 0, 0, w, h, d, pixel_format, type, texels);
        else
            glTexSubImage2D(target, 0, 0, 0, w, h, pixel_format, type, texels);
    } else {
        texture.upload_format = internal;
        texture.upload_width = width;
        texture.upload_height = height;
        texture.upload_depth = depth;
        if (target == GL_TEXTURE_3D)
            glTexImage3D(target, 0, static_cast<GLint>(internal), w, h, d, 0, pixel_format, type, texels);
        else
            glTexImage2D(target, 0, static_cast<GLint>(internal), w, h, 0, pixel_format, type, texels);
    }

    // Unpack state belongs to the context, not the texture, so it goes back to GL's defaults for
    // later uploads.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (unaligned) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The upload wrote level 0 alone; without this the smaller levels would keep the old texels.
    if (texture.mipmaps) glGenerateMipmap(target);
}

namespace {

[[noreturn]] void bad_ktx(const char* text) { throw std::runtime_error(text); }

GLenum without_mip_part(GLenum filter) {
    switch (filter) {
    case GL_LINEAR_MIPMAP_NEAREST:
    case GL_LINEAR_MIPMAP_LINEAR:
        return GL_LINEAR;
    case GL_NEAREST_MIPMAP_LINEAR:
    case GL_NEAREST_MIPMAP_NEAREST:
        return GL_NEAREST;
    default:
        return filter;
    }
}

} // namespace

ktx_texture load_ktx(const std::uint8_t* file, std::size_t size, bool mipmaps, GLenum mag_filter, GLenum min_filter,
                     GLenum wrap_s, GLenum wrap_t, GLenum wrap_r) {
    if (size < 13 || std::memcmp(file, ktx_identifier.data(), ktx_identifier.size()) != 0) bad_ktx("Bad KTX file");
    std::size_t at = ktx_identifier.size();
    // Reads a little-endian word byte by byte, whatever the host's order or alignment. at never
    // passes size, so size - at cannot wrap.
    auto next = [&]() {
        if (size - at < 4) bad_ktx("Bad KTX file");
        const std::uint8_t* p = file + at;
        at += 4;
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    };
    ktx_header h;
    h.endianness = next();
    if (h.endianness != ktx_endianness) bad_ktx("Big endian KTX file not supported");
    for (std::uint32_t* field :
         {&h.gl_type, &h.gl_type_size, &h.gl_format, &h.gl_internal_format, &h.gl_base_internal_format, &h.pixel_width,
          &h.pixel_height, &h.pixel_depth, &h.number_of_array_elements, &h.number_of_faces, &h.number_of_mipmap_levels})
        *field = next();
    // A count of 0 still means one stored level.
    const std::uint32_t levels = std::max<std::uint32_t>(h.number_of_mipmap_levels, 1);
    h.bytes_of_key_value_data = next();

    if (h.pixel_width == 0) bad_ktx("Bad pixelWidth in KTX file");
    if (h.number_of_faces != 1 && h.number_of_faces != 6) bad_ktx("Bad numberOfFaces in KTX file");
    // The >= demands at least one byte after the key/value data, which keeps at below size.
    if (h.bytes_of_key_value_data >= size - at) bad_ktx("Bad KTX file");
    at += h.bytes_of_key_value_data;

    GLenum target = 0;
    if (h.number_of_array_elements != 0) {
        if (h.number_of_faces != 1) bad_ktx("Cubemap array KTX unsupported");
        if (h.pixel_depth != 0) bad_ktx("3D array KTX unsupported");
        if (h.pixel_height == 0) bad_ktx("1D array KTX unsupported");
        target = GL_TEXTURE_2D_ARRAY;
    } else if (h.number_of_faces == 6) {
        target = GL_TEXTURE_CUBE_MAP;
    } else if (h.pixel_depth != 0) {
        if (h.pixel_height == 0) bad_ktx("Bad pixelHeight in 3D KTX file");
        target = GL_TEXTURE_3D;
    } else {
        if (h.pixel_height == 0) bad_ktx("1D KTX unsupported");
        target = GL_TEXTURE_2D;
    }

    // The handle owns the name from here on, so a throw in the level loop deletes the texture.
    gl_texture_handle handle;
    glGenTextures(1, handle.gen_address());
    glBindTexture(target, handle.get());

    // With one level and none to be generated, a mipmapped filter such as GL_LINEAR_MIPMAP_LINEAR
    // becomes GL_LINEAR. This comes before the cube rule, so a single-level cube is not turned
    // back to mipmapped sampling.
    if (levels == 1 && !mipmaps) min_filter = without_mip_part(min_filter);
    if (target == GL_TEXTURE_CUBE_MAP && min_filter == GL_LINEAR_MIPMAP_NEAREST) min_filter = GL_LINEAR_MIPMAP_LINEAR;
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(mag_filter));
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min_filter));
    glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap_s));
    glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap_t));
    if (target != GL_TEXTURE_2D && target != GL_TEXTURE_2D_ARRAY)
        glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrap_r));
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // Limits sampling to the levels in the file, since a chain that stops before 1 x 1 would
    // otherwise be incomplete: 5 levels give a maximum of 4. With mipmaps set, the range stays
    // open for generated levels.
    if (!mipmaps)
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(std::min<std::uint32_t>(levels - 1, 1000)));

    // KTX rows are padded to 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    const bool compressed = h.gl_format == 0;
    auto w = static_cast<GLsizei>(h.pixel_width), ht = static_cast<GLsizei>(h.pixel_height),
         d = static_cast<GLsizei>(h.pixel_depth);
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint32_t image_size = next();
        // Bytes up to the next multiple of 4: size 5 gives 3 - (8 % 4) = 3, size 8 gives 3 - (11 %
        // 4) = 0.
        const std::uint64_t padding = 3 - ((std::uint64_t{image_size} + 3) % 4);
        const std::uint64_t step = std::uint64_t{image_size} + padding;
        // For a cube map imageSize counts one face, and six padded faces follow.
        const std::uint64_t needed = target == GL_TEXTURE_CUBE_MAP ? 6 * step : step;
        // Both checks must precede the GL calls: for uncompressed data GL works out the byte count
        // from the dimensions and format and is not told where the file ends.
        if (size - at < needed) bad_ktx("Bad KTX file");
        if (!ktx_level_size_ok(h, level, image_size)) bad_ktx("Bad KTX file");
        const auto gl_level = static_cast<GLint>(level);
        const auto internal = static_cast<GLint>(h.gl_internal_format);
        const auto bytes = static_cast<GLsizei>(image_size);
        if (target == GL_TEXTURE_CUBE_MAP) {
            for (GLenum face = 0; face < 6; ++face) {
                if (compressed)
                    glCompressedTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, gl_level, h.gl_internal_format, w, ht,
                                           0, bytes, file + at);
                else
                    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, gl_level, internal, w, ht, 0, h.gl_format,
                                 h.gl_type, file + at);
                at += step;
            }
        } else {
            if (target == GL_TEXTURE_2D) {
                if (compressed)
                    glCompressedTexImage2D(target, gl_level, h.gl_internal_format, w, ht, 0, bytes, file + at);
                else
                    glTexImage2D(target, gl_level, internal, w, ht, 0, h.gl_format, h.gl_type, file + at);
            } else {
                // The number of array layers is the same at every level, while the depth of a 3-D
                // texture halves.
                const GLsizei slices =
                    target == GL_TEXTURE_2D_ARRAY ? static_cast<GLsizei>(h.number_of_array_elements) : d;
                if (compressed)
                    glCompressedTexImage3D(target, gl_level, h.gl_internal_format, w, ht, slices, 0, bytes, file + at);
                else
                    glTexImage3D(target, gl_level, internal, w, ht, slices, 0, h.gl_format, h.gl_type, file + at);
            }
            at += step;
        }
        w = std::max(w / 2, 1);
        ht = std::max(ht / 2, 1);
        d = std::max(d / 2, 1);
    }
    // A file that brings its own chain of levels keeps it, even when mipmaps is set.
    if (levels == 1 && mipmaps) glGenerateMipmap(target);
    return {target, std::move(handle)};
}

} // namespace vnt::fxr
