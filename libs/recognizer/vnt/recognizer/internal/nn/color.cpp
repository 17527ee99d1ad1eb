#include "vnt/recognizer/internal/nn/color.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <libyuv.h>
#include <opencv2/imgproc.hpp>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "vnt/recognizer/internal/nn/prepare_detail.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::nn {

using namespace detail;

// Colour conversions.

const libyuv::YuvConstants* select_yuv_constants(int color_range, int color_standard) {
    const bool bt601 = color_standard == 0;
    switch (color_range) {
    case 0:
        return bt601 ? &libyuv::kYuvI601Constants : &libyuv::kYuvH709Constants;
    case 1:
        return bt601 ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvF709Constants;
    default:
        VNT_THROW_ARGUMENT("Incorrect yuv format");
    }
}

namespace {

const libyuv::YuvConstants* constants_of(const yuv_format_t& format) {
    return select_yuv_constants(static_cast<int>(format.range), static_cast<int>(format.standard));
}

// The same matrix with U and V swapped and red and blue swapped: libyuv's converters to its "RGB24"
// (blue first in memory) then write red first.
const libyuv::YuvConstants* swapped_constants_of(const yuv_format_t& format) {
    const libyuv::YuvConstants* c = constants_of(format);
    if (c == &libyuv::kYuvI601Constants) return &libyuv::kYvuI601Constants;
    if (c == &libyuv::kYuvH709Constants) return &libyuv::kYvuH709Constants;
    if (c == &libyuv::kYuvJPEGConstants) return &libyuv::kYvuJPEGConstants;
    return &libyuv::kYvuF709Constants;
}

cv::Mat rgb_output(int width, int height, uint8_t* output) {
    return output ? cv::Mat(height, width, CV_8UC3, output) : cv::Mat(height, width, CV_8UC3);
}

} // namespace

int nv12_to_rgb24(const yuv_format_t& format, const uint8_t* y, const uint8_t* uv, int width, int height,
                  uint8_t* output) {
    return libyuv::NV12ToRGB24Matrix(y, width, uv, 2 * chroma_size(width, 2), output, 3 * width, constants_of(format),
                                     width, height);
}

int i420_to_rgb24(const yuv_format_t& format, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                  int height, uint8_t* output) {
    const int cw = chroma_size(width, 2);
    return libyuv::I420ToRGB24Matrix(y, width, u, cw, v, cw, output, 3 * width, constants_of(format), width, height);
}

cv::Mat yuv_to_rgb(const yuv_format_t& format, const cv::Mat& y, const cv::Mat& uv, int width, int height,
                   uint8_t* output) {
    static thread_local perf_meter meter("yuv_to_rgb");
    meter.start();
    perf_meter::scoped_stop stop(meter);
    cv::Mat result = rgb_output(width, height, output);
    // NV12 read as NV21 with the swapped matrix: red first, without a channel swap afterwards.
    libyuv::NV21ToRGB24Matrix(row_data(y), static_cast<int>(y.step), row_data(uv), static_cast<int>(uv.step),
                              result.data, static_cast<int>(result.step), swapped_constants_of(format), width, height);
    return result;
}

cv::Mat yuv_to_rgb(const yuv_format_t& format, const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, int width,
                   int height, uint8_t* output) {
    static thread_local perf_meter meter("yuv_to_rgb");
    meter.start();
    perf_meter::scoped_stop stop(meter);
    cv::Mat result = rgb_output(width, height, output);
    // U and V exchanged with the swapped matrix: red first, without a channel swap afterwards.
    libyuv::I420ToRGB24Matrix(row_data(y), static_cast<int>(y.step), row_data(v), static_cast<int>(v.step), row_data(u),
                              static_cast<int>(u.step), result.data, static_cast<int>(result.step),
                              swapped_constants_of(format), width, height);
    return result;
}

