#include "vnt/recognizer/internal/features/face/face_acne.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <immintrin.h>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/face/face_acne_warp.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/warp.hpp"

namespace vnt::features {

namespace {

constexpr int picture_width = 1280, picture_height = 720;
constexpr int input_channels = 4, output_channels = 2;
// Row bands of the input fill after OpenCV's warps, spread over OpenCV's threads.
constexpr int stripes = 8;
// Row bands of the crop's warp and input fill: finer, so that a thread slowed by other work holds
// the others up less.
constexpr int warp_stripes = 24;
// Rows of the crop converted to YUV at once inside a band (30 KB of bytes).
constexpr int band_rows = 8;

} // namespace

uint8_t acne_mask_byte(float score) {
    const float x = (1.0f - score) * 255.0f;
    if (!(x > 0.0f)) return 0; // also NaN
    if (x >= 255.0f) return 255;
    // lround for a positive float below 256: x + 0.5 is exact in double, so truncation rounds half
    // away from zero as lround does, without the library call.
    return static_cast<uint8_t>(double(x) + 0.5);
}

namespace {

#if CV_SIMD128
// 16 bytes as four vectors of byte / 255.
inline void unit_floats(const cv::v_uint8x16& bytes, cv::v_float32x4 out[4]) {
    const cv::v_float32x4 scale = cv::v_setall_f32(1.0f / 255.0f);
    cv::v_uint16x8 low, high;
    cv::v_expand(bytes, low, high);
    cv::v_uint32x4 q[4];
    cv::v_expand(low, q[0], q[1]);
    cv::v_expand(high, q[2], q[3]);
    for (int k = 0; k < 4; ++k) out[k] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(q[k])) * scale;
}
#endif

} // namespace

void acne_input_row(const uint8_t* yuv, const uint8_t* luma, const uint8_t* chroma, const float* feedback, int n,
                    float* input) {
    int c = 0;
#if CV_SIMD128
    for (; c + 16 <= n; c += 16) {
        cv::v_uint8x16 y, u, v;
        if (yuv) {
            cv::v_load_deinterleave(yuv + 3 * c, y, u, v);
        } else {
            y = cv::v_load(luma + c);
            cv::v_load_deinterleave(chroma + 2 * c, u, v);
        }
        cv::v_float32x4 fy[4], fu[4], fv[4];
        unit_floats(y, fy);
        unit_floats(u, fu);
        unit_floats(v, fv);
        for (int k = 0; k < 4; ++k)
            cv::v_store_interleave(input + 4 * (c + 4 * k), fy[k], fu[k], fv[k], cv::v_load(feedback + c + 4 * k));
    }
#endif
    for (; c < n; ++c) {
        float* in = input + 4 * c;
        const uint8_t y = yuv ? yuv[3 * c] : luma[c];
        const uint8_t u = yuv ? yuv[3 * c + 1] : chroma[2 * c];
        const uint8_t v = yuv ? yuv[3 * c + 2] : chroma[2 * c + 1];
        in[0] = float(y) * (1.0f / 255.0f);
        in[1] = float(u) * (1.0f / 255.0f);
        in[2] = float(v) * (1.0f / 255.0f);
        in[3] = feedback[c];
    }
}

namespace {

// The loop below on 32 values a step where the processor has AVX2 (the same operations on wider
// vectors: the same bytes); the whole steps it makes, the rest left to the caller.
__attribute__((target("avx2"))) std::size_t mask_and_feedback_avx2(const float* scores, const float* values,
                                                                   std::size_t n, uint8_t* mask, float* feedback) {
    const __m256 one = _mm256_set1_ps(1.0f), full = _mm256_set1_ps(255.0f), zero = _mm256_setzero_ps(),
                 half = _mm256_set1_ps(0.5f);
    // The packs work in 128-bit lanes: this puts the groups of four bytes back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i r[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const float* s = scores + 2 * (i + 8 * k);
            // Channel 0 of eight interleaved pairs: the even values, then the 64-bit halves in order.
            const __m256 evens = _mm256_shuffle_ps(_mm256_loadu_ps(s), _mm256_loadu_ps(s + 8), _MM_SHUFFLE(2, 0, 2, 0));
            const __m256 score =
                _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(evens), _MM_SHUFFLE(3, 1, 2, 0)));
            __m256 x = _mm256_mul_ps(_mm256_sub_ps(one, score), full);
            x = _mm256_min_ps(_mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GT_OQ), x), full); // NaN to 0
            const __m256i whole = _mm256_cvttps_epi32(x);
            const __m256 rest = _mm256_sub_ps(x, _mm256_cvtepi32_ps(whole));
            r[k] = _mm256_sub_epi32(whole, _mm256_castps_si256(_mm256_cmp_ps(rest, half, _CMP_GE_OQ)));
            _mm256_storeu_ps(feedback + i + 8 * k, _mm256_sub_ps(one, _mm256_loadu_ps(values + i + 8 * k)));
        }
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    return i;
}

} // namespace

