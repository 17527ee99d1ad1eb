// The preconditions below are programming errors that must stop the program in every build.
#undef NDEBUG
#include "vnt/types/warp.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <emmintrin.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <opencv2/imgproc.hpp>

#include "vnt/types/warp_sampling.hpp"

namespace vnt {

namespace {

// Copies the overlapping top-left region, whole pixels with all channels, row by row.
void copy_overlap(const cv::Mat& src_mat, cv::Mat& dst_mat) {
    // The smaller extents keep the copy inside both images, and going by rows allows different row
    // steps. Destination pixels outside the overlap keep what they held.
    const int rows = std::min(src_mat.rows, dst_mat.rows);
    const std::size_t row_bytes = std::size_t(std::min(src_mat.cols, dst_mat.cols)) * src_mat.elemSize();
    for (int y = 0; y < rows; ++y) std::memcpy(dst_mat.ptr(y), src_mat.ptr(y), row_bytes);
}

int mat_type(int depth, unsigned channels) { return CV_MAKETYPE(depth, static_cast<int>(channels)); }

// A nearest-neighbour warp that only moves whole pixels: turns by multiples of 90 degrees and
// flips at scale 1 with whole-pixel offsets, the warps of camera frames. It is carried out as row
// copies, mirrors and transposes, which give exactly the pixels that OpenCV's nearest-neighbour
// sampling picks, at a fraction of its cost. Destination pixel (x, y) shows source pixel
// (a x + b y + c, d x + e y + f).
struct pixel_move {
    // exact_pixel_move lets through two shapes: a and e are 1 or -1 with b = d = 0, or the
    // reverse, so a == 0 alone tells a transpose. A 640 x 480 picture turned by 90 degrees has
    // source x = y and source y = 479 - x, that is b = 1, c = 0, d = -1, f = 479.
    int a, b, c, d, e, f;
    bool transposed() const { return a == 0; }
};

// The move that `m` (source to destination, OpenCV pixel positions) makes, if it is one.
std::optional<pixel_move> exact_pixel_move(const cv::Matx23f& m, cv::Size dst_size) {
    const double det = double(m(0, 0)) * m(1, 1) - double(m(0, 1)) * m(1, 0);
    // A singular matrix has no inverse to read a move from; the caller goes on to the general
    // warps.
    if (det == 0) return std::nullopt;
    // The inverse maps destination positions to source positions.
    const double ia = m(1, 1) / det, ib = -m(0, 1) / det, id = -m(1, 0) / det, ie = m(0, 0) / det;
    const double ic = -(ia * m(0, 2) + ib * m(1, 2)), if_ = -(id * m(0, 2) + ie * m(1, 2));
    const double w = dst_size.width, h = dst_size.height;
    pixel_move move{int(std::lround(ia)), int(std::lround(ib)), int(std::lround(ic)),
                    int(std::lround(id)), int(std::lround(ie)), int(std::lround(if_))};
    // Far enough from a rounding boundary at every destination pixel.
    const double error_x = std::fabs(ia - move.a) * w + std::fabs(ib - move.b) * h + std::fabs(ic - move.c);
    // Each coefficient's error times the extent it is multiplied by bounds the drift over the
    // whole picture. The cosine noise of a quarter turn, 4.4e-8, gives about 0.00008 over 1920
    // pixels and passes; a scale of 1.0001 drifts 0.064 over 640 and is refused.
    const double error_y = std::fabs(id - move.d) * w + std::fabs(ie - move.e) * h + std::fabs(if_ - move.f);
    if (error_x > 0.01 || error_y > 0.01) return std::nullopt;
    // Whole coefficients are not enough: halving a picture has the inverse scale 2, which passes
    // the error test but skips pixels.
    const bool straight = move.b == 0 && move.d == 0 && std::abs(move.a) == 1 && std::abs(move.e) == 1;
    const bool crossed = move.a == 0 && move.e == 0 && std::abs(move.b) == 1 && std::abs(move.d) == 1;
    if (!straight && !crossed) return std::nullopt;
    return move;
}

// The destination coordinates t in [0, dst_extent) whose source coordinate coef * t + offset lies in
// [0, src_extent); coef is 1 or -1.
std::pair<int, int> valid_range(int coef, int offset, int src_extent, int dst_extent) {
    // For coef 1, 0 <= t + offset < src_extent gives t from -offset up to src_extent - offset. For
    // coef -1, 0 <= offset - t < src_extent gives offset - src_extent + 1 up to offset + 1; offset
    // 479 with 480 source pixels gives 0 to 480.
    long lo, hi;
    if (coef == 1) {
        lo = -long(offset);
        hi = long(src_extent) - offset;
    } else {
        lo = long(offset) - src_extent + 1;
        hi = long(offset) + 1;
    }
    lo = std::max(lo, 0L);
    hi = std::min(hi, long(dst_extent));
    // Without overlap hi is raised to lo, so an empty range shows as two equal ends, which is what
    // apply_pixel_move tests.
    return {int(lo), int(std::max(hi, lo))};
}

// The size is a compile-time constant, so each memcpy can become a few plain moves. Source and
// destination must not overlap.
template <std::size_t size>
void mirror_row_fixed(const unsigned char* src, unsigned char* dst, int count) {
    for (int k = 0; k < count; ++k)
        std::memcpy(dst + std::size_t(k) * size, src + std::size_t(count - 1 - k) * size, size);
}

// dst pixel k = src pixel count - 1 - k.
void mirror_row(const unsigned char* src, unsigned char* dst, int count, std::size_t pixel) {
    // Chosen by bytes per pixel, not by channel count: 4 may be four bytes or one float. Pixels
    // are moved whole, so the byte routines serve both. The steps are 0 because one row is handled
    // at a time.
    switch (pixel) {
    case 1:
        libyuv::MirrorPlane(src, 0, dst, 0, count, 1);
        return;
    case 2:
        libyuv::MirrorUVPlane(src, 0, dst, 0, count, 1);
        return;
    case 3:
        libyuv::RGB24Mirror(src, 0, dst, 0, count, 1);
        return;
    case 4:
        libyuv::ARGBMirror(src, 0, dst, 0, count, 1);
        return;
    case 8:
        mirror_row_fixed<8>(src, dst, count);
        return;
    case 12:
        mirror_row_fixed<12>(src, dst, count);
        return;
    case 16:
        mirror_row_fixed<16>(src, dst, count);
        return;
    // Pixel sizes without a routine of their own, for example 6 bytes for three 16-bit channels.
    default:
        for (int k = 0; k < count; ++k) std::memcpy(dst + k * pixel, src + (count - 1 - k) * pixel, pixel);
    }
}

template <std::size_t size>
void transpose_fixed(const unsigned char* src, std::ptrdiff_t src_step, unsigned char* dst, std::ptrdiff_t dst_step,
                     int width, int height) {
    // Source columns become destination rows, so one of the two is walked across its rows. Blocks
    // of 16 x 16 keep the rows in use few enough to stay in the cache; the minimums below cut the
    // last blocks to the picture.
    constexpr int block = 16;
    for (int j0 = 0; j0 < height; j0 += block) {
        const int j1 = std::min(j0 + block, height);
        for (int i0 = 0; i0 < width; i0 += block) {
            const int i1 = std::min(i0 + block, width);
            for (int i = i0; i < i1; ++i) {
                unsigned char* out = dst + i * dst_step;
                for (int j = j0; j < j1; ++j)
                    std::memcpy(out + std::size_t(j) * size, src + j * src_step + std::size_t(i) * size, size);
            }
        }
    }
}

// The transpose of 2-byte pixels, eight by eight in SSE2 registers.
void transpose_2_bytes(const unsigned char* src, std::ptrdiff_t src_step, unsigned char* dst, std::ptrdiff_t dst_step,
                       int width, int height) {
    // The part made of whole blocks: a width of 21 gives 16, and the remaining 5 columns are
    // copied one pixel at a time at the end.
    const int full_width = width - width % 8, full_height = height - height % 8;
    for (int j0 = 0; j0 < full_height; j0 += 8) {
        for (int i0 = 0; i0 < full_width; i0 += 8) {
            __m128i r[8];
            for (int k = 0; k < 8; ++k)
                r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (j0 + k) * src_step + 2 * i0));
            // Interleaves neighbouring rows: a0 holds columns 0 to 3 of rows 0 and 1 in turn, a1
            // columns 4 to 7.
            const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
            const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
            const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
            const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
            // Joining pairs gives four rows: b0 holds column 0 of rows 0 to 3 and then column 1 of
            // the same rows; b4 holds the same for rows 4 to 7.
            const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
            const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
            const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
            const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
            // The last step puts rows 0 to 3 and 4 to 7 together, so each register is one full
            // source column of eight pixels.
            const __m128i columns[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                                        _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                                        _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                                        _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
            // Source column i0 + m becomes destination row i0 + m, starting at pixel j0.
            for (int m = 0; m < 8; ++m)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (i0 + m) * dst_step + 2 * j0), columns[m]);
        }
    }
    // The columns and rows that do not fill a block of eight.
    auto one = [&](int i, int j) { std::memcpy(dst + i * dst_step + 2 * j, src + j * src_step + 2 * i, 2); };
    // The right strip covers all rows, the bottom strip below stops at full_width, so the corner
    // is copied once. For 21 x 10 these are columns 16 to 20 of all ten rows, then rows 8 and 9 of
    // columns 0 to 15.
    for (int j = 0; j < height; ++j)
        for (int i = full_width; i < width; ++i) one(i, j);
    for (int j = full_height; j < height; ++j)
        for (int i = 0; i < full_width; ++i) one(i, j);
}