int rgb_to_yuv_i420(const yuv_format_t& format, const uint8_t* src, int src_stride, uint8_t* y, int y_stride,
                    uint8_t* u, int u_stride, uint8_t* v, int v_stride, int width, int height) {
    static thread_local perf_meter meter("rgb_to_yuv_i420");
    meter.start();
    perf_meter::scoped_stop stop(meter);
    switch (format.range) {
    case color_range::video:
        return libyuv::RGB24ToI420(src, src_stride, y, y_stride, u, u_stride, v, v_stride, width, height);
    case color_range::full:
        return libyuv::RGB24ToJ420(src, src_stride, y, y_stride, u, u_stride, v, v_stride, width, height);
    }
    VNT_THROW_LOGIC("Unsupported color_range");
}

cv::Mat yuv_image_to_rgb(const yuv_image_t& image, int width, int height, uint8_t* output) {
    const yuv_format_t& format = image.get_yuv_format();
    const int cw = chroma_size(width, 2);
    const int ch = chroma_size(height, 2);
    const cv::Mat y(height, width, CV_8UC1, image.plane(0).get());
    if (format.format == yuv_format::nv12)
        return yuv_to_rgb(format, y, cv::Mat(ch, cw, CV_8UC2, image.plane(1).get()), width, height, output);
    if (format.format == yuv_format::i420)
        return yuv_to_rgb(format, y, cv::Mat(ch, cw, CV_8UC1, image.plane(1).get()),
                          cv::Mat(ch, cw, CV_8UC1, image.plane(2).get()), width, height, output);
    VNT_THROW_ARGUMENT("Incorrect yuv format");
}

namespace {

// OpenCV's 8-bit YCrCb to RGB: fixed point with 14 fraction bits, rounded, saturated.
constexpr int ycrcb_shift = 14;
constexpr int r_cr = 22987, g_cr = -11698, g_cb = -5636, b_cb = 29049;

void ycbcr_to_rgb_scalar(const uint8_t* y, const uint8_t* cbcr, int from, int width, uint8_t* out) {
    const auto descale = [](int v) { return (v + (1 << (ycrcb_shift - 1))) >> ycrcb_shift; };
    const auto byte = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (int x = from; x < width; ++x) {
        const int l = y[x], cb = cbcr[2 * x] - 128, cr = cbcr[2 * x + 1] - 128;
        out[3 * x] = byte(l + descale(cr * r_cr));
        out[3 * x + 1] = byte(l + descale(cb * g_cb + cr * g_cr));
        out[3 * x + 2] = byte(l + descale(cb * b_cb));
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Byte picks of output block `block` (16 of the 48 bytes of 16 pixels) from the 16 bytes of
// channel `channel` (0 red, 1 green, 2 blue); 0x80 picks nothing.
constexpr std::array<uint8_t, 16> picks(int block, int channel) {
    std::array<uint8_t, 16> p{};
    for (int b = 0; b < 16; ++b) {
        const int byte = 16 * block + b;
        p[std::size_t(b)] = byte % 3 == channel ? uint8_t(byte / 3) : uint8_t(0x80);
    }
    return p;
}

template <int block, int channel>
__attribute__((target("ssse3"))) __m128i pick(__m128i v) {
    static constexpr std::array<uint8_t, 16> p = picks(block, channel);
    return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.data())));
}