void acne_mask_and_feedback(const float* scores, const float* values, std::size_t n, uint8_t* mask, float* feedback) {
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    std::size_t i = has_avx2 ? mask_and_feedback_avx2(scores, values, n, mask, feedback) : 0;
#if CV_SIMD128
    const cv::v_float32x4 one = cv::v_setall_f32(1.0f), full = cv::v_setall_f32(255.0f), zero = cv::v_setzero_f32(),
                          half = cv::v_setall_f32(0.5f);
    for (; i + 16 <= n; i += 16) {
        cv::v_int32x4 r[4];
        for (std::size_t k = 0; k < 4; ++k) {
            cv::v_float32x4 score, other;
            cv::v_load_deinterleave(scores + 2 * (i + 4 * k), score, other);
            cv::v_float32x4 x = (one - score) * full;
            x = cv::v_min(cv::v_select(x > zero, x, zero), full); // NaN to 0 as in acne_mask_byte
            // lround of a float in [0, 255]: its integer part plus one where the exact fraction is
            // at least a half.
            const cv::v_int32x4 whole = cv::v_trunc(x);
            r[k] = whole - cv::v_reinterpret_as_s32((x - cv::v_cvt_f32(whole)) >= half);
            cv::v_store(feedback + i + 4 * k, one - cv::v_load(values + i + 4 * k));
        }
        cv::v_store(mask + i, cv::v_pack_u(cv::v_pack(r[0], r[1]), cv::v_pack(r[2], r[3])));
    }
#endif
    for (; i < n; ++i) {
        mask[i] = acne_mask_byte(scores[2 * i]);
        feedback[i] = 1.0f - values[i];
    }
}