// dst pixel (column j, row i) = src pixel (column i, row j), for `width` source columns and
// `height` source rows; steps are row steps in bytes and may be negative.
void transpose(const unsigned char* src, std::ptrdiff_t src_step, unsigned char* dst, std::ptrdiff_t dst_step,
               int width, int height, std::size_t pixel) {
    // The destination must have room for `width` rows of `height` pixels. As in mirror_row, the
    // choice goes by bytes per pixel.
    switch (pixel) {
    case 1:
        libyuv::TransposePlane(src, int(src_step), dst, int(dst_step), width, height);
        return;
    case 2:
        transpose_2_bytes(src, src_step, dst, dst_step, width, height);
        return;
    case 3:
        transpose_fixed<3>(src, src_step, dst, dst_step, width, height);
        return;
    case 4:
        transpose_fixed<4>(src, src_step, dst, dst_step, width, height);
        return;
    case 8:
        transpose_fixed<8>(src, src_step, dst, dst_step, width, height);
        return;
    case 12:
        transpose_fixed<12>(src, src_step, dst, dst_step, width, height);
        return;
    case 16:
        transpose_fixed<16>(src, src_step, dst, dst_step, width, height);
        return;
    default:
        for (int i = 0; i < width; ++i)
            for (int j = 0; j < height; ++j)
                std::memcpy(dst + i * dst_step + j * pixel, src + j * src_step + i * pixel, pixel);
    }
}

