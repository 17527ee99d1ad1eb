#pragma once
// Image makers and converters for host programs: engine images from RGB planes, interleaved 8-bit
// buffers and YUV planes (copied, or host memory wrapped without a copy and handed back through the
// host's release callback), and Y / interleaved UV planes from RGB images and packed BGR buffers.
//
// No function scales, crops, turns or mirrors: the image_format passed in is stored unchanged and
// only its width W and height H are read. Chroma planes hold ((W + 1) / 2) x ((H + 1) / 2)
// samples: an odd last column or row has a chroma sample of its own.
//
// A wrapped plane's release callback runs exactly once, on whichever thread drops the last
// reference to the plane; a callback whose plane was copied runs before the maker returns. An empty
// callback is never called.
//
// Exported: hosts build their camera and photo images with these makers.
#include <functional>
#include <memory>
#include <vector>

#include "vnt/types/full_image.hpp"
#include "vnt/types/interfaces/pixel_format.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

// The shared plane that owns a byte vector (moved in, not copied).
std::shared_ptr<unsigned char> color_plane_vector(std::vector<unsigned char>&& plane);
// A new plane of `size` bytes, not initialised: for callers that write every byte.
std::shared_ptr<unsigned char> new_color_plane(std::size_t size);

// Three planes, each with its row stride and pixel stride (bytes). Pointers into one packed RGB(A)
// or BGR(A) buffer are copied as that buffer; anything else is gathered into rgb pixels.
VNT_EXPORT full_image_t make_full_image_from_rgb_planes(const image_format& format, const unsigned char* r,
                                                        unsigned r_row_stride, unsigned r_pixel_stride,
                                                        const unsigned char* g, unsigned g_row_stride,
                                                        unsigned g_pixel_stride, const unsigned char* b,
                                                        unsigned b_row_stride, unsigned b_pixel_stride);

// Wraps a packed buffer (row stride = bytes per pixel * W); copies a padded one and calls `release`
// before returning.
VNT_EXPORT full_image_t make_full_image_from_nonplanar_bpc8_no_copy(const image_format& format,
                                                                    interfaces::pixel_format pixel_format,
                                                                    unsigned char* data, unsigned row_stride,
                                                                    std::function<void()> release);

// Copies Y, U and V, each with its row stride and pixel stride.
VNT_EXPORT full_image_t make_full_image_from_yuv_planes(const image_format& format, const unsigned char* y,
                                                        unsigned y_row_stride, unsigned y_pixel_stride,
                                                        const unsigned char* u, unsigned u_row_stride,
                                                        unsigned u_pixel_stride, const unsigned char* v,
                                                        unsigned v_row_stride, unsigned v_pixel_stride,
                                                        const yuv_format_t& yuv);
VNT_EXPORT full_image_t make_full_image_from_yuv_planes(const image_format& format, const std::vector<unsigned char>& y,
                                                        unsigned y_row_stride, unsigned y_pixel_stride,
                                                        const std::vector<unsigned char>& u, unsigned u_row_stride,
                                                        unsigned u_pixel_stride, const std::vector<unsigned char>& v,
                                                        unsigned v_row_stride, unsigned v_pixel_stride,
                                                        const yuv_format_t& yuv);

// Copies Y and interleaved UV.
VNT_EXPORT full_image_t make_full_image_from_biplanar_yuv(const image_format& format, const unsigned char* y,
                                                          unsigned y_row_stride, const unsigned char* uv,
                                                          unsigned uv_row_stride, const yuv_format_t& yuv);
VNT_EXPORT full_image_t make_full_image_from_biplanar_yuv(const image_format& format,
                                                          const std::vector<unsigned char>& y, unsigned y_row_stride,
                                                          const std::vector<unsigned char>& uv, unsigned uv_row_stride,
                                                          const yuv_format_t& yuv);

// Wraps both planes when both are packed (Y rows of W bytes, UV rows of 2 * ((W + 1) / 2) bytes);
// otherwise copies both and calls the Y callback, then the UV callback, before returning.
VNT_EXPORT full_image_t make_full_image_from_biplanar_yuv_no_copy(
    const image_format& format, unsigned char* y, unsigned y_row_stride, std::function<void()> y_release,
    unsigned char* uv, unsigned uv_row_stride, std::function<void()> uv_release, const yuv_format_t& yuv);

// Luma and chroma are decided apart: Y is wrapped when its rows are packed, U and V when U's rows
// are; the rest is copied and its callbacks called before returning.
VNT_EXPORT full_image_t make_full_image_from_yuv_planes_no_copy(
    const image_format& format, unsigned char* y, unsigned y_row_stride, unsigned y_pixel_stride,
    std::function<void()> y_release, unsigned char* u, unsigned u_row_stride, unsigned u_pixel_stride, unsigned char* v,
    unsigned v_row_stride, unsigned v_pixel_stride, std::function<void()> u_release, std::function<void()> v_release,
    const yuv_format_t& yuv);

// Y = 0.299 R + 0.587 G + 0.114 B of W * H packed pixels.
VNT_EXPORT std::shared_ptr<unsigned char> convert_bpc8_to_y_plane(const bpc8_image_t& image, unsigned width,
                                                                  unsigned height);
// U, V pairs of 2x2 blocks: full-range BT.601 (YCbCr) coefficients when `ycbcr`, else the analog
// BT.601 U and V.
VNT_EXPORT std::shared_ptr<unsigned char> convert_bpc8_to_uv_plane(const bpc8_image_t& image, unsigned width,
                                                                   unsigned height, bool ycbcr);
// A two-plane full-range BT.601 image of an 8-bit image; a YUV image is returned as it is.
VNT_EXPORT full_image_t convert_image_to_yuv(full_image_t image, bool ycbcr);

// From W * H packed B, G, R pixels.
VNT_EXPORT std::shared_ptr<unsigned char> convert_bgr_to_y_plane(const unsigned char* bgr, unsigned width,
                                                                 unsigned height);
VNT_EXPORT std::shared_ptr<unsigned char> convert_bgr_to_uv_plane(const unsigned char* bgr, unsigned width,
                                                                  unsigned height);

} // namespace vnt

// W * H samples of a plane with the given strides, packed.
VNT_EXPORT std::vector<unsigned char> get_plane_from_buffer(const unsigned char* src, unsigned row_stride,
                                                            unsigned pixel_stride, unsigned width, unsigned height);
