// Converts a 1920x1080 frame (an RGB image to Y and UV planes, in one pass and with the two plane
// converters; packed BGR to Y and UV planes) and turns a 90-degree NV12 camera frame upright, next
// to a memcpy of the same number of bytes as the source and to floors of the work itself, measured
// in the same run. Everything runs on the calling thread.
//
// The converters follow their single-precision formulas step by step (no fused multiply-add, left
// to right), so their float arithmetic is fixed: the RGB formulas take about 9 products, 9 sums and 4
// conversions a pixel. floor/rgb_arithmetic and floor/bgr_arithmetic do that arithmetic alone, on
// eight pixels a vector, from channels already split into 32-bit lanes (even and odd columns
// apart) and held in the core's caches: no byte shuffles, no packing, nothing stored. On the
// 2-core machines of the frame budget that arithmetic alone takes more than 4 memcpys of the
// frame, which the earlier goal of 4x the memcpy asked for, so the goals are set against it, by
// the count of vector operations each form needs for 32 pixels (two rows of 16) against the
// floor's: the one-pass RGB conversion 131 against the floor's 101 (taking the channels out of packed
// bytes, packing the results): at most 1.4x; the two plane converters 150 (the second pass takes
// the channels out and converts them again): at most 1.6x; BGR to its Y and UV planes, two
// passes by its interface, 131 against its floor's 76: at most 1.8x. The upright turn: at most
// 1.2x floor/libyuv_nv12_rotate_90, libyuv's own turn of the same frame (its planes transposed
// into I420). The ratios to the memcpy are printed for comparison.
//
//   build/<dir>/bench/imaging/imaging_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include "vnt/bench/interleaved.hpp"
#include "vnt/bench/ratio_reporter.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <immintrin.h>
#include <libyuv/rotate.h>
#include <opencv2/core/utility.hpp>

#include "vnt/types/conversion.hpp"
#include "vnt/types/full_image.hpp"

