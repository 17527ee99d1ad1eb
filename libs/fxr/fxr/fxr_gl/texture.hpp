#pragma once
// Textures of the OpenGL device: the texture object, the tables from fxr::attachment_format to GL
// formats, the upload of raw texels (the device's update_texture) and the loading of a KTX 1 file
// image into a new GL texture. GL thread only.
//
// Errors: "unknown attachment_format" and "unsupported attachment_format" are engine errors
// (std::runtime_error "At <file>:<line>. ..."); a format is checked in every table before any GL
// state changes. KTX failures are std::runtime_error with the bare texts of load_ktx below.
#include <cstddef>
#include <cstdint>
#include <utility>

#include <fxr/resources.hpp>
#include <fxr/fxr_gl/glraii.hpp>

namespace vnt::fxr {

struct gl_texture {
    GLenum target = 0; // GL_TEXTURE_2D, _3D, _CUBE_MAP or _2D_ARRAY; 0 before the texture exists
    GLuint name = 0;   // the name draws bind: the handle's, or a name owned elsewhere
    gl_texture_handle handle;
    GLenum upload_format = 0; // storage last specified by an upload; all zero when none
    std::uint32_t upload_width = 0;
    std::uint32_t upload_height = 0;
    std::uint32_t upload_depth = 0;
    bool mipmaps = false;
    GLenum min_filter = GL_LINEAR;
    GLenum mag_filter = GL_LINEAR;
    GLenum wrap_s = GL_CLAMP_TO_EDGE;
    GLenum wrap_t = GL_CLAMP_TO_EDGE;
    GLenum wrap_r = GL_CLAMP_TO_EDGE;
};

// Internal format of an attachment format; throws "unknown attachment_format" outside the table.
GLenum internal_format(::fxr::attachment_format format);
// Pixel format of texel uploads; 0 for the attachment-only formats.
GLenum upload_pixel_format(::fxr::attachment_format format);
// Bytes per texel of uploads; throws "unsupported attachment_format" for the attachment-only formats.
std::uint32_t upload_bytes_per_texel(::fxr::attachment_format format);
// Pixel data type and pixel format of an internal format (uploads and attachment storage); 0 when none.
GLenum pixel_data_type(GLenum internal);
GLenum pixel_format_of(GLenum internal);
// Minification filter with mip levels from the record's codes.
GLenum mipmap_min_filter(std::uint32_t min_filter, std::uint32_t mip_filter);
// GL_LINEAR for code 1, else GL_NEAREST; GL_REPEAT for a non-zero wrap code, else GL_CLAMP_TO_EDGE.
GLenum filter_of(std::uint32_t code);
GLenum wrap_of(std::uint32_t code);

// Replaces the texture's texels (depth 1: 2-D, other: 3-D; row_pitch 0 = tightly packed). Re-uses
// the storage when format and size are unchanged. Leaves GL_UNPACK_ALIGNMENT 4 and
// GL_UNPACK_ROW_LENGTH 0 after an upload; a refused format changes no GL state.
void upload_texture(gl_texture& texture, ::fxr::attachment_format format, std::uint32_t width, std::uint32_t height,
                    std::uint32_t depth, std::uint32_t row_pitch, const void* texels);

struct ktx_texture {
    GLenum target;
    gl_texture_handle handle;
};

// A new GL texture from a KTX 1 file image, sampled with the given flag, filters and wraps; it is
// left bound to its target. Sets GL_UNPACK_ALIGNMENT 4 and GL_UNPACK_ROW_LENGTH 0 for its uploads.
// Throws std::runtime_error "Bad KTX file", "Big endian KTX file not supported", "Bad pixelWidth in
// KTX file", "Bad numberOfFaces in KTX file", "Cubemap array KTX unsupported", "3D array KTX
// unsupported", "1D array KTX unsupported", "Bad pixelHeight in 3D KTX file" or "1D KTX unsupported";
// the texture made so far is deleted then. An uncompressed level whose imageSize differs from what
// GL reads for it is a "Bad KTX file".
ktx_texture load_ktx(const std::uint8_t* file, std::size_t size, bool mipmaps, GLenum mag_filter, GLenum min_filter,
                     GLenum wrap_s, GLenum wrap_t, GLenum wrap_r);

} // namespace vnt::fxr