void apply_pixel_move(const cv::Mat& src_mat, cv::Mat& dst_mat, const pixel_move& m, const cv::Scalar& border_value) {
    std::pair<int, int> xs, ys;
    if (m.transposed()) {
        // In a transpose the source column depends on the destination row and the source row on
        // the destination column, so the extents are paired crosswise.
        ys = valid_range(m.b, m.c, src_mat.cols, dst_mat.rows);
        xs = valid_range(m.d, m.f, src_mat.rows, dst_mat.cols);
    } else {
        xs = valid_range(m.a, m.c, src_mat.cols, dst_mat.cols);
        ys = valid_range(m.e, m.f, src_mat.rows, dst_mat.rows);
    }
    const auto [x_lo, x_hi] = xs;
    const auto [y_lo, y_hi] = ys;
    // The moved source misses the destination completely; the code below needs at least one pixel.
    if (x_lo == x_hi || y_lo == y_hi) {
        dst_mat.setTo(border_value);
        return;
    }
    // Everything the source does not reach gets the border value.
    if (y_lo > 0) dst_mat.rowRange(0, y_lo).setTo(border_value);
    if (y_hi < dst_mat.rows) dst_mat.rowRange(y_hi, dst_mat.rows).setTo(border_value);
    // The strips above and below took whole rows, so the sides are filled just between y_lo and
    // y_hi and no border pixel is written twice.
    if (x_lo > 0) dst_mat(cv::Range(y_lo, y_hi), cv::Range(0, x_lo)).setTo(border_value);
    if (x_hi < dst_mat.cols) dst_mat(cv::Range(y_lo, y_hi), cv::Range(x_hi, dst_mat.cols)).setTo(border_value);

    const std::size_t pixel = src_mat.elemSize();
    const auto src_step = std::ptrdiff_t(src_mat.step[0]);
    const auto dst_step = std::ptrdiff_t(dst_mat.step[0]);
    auto src_at = [&](int x, int y) { return src_mat.data + y * src_step + std::ptrdiff_t(x) * std::ptrdiff_t(pixel); };
    if (!m.transposed()) {
        const int count = x_hi - x_lo;
        for (int y = y_lo; y < y_hi; ++y) {
            const int sy = m.e * y + m.f;
            unsigned char* out = dst_mat.ptr(y) + std::size_t(x_lo) * pixel;
            // In a mirrored row source x = c - x, so the lowest source pixel belongs to the last
            // destination pixel, x_hi - 1. With c = 639 and x from 0 to 640 the run starts at
            // source pixel 0, and mirror_row reverses it.
            if (m.a == 1)
                std::memcpy(out, src_at(x_lo + m.c, sy), std::size_t(count) * pixel);
            else
                mirror_row(src_at(m.c - (x_hi - 1), sy), out, count, pixel);
        }
        return;
    }
    // The flips are carried by the start points and the signs of the row steps. With d = -1 the
    // source rows are read upwards from row f - x_lo; with b = -1 the destination rows are written
    // upwards from y_hi - 1. The 640 x 480 quarter turn with b = 1, d = -1, f = 479 starts at
    // source row 479, column 0, and writes from destination row 0 down.
    const unsigned char* from = src_at(m.b == 1 ? y_lo + m.c : m.c - (y_hi - 1), m.d == 1 ? x_lo + m.f : m.f - x_lo);
    unsigned char* to = dst_mat.ptr(m.b == 1 ? y_lo : y_hi - 1) + std::size_t(x_lo) * pixel;
    transpose(from, m.d * src_step, to, m.b * dst_step, y_hi - y_lo, x_hi - x_lo, pixel);
}