namespace {

constexpr unsigned width = 1920;
constexpr unsigned height = 1080;
constexpr std::size_t rgb_bytes = std::size_t(width) * height * 3;
constexpr std::size_t nv12_bytes = std::size_t(width) * height * 3 / 2;

std::vector<unsigned char> noise(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

void copy_bytes(benchmark::State& state, std::size_t size) {
    const auto src = noise(size);
    std::vector<unsigned char> dst(size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void memcpy_rgb_frame(benchmark::State& state) { copy_bytes(state, rgb_bytes); }
void memcpy_nv12_frame(benchmark::State& state) { copy_bytes(state, nv12_bytes); }

vnt::bpc8_image_t rgb_frame() {
    return vnt::bpc8_image_t(vnt::color_plane_vector(noise(rgb_bytes)), vnt::interfaces::pixel_format::rgb,
                             vnt::image_format(width, height, vnt::camera_orientation::deg_0, false, 0, {}));
}

// An RGB image to a YUV image: both planes in one pass.
void rgb_to_y_and_uv(benchmark::State& state) {
    const vnt::full_image_t image(rgb_frame());
    for (auto _ : state) {
        vnt::full_image_t yuv = vnt::convert_image_to_yuv(image, true);
        benchmark::DoNotOptimize(&yuv);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb_bytes));
}

// The same planes from the two plane converters, one after the other.
void rgb_to_y_then_uv(benchmark::State& state) {
    const vnt::bpc8_image_t image = rgb_frame();
    for (auto _ : state) {
        auto y = vnt::convert_bpc8_to_y_plane(image, width, height);
        auto uv = vnt::convert_bpc8_to_uv_plane(image, width, height, true);
        benchmark::DoNotOptimize(y.get());
        benchmark::DoNotOptimize(uv.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb_bytes));
}

void bgr_to_y_and_uv(benchmark::State& state) {
    const auto pixels = noise(rgb_bytes);
    for (auto _ : state) {
        auto y = vnt::convert_bgr_to_y_plane(pixels.data(), width, height);
        auto uv = vnt::convert_bgr_to_uv_plane(pixels.data(), width, height);
        benchmark::DoNotOptimize(y.get());
        benchmark::DoNotOptimize(uv.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb_bytes));
}

void nv12_normalize_90(benchmark::State& state) {
    const auto y = noise(std::size_t(width) * height);
    const auto uv = noise(std::size_t(width) * height / 2);
    const vnt::full_image_t camera(vnt::yuv_image_t(
        vnt::color_plane_vector(std::vector<unsigned char>(y)), vnt::color_plane_vector(std::vector<unsigned char>(uv)),
        vnt::image_format(width, height, vnt::camera_orientation::deg_90, false, 0, {})));
    for (auto _ : state) {
        vnt::full_image_t frame = camera; // shares the planes
        frame.normalize_orientation();
        benchmark::DoNotOptimize(&frame);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(nv12_bytes));
}

// ---------------------------------------------------------------------------------------------
// Floors: the formulas' arithmetic alone

// One pair of rows as 32-bit channel values, each run of 16 columns stored as its 8 even columns
// and then its 8 odd ones, so the 2x2 sums need no shuffle.
struct split_row_pair {
    std::vector<int32_t> r[2], g[2], b[2];
};

split_row_pair split_rows() {
    const auto bytes = noise(std::size_t(width) * 2 * 3);
    split_row_pair rows;
    for (int y = 0; y < 2; ++y) {
        for (auto* channel : {&rows.r[y], &rows.g[y], &rows.b[y]}) channel->resize(width);
        for (unsigned x = 0; x < width; ++x) {
            const unsigned run = x / 16 * 16, in_run = x % 16, at = run + (in_run % 2) * 8 + in_run / 2;
            const unsigned char* pixel = &bytes[(std::size_t(y) * width + x) * 3];
            rows.r[y][at] = pixel[0];
            rows.g[y][at] = pixel[1];
            rows.b[y][at] = pixel[2];
        }
    }
    return rows;
}

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#define VNT_FLOOR __attribute__((target("avx2"), noinline))
#define VNT_FLOOR_STEP __attribute__((target("avx2"), always_inline)) inline

VNT_FLOOR_STEP __m256i load8(const std::vector<int32_t>& channel, unsigned at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channel.data() + at));
}

// a r + b g + c b, left to right.
VNT_FLOOR_STEP __m256 weighted(__m256 a, __m256 b, __m256 c, __m256 r, __m256 g, __m256 bl) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a, r), _mm256_mul_ps(b, g)), _mm256_mul_ps(c, bl));
}

// The RGB formulas on every pixel of the frame (the same row pair for each of its 540): Y =
// 0.299 R + 0.587 G + 0.114 B rounded, the U and V kernels of every pixel, their 2x2 sums, a
// quarter of each plus 128, rounded.
VNT_FLOOR void rgb_arithmetic(const split_row_pair& rows, __m256i* folded) {
    const __m256 cr = _mm256_set1_ps(0.299f), cg = _mm256_set1_ps(0.587f), cb = _mm256_set1_ps(0.114f);
    const __m256 ur = _mm256_set1_ps(-0.169f), ug = _mm256_set1_ps(-0.331f), ub = _mm256_set1_ps(0.5f);
    const __m256 vr = _mm256_set1_ps(0.5f), vg = _mm256_set1_ps(-0.419f), vb = _mm256_set1_ps(-0.081f);
    const __m256 half = _mm256_set1_ps(0.5f), quarter = _mm256_set1_ps(0.25f), offset = _mm256_set1_ps(128.f);
    __m256i acc = _mm256_setzero_si256();
    for (unsigned pair = 0; pair < height / 2; ++pair)
        for (unsigned x = 0; x < width; x += 16) {
            __m256 u[4], v[4];
            for (int k = 0; k < 4; ++k) {
                const int y = k / 2;
                const unsigned at = x + 8 * unsigned(k % 2);
                const __m256 r = _mm256_cvtepi32_ps(load8(rows.r[y], at));
                const __m256 g = _mm256_cvtepi32_ps(load8(rows.g[y], at));
                const __m256 b = _mm256_cvtepi32_ps(load8(rows.b[y], at));
                const __m256 luma = weighted(cr, cg, cb, r, g, b);
                acc = _mm256_xor_si256(acc, _mm256_cvttps_epi32(_mm256_add_ps(luma, half)));
                u[k] = weighted(ur, ug, ub, r, g, b);
                v[k] = weighted(vr, vg, vb, r, g, b);
            }
            const __m256 su = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(u[0], u[1]), u[2]), u[3]);
            const __m256 sv = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(v[0], v[1]), v[2]), v[3]);
            const __m256i bu =
                _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(su, quarter), offset), half));
            const __m256i bv =
                _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(sv, quarter), offset), half));
            acc = _mm256_xor_si256(acc, _mm256_or_si256(bu, _mm256_slli_epi32(bv, 8)));
        }
    _mm256_storeu_si256(folded, acc);
}