namespace {

// The warps of the crop as OpenCV makes them, for frames and crops that the banded path does not
// take: an 8-bit frame is warped whole, then each band of a few rows is converted to YUV beside it
// and read while it is still in the cache; a YUV frame is warped plane by plane.
void fill_input_from_warps(const full_image_t& image, const transformation& crop, uint8_t* scratch,
                           const float* feedback, float* input) {
    const bool packed = image.has_data<bpc8_image_t>();
    cv::Mat rgb, luma, chroma;
    if (packed) {
        rgb = nn::transform_fullimg_rgb_into_buf(image, scratch, picture_width, picture_height, crop,
                                                 cv::BORDER_CONSTANT, 1);
    } else {
        const auto planes = nn::transform_fullimg_yuv_into_buf(image, scratch, picture_width, picture_height, crop,
                                                               cv::BORDER_CONSTANT, 1);
        luma = planes[0];
        chroma = planes[1];
    }
    cv::parallel_for_(
        cv::Range(0, picture_height),
        [&](const cv::Range& rows) {
            // The band's YUV beside the crop (converting in place would copy the band first).
            std::array<uint8_t, std::size_t(band_rows) * picture_width * 3> converted;
            for (int band = rows.start; band < rows.end; band += band_rows) {
                const int band_end = std::min(band + band_rows, rows.end);
                cv::Mat band_yuv;
                if (packed) {
                    band_yuv = cv::Mat(band_end - band, picture_width, CV_8UC3, converted.data());
                    cv::cvtColor(rgb.rowRange(band, band_end), band_yuv, cv::COLOR_RGB2YUV);
                }
                for (int r = band; r < band_end; ++r) {
                    float* in = input + std::size_t(r) * picture_width * 4;
                    const float* f = feedback + std::size_t(r) * picture_width;
                    if (packed)
                        acne_input_row(band_yuv.ptr<uint8_t>(r - band), nullptr, nullptr, f, picture_width, in);
                    else
                        acne_input_row(nullptr, luma.ptr<uint8_t>(r), chroma.ptr<uint8_t>(r), f, picture_width, in);
                }
            }
        },
        stripes);
}

// The rows of a perspective warp as vnt::transform samples them with OpenCV (the identity and
// affine warps, which go another way, give none).
std::optional<perspective_rows> crop_rows(const transformation& t) {
    if (t == transformation()) return std::nullopt;
    const opencv_warp w = opencv_warp_of(t);
    if (w.affine) return std::nullopt;
    return perspective_rows(w.matrix, w.interpolation == cv::INTER_LINEAR, picture_width, picture_height);
}

// The colour conversion to YUV of an 8-bit frame's pixels in their own order, alpha ignored.
std::optional<int> yuv_conversion(interfaces::pixel_format format) {
    switch (format) {
    case interfaces::pixel_format::rgb:
    case interfaces::pixel_format::rgba:
        return cv::COLOR_RGB2YUV;
    case interfaces::pixel_format::bgr:
    case interfaces::pixel_format::bgra:
        return cv::COLOR_BGR2YUV;
    default:
        return std::nullopt;
    }
}

// The network input made band by band on OpenCV's threads: each band of the crop warped row by row
// with OpenCV's own sampling (equal bytes), an 8-bit band converted to YUV, and written into the
// input while it is in the cache; an NV12 frame's planes are sampled directly. False (nothing
// written) for the frames and crops this does not cover.
bool fill_input_fused(const full_image_t& image, const transformation& crop, const float* feedback, float* input) {
    if (image.has_data<bpc8_image_t>()) {
        const auto conversion = yuv_conversion(image.get_data<bpc8_image_t>().get_pixel_format());
        const auto rows = crop_rows(image.basis_transform.inverse() >> crop);
        if (!conversion || !rows) return false;
        const cv::Mat source = nn::bpc8_image_to_mat(image);
        if (!perspective_rows::takes(source)) return false;
        const int bytes = perspective_rows::pixel_bytes(source.channels());
        cv::parallel_for_(
            cv::Range(0, picture_height),
            [&](const cv::Range& range) {
                std::array<uint8_t, std::size_t(band_rows) * picture_width * 4> sampled;
                std::array<uint8_t, std::size_t(band_rows) * picture_width * 3> converted;
                for (int band = range.start; band < range.end; band += band_rows) {
                    const int count = std::min(band + band_rows, range.end) - band;
                    for (int r = 0; r < count; ++r)
                        rows->sample(source, band + r, 0,
                                     sampled.data() + std::size_t(r) * picture_width * std::size_t(bytes));
                    const cv::Mat band_pixels(count, picture_width, CV_8UC(bytes), sampled.data());
                    cv::Mat band_yuv(count, picture_width, CV_8UC3, converted.data());
                    cv::cvtColor(band_pixels, band_yuv, *conversion);
                    for (int r = 0; r < count; ++r)
                        acne_input_row(band_yuv.ptr<uint8_t>(r), nullptr, nullptr,
                                       feedback + std::size_t(band + r) * picture_width, picture_width,
                                       input + std::size_t(band + r) * picture_width * 4);
                }
            },
            warp_stripes);
        return true;
    }
    if (image.get_data<yuv_image_t>().get_yuv_format().format != yuv_format::nv12) return false;
    const auto luma_rows = crop_rows(image.get_subchannel_basis_transform(1.f).inverse() >> crop);
    const transformation full_chroma(1.f, 1.f, 0.f, 0.f, transformation::rotate_t::deg_0, false, false);
    const auto chroma_rows = crop_rows(image.get_subchannel_basis_transform(2.f).inverse() >> (crop >> full_chroma));
    if (!luma_rows || !chroma_rows) return false;
    // Named planes, not structured bindings: the parallel body below captures them.
    const auto planes = nn::yuv_image_to_mats(image);
    const cv::Mat& luma = std::get<0>(planes);
    const cv::Mat& chroma = std::get<1>(planes);
    if (!perspective_rows::takes(luma) || !perspective_rows::takes(chroma)) return false;
    cv::parallel_for_(
        cv::Range(0, picture_height),
        [&](const cv::Range& range) {
            std::array<uint8_t, picture_width> y;
            std::array<uint8_t, std::size_t(picture_width) * 2> uv;
            for (int r = range.start; r < range.end; ++r) {
                luma_rows->sample(luma, r, 0, y.data());
                chroma_rows->sample(chroma, r, 128, uv.data());
                acne_input_row(nullptr, y.data(), uv.data(), feedback + std::size_t(r) * picture_width, picture_width,
                               input + std::size_t(r) * picture_width * 4);
            }
        },
        warp_stripes);
    return true;
}

} // namespace