template <typename T>
void transform_buffers(const T* src, unsigned src_width, unsigned src_height, T* dst, unsigned dst_width,
                       unsigned dst_height, unsigned channels, const transformation& t, int depth) {
    // The warps read source pixels after writing destination pixels, so they cannot work in place.
    assert(src != dst);
    // The Mats wrap the callers' buffers, rows packed without padding, and own nothing. cv::Mat
    // has no read-only form, hence the const_cast; the source is not written.
    const cv::Mat src_mat(int(src_height), int(src_width), mat_type(depth, channels), const_cast<T*>(src));
    cv::Mat dst_mat(int(dst_height), int(dst_width), mat_type(depth, channels), dst);
    transform(src_mat, dst_mat, t, 0, cv::BORDER_CONSTANT);
}

} // namespace

opencv_warp opencv_warp_of(const transformation& t) {
    const float* a = t.data();
    const float x_scale = a[0] * a[0] + a[3] * a[3];
    const float y_scale = a[1] * a[1] + a[4] * a[4];
    // The product of the squared column lengths is the squared area scale when there is no shear.
    // Above 1.1, an enlargement of about 4.9 percent in area, pixels are interpolated; a uniform
    // scale of 1.05 gives 1.22 and is linear, 1.02 gives 1.08 and stays nearest. Plain turns give
    // 1, which keeps them open to exact_pixel_move.
    const int interpolation = x_scale * y_scale > 1.1f ? cv::INTER_LINEAR : cv::INTER_NEAREST;
    // Our pixel centres sit at +0.5, OpenCV's at the integer positions.
    cv::Matx33f m(a);
    if (t.is_affine()) {
        // From p' = A * (p + 0.5) - 0.5 the offset grows by (m00 + m01 - 1) / 2. A quarter turn
        // with x' = 480 - y gets (0 - 1 - 1) / 2 = -1, so x' = 479 - y, the last pixel of 480.
        m(0, 2) += (m(0, 0) + m(0, 1) - 1.f) / 2.f;
        m(1, 2) += (m(1, 0) + m(1, 1) - 1.f) / 2.f;
        return {m, true, interpolation};
    }
    m(0, 2) += (m(0, 0) + m(0, 1) - m(2, 2)) / 2.f;
    m(1, 2) += (m(1, 0) + m(1, 1) - m(2, 2)) / 2.f;
    return {m, false, interpolation};
}