// 16 pixels at a time: the chroma pairs (Cb, Cr) less 128 as 16-bit lanes, each channel's sum of
// products by one multiply-add into 32 bits, rounded, shifted, packed, Y added, saturated to bytes.
__attribute__((target("ssse3,sse4.1"))) void ycbcr_to_rgb_sse41(const uint8_t* y, const uint8_t* cbcr, int width,
                                                                uint8_t* out) {
    const auto pair = [](int cb, int cr) {
        return _mm_set1_epi32(int((uint32_t(uint16_t(int16_t(cr))) << 16) | uint32_t(uint16_t(int16_t(cb)))));
    };
    const __m128i to_r = pair(0, r_cr), to_g = pair(g_cb, g_cr), to_b = pair(b_cb, 0);
    const __m128i half = _mm_set1_epi16(128), round = _mm_set1_epi32(1 << (ycrcb_shift - 1));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cbcr + 2 * x));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cbcr + 2 * x + 16));
        // Four pixels each.
        const __m128i q[4] = {
            _mm_sub_epi16(_mm_cvtepu8_epi16(c0), half), _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(c0, 8)), half),
            _mm_sub_epi16(_mm_cvtepu8_epi16(c1), half), _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(c1, 8)), half)};
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i l0 = _mm_cvtepu8_epi16(l), l1 = _mm_cvtepu8_epi16(_mm_srli_si128(l, 8));
        const auto channel = [&](__m128i k) {
            __m128i v[4];
            for (int i = 0; i < 4; ++i)
                v[i] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(q[i], k), round), ycrcb_shift);
            return _mm_packus_epi16(_mm_add_epi16(_mm_packs_epi32(v[0], v[1]), l0),
                                    _mm_add_epi16(_mm_packs_epi32(v[2], v[3]), l1));
        };
        const __m128i r = channel(to_r), g = channel(to_g), b = channel(to_b);
        __m128i* o = reinterpret_cast<__m128i*>(out + 3 * x);
        _mm_storeu_si128(o, _mm_or_si128(_mm_or_si128(pick<0, 0>(r), pick<0, 1>(g)), pick<0, 2>(b)));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_or_si128(pick<1, 0>(r), pick<1, 1>(g)), pick<1, 2>(b)));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_or_si128(pick<2, 0>(r), pick<2, 1>(g)), pick<2, 2>(b)));
    }
    ycbcr_to_rgb_scalar(y, cbcr, x, width, out);
}

// The same sums for 16 pixels at a time in 256-bit lanes. Red and blue have one product each:
// (2 c k + 2^14) >> 15 of the rounding multiply-high is (c k + 2^13) >> 14 to the bit. Green's sum of
// two products is one multiply-add into 32 bits as before. The channels are interleaved by the
// 128-bit picks.
__attribute__((target("avx2"))) void ycbcr_to_rgb_avx2(const uint8_t* y, const uint8_t* cbcr, int width, uint8_t* out) {
    const __m256i to_r = _mm256_set1_epi16(r_cr), to_b = _mm256_set1_epi16(b_cb);
    const __m256i to_g = _mm256_set1_epi32(int((uint32_t(uint16_t(int16_t(g_cr))) << 16) | uint16_t(int16_t(g_cb))));
    const __m256i half = _mm256_set1_epi16(128), low = _mm256_set1_epi16(0xFF);
    const __m256i round = _mm256_set1_epi32(1 << (ycrcb_shift - 1));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cbcr + 2 * x));
        const __m256i cb = _mm256_sub_epi16(_mm256_and_si256(pairs, low), half);
        const __m256i cr = _mm256_sub_epi16(_mm256_srli_epi16(pairs, 8), half);
        const __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        const __m256i r = _mm256_add_epi16(l, _mm256_mulhrs_epi16(_mm256_add_epi16(cr, cr), to_r));
        const __m256i b = _mm256_add_epi16(l, _mm256_mulhrs_epi16(_mm256_add_epi16(cb, cb), to_b));
        // Pixels 0-3 and 8-11, then 4-7 and 12-15 (the unpacks and the pack work within 128-bit lanes).
        const __m256i g0 = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cb, cr), to_g), round), ycrcb_shift);
        const __m256i g1 = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cb, cr), to_g), round), ycrcb_shift);
        const __m256i g = _mm256_add_epi16(l, _mm256_packs_epi32(g0, g1));
        // Bytes: red then green, blue twice, each half in pixel order after the permutes.
        const __m256i rg = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, g), 0xD8);
        const __m256i bb = _mm256_permute4x64_epi64(_mm256_packus_epi16(b, b), 0xD8);
        const __m128i rh = _mm256_castsi256_si128(rg), gh = _mm256_extracti128_si256(rg, 1),
                      bh = _mm256_castsi256_si128(bb);
        __m128i* o = reinterpret_cast<__m128i*>(out + 3 * x);
        _mm_storeu_si128(o, _mm_or_si128(_mm_or_si128(pick<0, 0>(rh), pick<0, 1>(gh)), pick<0, 2>(bh)));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_or_si128(pick<1, 0>(rh), pick<1, 1>(gh)), pick<1, 2>(bh)));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_or_si128(pick<2, 0>(rh), pick<2, 1>(gh)), pick<2, 2>(bh)));
    }
    ycbcr_to_rgb_scalar(y, cbcr, x, width, out);
}
#endif

} // namespace

