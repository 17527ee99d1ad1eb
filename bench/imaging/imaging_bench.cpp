// Converts a 1920x1080 frame (an RGB image to Y and UV planes, in one pass and with the two plane
// converters; packed BGR to Y and UV planes) and turns a 90-degree NV12 camera frame upright, next
// to a memcpy of the same number of bytes as the source. Everything runs on the calling thread. The ratios to the memcpy close the report; the goal is 4x
// at most.
//
//   build/<dir>/bench/imaging/imaging_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include "vnt/bench/ratio_reporter.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

BENCHMARK(memcpy_rgb_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(rgb_to_y_and_uv)->Unit(benchmark::kMicrosecond);
BENCHMARK(rgb_to_y_then_uv)->Unit(benchmark::kMicrosecond);
BENCHMARK(bgr_to_y_and_uv)->Unit(benchmark::kMicrosecond);
BENCHMARK(memcpy_nv12_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(nv12_normalize_90)->Unit(benchmark::kMicrosecond);

// After the usual report, each conversion's time over the memcpy of its source's size (medians
// when repetitions are asked for, else the single run).
class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {{"rgb_to_y_and_uv", "memcpy_rgb_frame"},
                                                             {"rgb_to_y_then_uv", "memcpy_rgb_frame"},
                                                             {"bgr_to_y_and_uv", "memcpy_rgb_frame"},
                                                             {"nv12_normalize_90", "memcpy_nv12_frame"}};
        std::printf("\nRatio to memcpy of the same bytes (goal: at most 4.0):\n");
        for (const auto& [conversion, copy] : pairs) {
            if (!m_times.count(conversion) || !m_times.count(copy) || m_times[copy] <= 0) continue;
            std::printf("  %-20s %5.2f\n", conversion, m_times[conversion] / m_times[copy]);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(0); // one core: OpenCV runs its loops on the calling thread
    ratio_reporter reporter;
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
