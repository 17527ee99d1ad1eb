#pragma once
// Moving pixels between spaces with a transformation: warps of OpenCV matrices and raw buffers,
// the fitting of source and target rectangles to a simple size ratio, and the fill of everything
// outside a rectangle. Transformations map source coordinates to destination coordinates; pixel
// (i, j) covers the square i..i+1 by j..j+1.
#include <cstdint>

#include <opencv2/core.hpp>

#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt {

enum class rect_fit_mode : uint8_t { by_width = 0, by_height = 1, fit = 2, fill = 3 };

// Warps src into the existing dst, keeping dst's size and type. The exact identity copies the
// overlapping top-left region and leaves the rest of dst alone. A warp that enlarges the area by
// more than about 5 % interpolates bilinearly; every other warp takes the nearest pixel. Outside
// the source the border mode applies, with `fill` in every channel for a constant border. Both
// matrices have the same type and channel count. Affine warps of 8-bit pictures with a constant
// border run on the calling thread without allocating (warp_affine_constant of warp_sampling.hpp,
// the bytes of cv::warpAffine); the rest goes to OpenCV.
void transform(const cv::Mat& src_mat, cv::Mat& dst_mat, const transformation& t, unsigned char fill,
               cv::BorderTypes border);

// What transform() hands to OpenCV for a transformation other than the identity, for code that
// samples exactly as it does: the matrix in OpenCV's pixel positions (centres at whole numbers),
// whether it goes to cv::warpAffine (its top two rows) or cv::warpPerspective, and the
// interpolation (cv::INTER_LINEAR or cv::INTER_NEAREST).
struct opencv_warp {
    cv::Matx33f matrix;
    bool affine;
    int interpolation;
};
opencv_warp opencv_warp_of(const transformation& t);

// The same on packed buffers of `channels` interleaved 8-bit or float values per pixel, with a
// constant border of 0. The buffers must not be the same.
void transform(const unsigned char* src, unsigned src_width, unsigned src_height, unsigned char* dst,
               unsigned dst_width, unsigned dst_height, unsigned channels, const transformation& t);
void transform(const float* src, unsigned src_width, unsigned src_height, float* dst, unsigned dst_width,
               unsigned dst_height, unsigned channels, const transformation& t);

// Warps between two images described by their bases (each maps a common space onto its own
// pixels): the inverse of src_basis, then dst_basis.
void transform(const unsigned char* src, unsigned src_width, unsigned src_height, unsigned char* dst,
               unsigned dst_width, unsigned dst_height, unsigned channels, const transformation& src_basis,
               const transformation& dst_basis);

// Shrinks both rectangles about their centres so that the scale between them is a simple fraction
// (resampling then repeats a short pattern). A rectangle without area leaves both unchanged.
void fit_rects_aspect_ratio(pixel_rect& source, pixel_rect& target, rect_fit_mode mode);

// The nearest whole number, else the first of the fractions n/d (n = 3..8, d = 2..n-1) that lies
// within the relative tolerance of x, else x.
float snap_ratio(float x, float tolerance);

// Trims at most d from the sizes a and b so that b/a comes close enough to a simple ratio that the
// error stays below one pixel over the span.
void adjust_sizes(int& a, int& b, int d);

// Sets every pixel outside rect (which lies inside the image): with `replicate` to copies of the
// nearest edge pixels of rect, else to `fill` in every channel.
void fill_exterior(unsigned char* data, unsigned width, unsigned height, unsigned channels, pixel_rect rect,
                   unsigned char fill, bool replicate);

} // namespace vnt