void ycbcr_row_to_rgb(const uint8_t* y, const uint8_t* cbcr, int width, uint8_t* out) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool sse41 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    static const bool avx2 = sse41 && __builtin_cpu_supports("avx2");
    if (avx2) return ycbcr_to_rgb_avx2(y, cbcr, width, out);
    if (sse41) return ycbcr_to_rgb_sse41(y, cbcr, width, out);
#endif
    ycbcr_to_rgb_scalar(y, cbcr, 0, width, out);
}

namespace {

// Chroma doubled as cv::resize with INTER_LINEAR does it for 8-bit pictures, to the bit: each row
// is first mixed along itself (3 near + far, the nearest sample weighted 3 / 4, beyond the edges the
// edge samples), then two such rows are mixed with the rounding of OpenCV's vectorised vertical
// pass, ((3 near / 4) + (far / 4) + 2) / 4, each division truncating.
//
// The horizontal mix of pixels x0 .. x1 - 1 from chroma row `c` of `cols` (Cb, Cr) pairs, as
// 16-bit (Cb, Cr) a pixel.
void horizontal_chroma_mix(const uint8_t* c, int cols, int x0, int x1, int16_t* out) {
    const auto pixel = [&](int x) {
        const int p = x / 2, q = std::clamp(x % 2 == 0 ? p - 1 : p + 1, 0, cols - 1);
        out[0] = int16_t(3 * c[2 * p] + c[2 * q]);
        out[1] = int16_t(3 * c[2 * p + 1] + c[2 * q + 1]);
        out += 2;
    };
    int x = x0;
    // The vector loop starts at an even pixel whose pair has a pair before it.
    while (x < x1 && (x % 2 != 0 || x < 2)) pixel(x++);
#if defined(__x86_64__) && defined(__GNUC__)
    // Eight pixels (pairs p .. p + 3) from the 16 bytes of pairs p - 1 .. p + 6: even pixels mix
    // with the pair before, odd ones with the pair after.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= x1 && x / 2 + 6 < cols; x += 8, out += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x - 2));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        const __m128i before = lo;
        const __m128i at = _mm_or_si128(_mm_srli_si128(lo, 4), _mm_slli_si128(hi, 12));
        const __m128i after = _mm_or_si128(_mm_srli_si128(lo, 8), _mm_slli_si128(hi, 8));
        const __m128i three = _mm_add_epi16(at, _mm_add_epi16(at, at));
        const __m128i even = _mm_add_epi16(three, before), odd = _mm_add_epi16(three, after);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(even, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi32(even, odd));
    }
#endif
    for (; x < x1; ++x) pixel(x);
}

// The full-size chroma bytes of `count` values from the horizontal mixes of the near and far rows.
void vertical_chroma_mix(const int16_t* near, const int16_t* far, int count, uint8_t* out) {
    int j = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    const __m128i two = _mm_set1_epi16(2);
    for (; j + 16 <= count; j += 16) {
        __m128i v[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + j + 8 * k));
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far + j + 8 * k));
            const __m128i n3 = _mm_srli_epi16(_mm_add_epi16(n, _mm_add_epi16(n, n)), 2);
            v[k] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(n3, _mm_srli_epi16(f, 2)), two), 2);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(v[0], v[1]));
    }
#endif
    for (; j < count; ++j) out[j] = uint8_t(((3 * near[j] >> 2) + (far[j] >> 2) + 2) >> 2);
}