void transform(const cv::Mat& src_mat, cv::Mat& dst_mat, const transformation& t, unsigned char fill,
               cv::BorderTypes border) {
    assert(src_mat.channels() == dst_mat.channels());
    // The copies and moves below use the source's pixel size for both images, so a different depth
    // would put bytes in the wrong places. The destination must be allocated beforehand, since its
    // size decides the output size.
    assert(src_mat.type() == dst_mat.type());

    // This needs the exact identity. One with slight rounding noise goes on and, with a constant
    // border, can still become a pixel move, which also fills what the source does not reach.
    if (t == transformation()) {
        copy_overlap(src_mat, dst_mat);
        return;
    }

    const opencv_warp w = opencv_warp_of(t);
    const cv::Scalar border_value = cv::Scalar::all(fill);
    if (w.affine) {
        const cv::Matx23f m = w.matrix.get_minor<2, 3>(0, 0);
        // Linear sampling would blend neighbours, and apply_pixel_move knows a single border value
        // only, so both conditions are needed before pixels may simply be moved.
        if (w.interpolation == cv::INTER_NEAREST && border == cv::BORDER_CONSTANT && src_mat.dims == 2 &&
            dst_mat.dims == 2) {
            if (auto move = exact_pixel_move(m, dst_mat.size())) {
                apply_pixel_move(src_mat, dst_mat, *move, border_value);
                return;
            }
        }
        // Our own warp where it covers the case (the same bytes, on this thread, no allocation), for
        // network-sized crops; a larger picture keeps OpenCV's warp, which spreads it over threads.
        constexpr std::size_t largest_own_warp = 512 * 512;
        // The limit counts pixels whatever the shape: 512 x 512 = 262144 is still included, 640 x
        // 480 = 307200 is not. When warp_affine_constant returns false, OpenCV does the work.
        if (border == cv::BORDER_CONSTANT && dst_mat.total() <= largest_own_warp &&
            warp_affine_constant(src_mat, dst_mat, m, w.interpolation == cv::INTER_LINEAR, fill))
            return;
        // The matrix goes from source to destination, and OpenCV inverts it itself because no
        // inverse-map flag is given. The destination already has the requested size and type, so
        // the result lands in the caller's buffer.
        cv::warpAffine(src_mat, dst_mat, m, dst_mat.size(), w.interpolation, border, border_value);
    } else {
        cv::warpPerspective(src_mat, dst_mat, w.matrix, dst_mat.size(), w.interpolation, border, border_value);
    }
}

void transform(const unsigned char* src, unsigned src_width, unsigned src_height, unsigned char* dst,
               unsigned dst_width, unsigned dst_height, unsigned channels, const transformation& t) {
    transform_buffers(src, src_width, src_height, dst, dst_width, dst_height, channels, t, CV_8U);
}

void transform(const float* src, unsigned src_width, unsigned src_height, float* dst, unsigned dst_width,
               unsigned dst_height, unsigned channels, const transformation& t) {
    transform_buffers(src, src_width, src_height, dst, dst_width, dst_height, channels, t, CV_32F);
}

void transform(const unsigned char* src, unsigned src_width, unsigned src_height, unsigned char* dst,
               unsigned dst_width, unsigned dst_height, unsigned channels, const transformation& src_basis,
               const transformation& dst_basis) {
    // Both bases start from the same space, so the way from source pixels leads back through the
    // inverse of the source basis and then on to the destination. A singular source basis counts
    // as the identity, by the rule of inverse().
    transform(src, src_width, src_height, dst, dst_width, dst_height, channels, src_basis.inverse() >> dst_basis);
}

// Rectangle fitting