// The network input is written straight into the interpreter's tensor and the output read where the
// run left it, so the state holds no float copies of either.
struct face_acne<nn::tflite_runner>::nn_state {
    std::unique_ptr<nn::tflite_runner> runner;
    std::vector<uint8_t> scratch;
    nn::tensor_dims input_dims;
    nn::tensor_dims output_dims;
    // 1 - v of the previous run's output, its first picture-sized run of values (zero at first).
    std::optional<std::vector<float>> feedback;
};

face_acne<nn::tflite_runner>::face_acne() : base("FaceAcne"), m_state(std::make_unique<nn_state>()) {
    const nn::tensor_dims in{picture_width, picture_height, input_channels};
    const nn::tensor_dims out{picture_width, picture_height, output_channels};
    m_state->runner =
        nn::open_optional_runner("flow/acne.tflite", "TFLFaceAcne", nn::tflite_runner::mode::gpu, 1,
                                 {{in.total()}, {out.total()}}, [in, out](const nn::tflite_runner& r) -> std::string {
                                     const auto i = r.input_tensor(0), o = r.output_tensor(0);
                                     if (i == in && o == out) return {};
                                     return "tensors " + std::to_string(i.width) + "x" + std::to_string(i.height) +
                                            "x" + std::to_string(i.channels) + " in, " + std::to_string(o.width) + "x" +
                                            std::to_string(o.height) + "x" + std::to_string(o.channels) +
                                            " out; 1280x720x4 in, 1280x720x2 out expected";
                                 });
    if (!m_state->runner) return;
    nn_state& s = *m_state;
    s.input_dims = s.runner->input_tensor(0);
    s.output_dims = s.runner->output_tensor(0);
    s.scratch.assign(std::size_t(s.input_dims.width) * std::size_t(s.input_dims.height) * 7, 0);
    s.feedback.emplace(std::size_t(picture_width) * std::size_t(picture_height), 0.0f);
}

face_acne<nn::tflite_runner>::~face_acne() = default;

void face_acne<nn::tflite_runner>::process_impl(frame_data& frame) {
    nn_state& s = *m_state;
    if (!s.runner || !s.runner->is_valid()) return;
    const auto* found = frame.try_get_data<frx_recognition_result>();
    if (!found || found->faces.empty() || found->faces.front().landmarks.size() < 136) return;
    const auto& result = *found;
    const transformation crop = nn::eyes_aligned_transformation(result, picture_width, picture_height);

    const std::size_t area = s.feedback->size();
    const float* fb = s.feedback->data();
    float* input = s.runner->input_buffer(0, s.input_dims).data();
    const full_image_t& image = frame.get_data<full_image_t>();
    if (!fill_input_fused(image, crop, fb, input)) fill_input_from_warps(image, crop, s.scratch.data(), fb, input);
    s.runner->run();

    // The mask from channel 0; the next feedback is the first picture-sized run of 1 - v in buffer
    // order (the rest of the inverted buffer is never read, so it is not made). This thread reads
    // the output that it has just written, from its own cache: spread over OpenCV's threads, the
    // reads would leave copies of the output in the other cores' caches, and the next run's writes
    // into it would wait for each copy to be invalidated (with 8 cores, more than the loop saves).
    auto event = make_unique_event<acne_mask_event>(s.output_dims.width, s.output_dims.height, 0);
    event->data.resize(area);
    const float* out = s.runner->output_buffer(0, s.output_dims).data();
    acne_mask_and_feedback(out, out, area, event->data.data(), s.feedback->data());
    event->basis_transform = crop;
    frame.add_data(std::move(event));
}

void face_acne<nn::tflite_runner>::clean_impl() {
    if (!m_state->runner || !m_state->runner->is_valid()) return;
    const std::span<float> input = m_state->runner->input_buffer(0, m_state->input_dims);
    std::fill(input.begin(), input.end(), 0.0f);
}

face_acne_inpaint::face_acne_inpaint()
    : base("Face_Acne_Inpaint"), m_reconstruction(std::make_unique<face_reconstruction<nn::tflite_runner>>()) {}

face_acne_inpaint::~face_acne_inpaint() = default;

void face_acne_inpaint::process_impl(frame_data& frame) {
    const auto* mask = frame.try_get_data<acne_mask_event>();
    if (!mask) return;
    m_reconstruction->restore(frame, mask);
}

void face_acne_inpaint::clean_impl() { m_reconstruction->clean(); }

} // namespace vnt::features