// The BGR formulas: Y = 0.298355 R + 0.587478 G + 0.114167 B rounded (its low byte), and per 2x2
// block the sums of each channel (whole numbers) weighted into U and V, floored, plus 128, clamped.
VNT_FLOOR void bgr_arithmetic(const split_row_pair& rows, __m256i* folded) {
    const __m256 cr = _mm256_set1_ps(0.298355f), cg = _mm256_set1_ps(0.587478f), cb = _mm256_set1_ps(0.114167f);
    const __m256 ur = _mm256_set1_ps(-0.16904f / 4.f), ug = _mm256_set1_ps(-0.332849f / 4.f);
    const __m256 ub = _mm256_set1_ps(0.501888f / 4.f), vr = _mm256_set1_ps(0.501175f / 4.f);
    const __m256 vg = _mm256_set1_ps(-0.419627f / 4.f), vb = _mm256_set1_ps(-0.0815479f / 4.f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i offset = _mm256_set1_epi32(128), low = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
    __m256i acc = _mm256_setzero_si256();
    for (unsigned pair = 0; pair < height / 2; ++pair)
        for (unsigned x = 0; x < width; x += 16) {
            __m256i sums[3] = {zero, zero, zero};
            for (int k = 0; k < 4; ++k) {
                const int y = k / 2;
                const unsigned at = x + 8 * unsigned(k % 2);
                const __m256i r = load8(rows.r[y], at), g = load8(rows.g[y], at), b = load8(rows.b[y], at);
                const __m256 luma =
                    weighted(cr, cg, cb, _mm256_cvtepi32_ps(r), _mm256_cvtepi32_ps(g), _mm256_cvtepi32_ps(b));
                acc = _mm256_xor_si256(acc, _mm256_and_si256(_mm256_cvttps_epi32(_mm256_add_ps(luma, half)), low));
                sums[0] = _mm256_add_epi32(sums[0], r);
                sums[1] = _mm256_add_epi32(sums[1], g);
                sums[2] = _mm256_add_epi32(sums[2], b);
            }
            const __m256 sr = _mm256_cvtepi32_ps(sums[0]), sg = _mm256_cvtepi32_ps(sums[1]),
                         sb = _mm256_cvtepi32_ps(sums[2]);
            const __m256i bu =
                _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(weighted(ur, ug, ub, sr, sg, sb))), offset);
            const __m256i bv =
                _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(weighted(vr, vg, vb, sr, sg, sb))), offset);
            acc = _mm256_xor_si256(
                acc, _mm256_or_si256(_mm256_max_epi32(_mm256_min_epi32(bu, low), zero),
                                     _mm256_slli_epi32(_mm256_max_epi32(_mm256_min_epi32(bv, low), zero), 8)));
        }
    _mm256_storeu_si256(folded, acc);
}

template <void (*arithmetic)(const split_row_pair&, __m256i*)>
void formula_floor(benchmark::State& state) {
    if (!has_avx2()) {
        state.SkipWithError("the arithmetic floors need AVX2");
        return;
    }
    const split_row_pair rows = split_rows();
    __m256i folded;
    for (auto _ : state) {
        arithmetic(rows, &folded);
        benchmark::DoNotOptimize(&folded);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb_bytes));
}

void floor_rgb_arithmetic(benchmark::State& state) { formula_floor<rgb_arithmetic>(state); }
void floor_bgr_arithmetic(benchmark::State& state) { formula_floor<bgr_arithmetic>(state); }