namespace {

// n/d for n = 3..8 and d = 2..n-1, in that order.
const std::array<float, 21>& ratio_table() {
    // The numerators 3 to 8 give 1 + 2 + 3 + 4 + 5 + 6 = 21 entries, so the array size must change
    // with the loop bounds. Equal ratios such as 3/2 and 6/4 both appear, which does no harm to a
    // search for the first match.
    static const std::array<float, 21> table = [] {
        std::array<float, 21> values{};
        std::size_t i = 0;
        for (int n = 3; n <= 8; ++n)
            for (int d = 2; d < n; ++d) values[i++] = float(n) / float(d);
        return values;
    }();
    return table;
}

} // namespace

float snap_ratio(float x, float tolerance) {
    const long n = std::lround(x);
    // Whole numbers are tried before fractions, and the tolerance is relative to the candidate.
    // For x = 1.495 and tolerance 0.01, 1 is too far away, but 3/2 allows 0.015 and is taken.
    // Below 0.5 the nearest whole number is 0, which cannot match.
    if (float(n) * tolerance > std::fabs(x - float(n))) return float(n);
    for (float q : ratio_table())
        if (q * tolerance > std::fabs(x - q)) return q;
    // An unchanged x tells the callers that nothing matched.
    return x;
}

void adjust_sizes(int& a, int& b, int d) {
    // Sizes without pixels have no ratio.
    if (a <= 0 || b <= 0) return;
    // After this b is at least about 0.9 a, so the ratio rounds to 1 or more and the division d /
    // n below is defined.
    const bool swapped = 0.9f * float(a) > float(b);
    if (swapped) std::swap(a, b);

    const float r = float(b) / float(a);
    const long n = std::lround(r);
    // The tolerance covers what trimming d pixels can change, with one to spare: for a shorter
    // side of 100 and d = 2 it is 0.03. Without a match the nearest whole number is the single
    // goal.
    float s = snap_ratio(r, float(d + 1) / float(std::min(a, b)));
    if (s == r) s = float(n);

    const float e1 = std::fabs(r - float(n));
    const float e2 = std::fabs(r - s);
    // The ratio error times a is the drift in pixels along b. Below one pixel the sizes stay as
    // they are.
    if (float(a) * std::min(e1, e2) >= 1.f) {
        int best1_i = 0, best1_j = 0, best2_i = 0, best2_j = 0;
        float error1 = e1, error2 = e2;
        // One pixel of a weighs as much as n pixels of b, so a may lose at most d / n. The bounds
        // i < a and j < b leave at least one pixel on each side.
        for (int i = 0; i <= d / n && i < a; ++i) {
            for (int j = 0; j <= d && j < b; ++j) {
                const float ratio = float(b - j) / float(a - i);
                const float to_n = std::fabs(ratio - float(n));
                const float to_s = std::fabs(ratio - s);
                // A candidate must beat the best so far and drift less than a pixel. For a = 100,
                // b = 202, d = 2 the ratio 2.02 drifts 2 pixels; j = 2 gives exactly 2, so the
                // sizes become 100 and 200.
                if (to_n < error1 && float(a) * to_n < 1.f) {
                    best1_i = i;
                    best1_j = j;
                    error1 = to_n;
                }
                if (to_s < error2 && float(a) * to_s < 1.f) {
                    best2_i = i;
                    best2_j = j;
                    error2 = to_s;
                }
            }
        }
        // A whole ratio wins over a fraction. If neither search found anything, the second pair is
        // still zero and nothing is trimmed.
        if (best1_i != 0 || best1_j != 0) {
            a -= best1_i;
            b -= best1_j;
        } else {
            a -= best2_i;
            b -= best2_j;
        }
    }
    if (swapped) std::swap(a, b);
}