// The part `region` of the YUV image y, uv (uv at half size both ways) as R, G, B into `out` (of the
// region's size), equal to upsampling the whole chroma bilinearly and converting the whole frame:
// each row's chroma is doubled in row buffers that stay in the first-level cache.
void yuv_region_to_rgb(const cv::Mat& y, const cv::Mat& uv, const cv::Rect& region, cv::Mat out) {
    // Each chroma row's horizontal mix serves four output rows, two as the near row and two as the
    // far one: the last three made are kept.
    struct mixed_row {
        int row = -1;
        std::uint64_t used = 0;
        std::vector<int16_t> values;
    };
    thread_local std::array<mixed_row, 3> mixes;
    thread_local std::vector<uint8_t> chroma;
    const std::size_t values = 2 * std::size_t(region.width);
    for (mixed_row& m : mixes) {
        m.row = -1;
        m.used = 0;
        m.values.resize(values);
    }
    chroma.resize(values);
    const int x0 = region.x, x1 = region.x + region.width;
    std::uint64_t clock = 0;
    const auto mix_of = [&](int row) -> const int16_t* {
        mixed_row* oldest = &mixes[0];
        for (mixed_row& m : mixes) {
            if (m.row == row) {
                m.used = ++clock;
                return m.values.data();
            }
            if (m.used < oldest->used) oldest = &m;
        }
        oldest->row = row;
        oldest->used = ++clock;
        horizontal_chroma_mix(uv.ptr<uint8_t>(row), uv.cols, x0, x1, oldest->values.data());
        return oldest->values.data();
    };
    for (int r = 0; r < region.height; ++r) {
        const int row = region.y + r, near = row / 2;
        const int far = std::clamp(row % 2 == 0 ? near - 1 : near + 1, 0, uv.rows - 1);
        const int16_t* near_mix = mix_of(near);
        const int16_t* far_mix = mix_of(far);
        vertical_chroma_mix(near_mix, far_mix, int(values), chroma.data());
        ycbcr_row_to_rgb(y.ptr<uint8_t>(row) + x0, chroma.data(), region.width, out.ptr<uint8_t>(r));
    }
}

// yuv_region_to_rgb in bands of rows that stay in cache, converted in parallel.
void yuv_bands_to_rgb(const cv::Mat& y, const cv::Mat& uv, const cv::Rect& region, cv::Mat& out) {
    constexpr int band = 32;
    const int bands = (region.height + band - 1) / band;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            const int first = b * band, last = std::min(first + band, region.height);
            yuv_region_to_rgb(y, uv, cv::Rect(region.x, region.y + first, region.width, last - first),
                              out.rowRange(first, last));
        }
    });
}

} // namespace

cv::Mat full_image_to_mat(const full_image_t& image) {
    if (image.has_data<yuv_image_t>()) {
        const auto [y, uv] = yuv_image_to_mats(image);
        cv::Mat rgb(y.size(), CV_8UC3);
        if (y.cols != 2 * uv.cols || y.rows != 2 * uv.rows) {
            // Odd sizes: the chroma scale is not two, the upsampling goes over the whole frame.
            cv::Mat uv_full;
            cv::resize(uv, uv_full, y.size(), 0, 0, cv::INTER_LINEAR);
            for (int r = 0; r < y.rows; ++r)
                ycbcr_row_to_rgb(y.ptr<uint8_t>(r), uv_full.ptr<uint8_t>(r), y.cols, rgb.ptr<uint8_t>(r));
            return rgb;
        }
        yuv_bands_to_rgb(y, uv, cv::Rect(0, 0, y.cols, y.rows), rgb);
        return rgb;
    }
    if (image.has_data<bpc8_image_t>()) {
        cv::Mat mat = bpc8_image_to_mat(image);
        convert_to_rgb(mat, image.get_data<bpc8_image_t>().get_pixel_format(), false);
        return mat;
    }
    return {};
}

cv::Mat full_image_region_to_mat(const full_image_t& image, const cv::Rect& region) {
    if (image.has_data<yuv_image_t>()) {
        const auto [y, uv] = yuv_image_to_mats(image);
        if (y.cols == 2 * uv.cols && y.rows == 2 * uv.rows) {
            cv::Mat rgb(region.size(), CV_8UC3);
            yuv_bands_to_rgb(y, uv, region, rgb);
            return rgb;
        }
    }
    return full_image_to_mat(image)(region);
}