// libyuv's turn of the same NV12 frame by 90 degrees: the luma plane transposed, the chroma plane
// transposed into U and V planes.
void floor_libyuv_nv12_rotate_90(benchmark::State& state) {
    const auto y = noise(std::size_t(width) * height);
    const auto uv = noise(std::size_t(width) * height / 2);
    for (auto _ : state) {
        // New planes each time, as the normalisation makes (uninitialised, as its are).
        const std::unique_ptr<unsigned char[]> out_y(new unsigned char[std::size_t(width) * height]);
        const std::unique_ptr<unsigned char[]> out_u(new unsigned char[std::size_t(width) * height / 4]);
        const std::unique_ptr<unsigned char[]> out_v(new unsigned char[std::size_t(width) * height / 4]);
        libyuv::NV12ToI420Rotate(y.data(), int(width), uv.data(), int(width), out_y.get(), int(height), out_u.get(),
                                 int(height / 2), out_v.get(), int(height / 2), int(width), int(height),
                                 libyuv::kRotate90);
        benchmark::DoNotOptimize(out_y.get());
        benchmark::DoNotOptimize(out_u.get());
        benchmark::DoNotOptimize(out_v.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(nv12_bytes));
}

BENCHMARK(memcpy_rgb_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(rgb_to_y_and_uv)->Unit(benchmark::kMicrosecond);
BENCHMARK(rgb_to_y_then_uv)->Unit(benchmark::kMicrosecond);
BENCHMARK(bgr_to_y_and_uv)->Unit(benchmark::kMicrosecond);
BENCHMARK(memcpy_nv12_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(nv12_normalize_90)->Unit(benchmark::kMicrosecond);
BENCHMARK(floor_rgb_arithmetic)->Name("floor/rgb_arithmetic")->Unit(benchmark::kMicrosecond);
BENCHMARK(floor_bgr_arithmetic)->Name("floor/bgr_arithmetic")->Unit(benchmark::kMicrosecond);
BENCHMARK(floor_libyuv_nv12_rotate_90)->Name("floor/libyuv_nv12_rotate_90")->Unit(benchmark::kMicrosecond);

// After the usual report, each conversion's time over its floor and over the memcpy of its
// source's size (medians when repetitions are asked for, else the single run).
class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        struct pair {
            const char *work, *floor;
            double goal;
        };
        const pair floors[] = {{"rgb_to_y_and_uv", "floor/rgb_arithmetic", 1.4},
                               {"rgb_to_y_then_uv", "floor/rgb_arithmetic", 1.6},
                               {"bgr_to_y_and_uv", "floor/bgr_arithmetic", 1.8},
                               {"nv12_normalize_90", "floor/libyuv_nv12_rotate_90", 1.2}};
        std::printf("\nRatio to the floor of the same work (the goal):\n");
        for (const auto& [work, floor, goal] : floors) {
            const double a = time_of(work), b = time_of(floor);
            if (a <= 0 || b <= 0) continue;
            std::printf("  %-20s %5.2f x %-28s (at most %.1f: %s)\n", work, a / b, floor, goal,
                        a / b <= goal ? "met" : "missed");
        }
        const std::pair<const char*, const char*> copies[] = {{"rgb_to_y_and_uv", "memcpy_rgb_frame"},
                                                              {"rgb_to_y_then_uv", "memcpy_rgb_frame"},
                                                              {"bgr_to_y_and_uv", "memcpy_rgb_frame"},
                                                              {"nv12_normalize_90", "memcpy_nv12_frame"},
                                                              {"floor/rgb_arithmetic", "memcpy_rgb_frame"},
                                                              {"floor/bgr_arithmetic", "memcpy_rgb_frame"},
                                                              {"floor/libyuv_nv12_rotate_90", "memcpy_nv12_frame"}};
        std::printf("\nRatio to memcpy of the same bytes (for comparison; the floors above show what is possible):\n");
        for (const auto& [work, copy] : copies) {
            const double a = time_of(work), b = time_of(copy);
            if (a > 0 && b > 0) std::printf("  %-28s %5.2f\n", work, a / b);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(0); // one core: OpenCV runs its loops on the calling thread
    ratio_reporter reporter;
    vnt::bench::interleaved_arguments args(argc, argv, 5);
    return vnt::bench::run_benchmarks(args.argc(), args.argv(), reporter);
}