void fit_rects_aspect_ratio(pixel_rect& source, pixel_rect& target, rect_fit_mode mode) {
    // Sides of zero would divide by zero or give no scale; both rectangles are left as they are.
    if (source.width == 0 || source.height == 0 || target.width == 0 || target.height == 0) return;

    const float rx = float(target.width) / float(source.width);
    const float ry = float(target.height) / float(source.height);
    float s;
    switch (mode) {
    case rect_fit_mode::by_width:
        s = rx;
        break;
    case rect_fit_mode::by_height:
        s = ry;
        break;
    case rect_fit_mode::fit:
        // For a 640 x 480 source and a 1920 x 1080 target rx is 3 and ry is 2.25: `fit` takes 2.25
        // and narrows the target, `fill` takes 3 and crops the source.
        s = std::min(rx, ry);
        break;
    case rect_fit_mode::fill:
        s = std::max(rx, ry);
        break;
    default:
        s = 1.f;
        break;
    }

    if (s >= 0.9f) {
        s = snap_ratio(s, 0.01f);
    } else {
        // The candidate ratios are 1 and above, so a reduction is snapped through its inverse: s =
        // 0.334 gives q = 2.994, which snaps to 3, and s becomes 1/3. Without a match s keeps its
        // value instead of being inverted twice.
        const float q = 1.f / s;
        const float c = snap_ratio(q, 0.01f);
        if (c != q) s = 1.f / c;
    }

    // The target is cut to its own bounds first, and the source size is then worked back from the
    // cut target, so both cover the same content. In the `fill` example 480 * 3 = 1440 is cut to
    // 1080, and the source height becomes 1080 / 3 = 360.
    int tw = std::min(int(std::lround(float(source.width) * s)), target.width);
    int th = std::min(int(std::lround(float(source.height) * s)), target.height);
    int sw = std::clamp(int(std::lround(float(tw) / s)), 1, source.width);
    int sh = std::clamp(int(std::lround(float(th) / s)), 1, source.height);
    // Rounding can spoil the ratio of the two sizes; up to 2 pixels per side are trimmed to bring
    // it back to a simple one.
    adjust_sizes(sw, tw, 2);
    adjust_sizes(sh, th, 2);

    // Keeps x + width / 2, the integer centre that the rectangle constructor of transformation
    // uses, where it was. The old sizes are needed here, so the new ones are stored afterwards.
    source.x += source.width / 2 - sw / 2;
    source.y += source.height / 2 - sh / 2;
    source.width = sw;
    source.height = sh;
    target.x += target.width / 2 - tw / 2;
    target.y += target.height / 2 - th / 2;
    target.width = tw;
    target.height = th;
}

// Exterior fill

void fill_exterior(unsigned char* data, unsigned width, unsigned height, unsigned channels, pixel_rect rect,
                   unsigned char fill, bool replicate) {
    const std::size_t pixel = channels;
    const std::size_t row_bytes = std::size_t(width) * pixel;
    auto row = [&](std::size_t y) { return data + y * row_bytes; };
    // The rectangle must lie inside the picture: a negative x or y would turn into a huge unsigned
    // value.
    const std::size_t x0 = std::size_t(rect.x), x1 = std::size_t(rect.x) + std::size_t(rect.width);
    const std::size_t y0 = std::size_t(rect.y), y1 = std::size_t(rect.y) + std::size_t(rect.height);

    // The sides come first, within the rectangle's rows. The rows above and below are then copied
    // whole from the finished edge rows, which is how the corners get their values when
    // replicating.
    if (unsigned(rect.width) != width) {
        for (std::size_t y = y0; y < y1; ++y) {
            unsigned char* r = row(y);
            if (replicate) {
                for (std::size_t x = 0; x < x0; ++x) std::memcpy(r + x * pixel, r + x0 * pixel, pixel);
                for (std::size_t x = x1; x < width; ++x) std::memcpy(r + x * pixel, r + (x1 - 1) * pixel, pixel);
            } else {
                std::memset(r, fill, x0 * pixel);
                std::memset(r + x1 * pixel, fill, (width - x1) * pixel);
            }
        }
    }
    if (unsigned(rect.height) != height) {
        for (std::size_t y = 0; y < y0; ++y) {
            if (replicate)
                std::memcpy(row(y), row(y0), row_bytes);
            else
                std::memset(row(y), fill, row_bytes);
        }
        // y1 is one past the rectangle, so its last row, y1 - 1, is the one repeated downwards.
        for (std::size_t y = y1; y < height; ++y) {
            if (replicate)
                std::memcpy(row(y), row(y1 - 1), row_bytes);
            else
                std::memset(row(y), fill, row_bytes);
        }
    }
}

} // namespace vnt