void convert_to_rgb(cv::Mat& mat, interfaces::pixel_format format, bool keep_in_place) {
    if (!keep_in_place) mat = mat.clone();
    // A second header on mat's memory: where mat owns it, the conversion below would free it on
    // reallocating mat, and the result is copied back into it afterwards.
    const cv::Mat held = mat;
    uint8_t* const original = mat.data;
    switch (format) {
    case interfaces::pixel_format::rgb:
        return;
    case interfaces::pixel_format::rgba:
        cv::cvtColor(mat, mat, cv::COLOR_RGBA2RGB);
        break;
    case interfaces::pixel_format::bgr:
        cv::cvtColor(mat, mat, cv::COLOR_BGR2RGB);
        break;
    case interfaces::pixel_format::bgra:
        cv::cvtColor(mat, mat, cv::COLOR_BGRA2RGB);
        break;
    case interfaces::pixel_format::argb: {
        cv::Mat rgb(mat.size(), CV_8UC3);
        const int from_to[] = {1, 0, 2, 1, 3, 2};
        cv::mixChannels(&mat, 1, &rgb, 1, from_to, 3);
        mat = rgb;
        break;
    }
    default:
        return;
    }
    if (keep_in_place && mat.data != original) {
        // Packed at the start of the original memory; a header that shares its ownership where mat
        // owned it.
        const int bytes = int(mat.total() * mat.elemSize());
        cv::Mat in_place = held.u && held.isContinuous()
                               ? held.reshape(1, 1).colRange(0, bytes).reshape(mat.channels(), mat.rows)
                               : cv::Mat(mat.size(), mat.type(), original);
        mat.copyTo(in_place);
        mat = in_place;
    }
}

cv::Mat bpc8_image_to_mat(const full_image_t& image) {
    const bpc8_image_t& pixels = image.get_data<bpc8_image_t>();
    const image_format format = pixels.get_format();
    const int bytes = bpc8_image_t::bytes_per_pixel(pixels.get_pixel_format());
    return cv::Mat(static_cast<int>(format.height), static_cast<int>(format.width), CV_8UC(bytes), pixels.get_data());
}

std::tuple<cv::Mat, cv::Mat> yuv_image_to_mats(const full_image_t& image) {
    const yuv_image_t& yuv = image.get_data<yuv_image_t>();
    const image_format format = yuv.get_format();
    const int w = static_cast<int>(format.width);
    const int h = static_cast<int>(format.height);
    const int cw = chroma_size(w, 2);
    const int ch = chroma_size(h, 2);
    const cv::Mat y(h, w, CV_8UC1, yuv.plane(0).get());
    switch (yuv.get_yuv_format().format) {
    case yuv_format::nv12:
        return {y, cv::Mat(ch, cw, CV_8UC2, yuv.plane(1).get())};
    case yuv_format::i420: {
        const cv::Mat planes[] = {cv::Mat(ch, cw, CV_8UC1, yuv.plane(1).get()),
                                  cv::Mat(ch, cw, CV_8UC1, yuv.plane(2).get())};
        cv::Mat uv;
        cv::merge(planes, 2, uv);
        return {y, uv};
    }
    }
    VNT_THROW_ARGUMENT("Incorrect yuv format");
}

std::tuple<cv::Mat, cv::Mat, cv::Mat> yuv_image_to_planes(const full_image_t& image) {
    const yuv_image_t& yuv = image.get_data<yuv_image_t>();
    if (yuv.get_yuv_format().format != yuv_format::i420) VNT_THROW_ARGUMENT("Incorrect yuv format");
    const image_format format = yuv.get_format();
    const int w = static_cast<int>(format.width);
    const int h = static_cast<int>(format.height);
    const int cw = chroma_size(w, 2);
    const int ch = chroma_size(h, 2);
    return {cv::Mat(h, w, CV_8UC1, yuv.plane(0).get()), cv::Mat(ch, cw, CV_8UC1, yuv.plane(1).get()),
            cv::Mat(ch, cw, CV_8UC1, yuv.plane(2).get())};
}

} // namespace vnt::nn
