// The whole 1280 x 720 NV12 frame to R, G, B (nn::full_image_to_mat, which several features call on
// every frame they work on) against the floor of one cv::cvtColor NV12 -> RGB of the same frame
// (nearest chroma, a plainer formula; the bytes differ, the memory traffic is the same). Goal: at
// most 1.5 floors. The whole-frame form it replaced (chroma swapped, upsampled, merged and
// converted in one piece, each step over the whole frame) is measured beside it for comparison.
//   taskset -c 0,1 build/default/bench/recognizer/frame_conversion_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/bench/interleaved.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using namespace vnt;

constexpr int width = 1280, height = 720;

struct frame {
    cv::Mat nv12 = cv::Mat(height * 3 / 2, width, CV_8UC1);
    full_image_t image;

    frame() {
        // A smooth picture with noise, so chroma varies everywhere.
        cv::Mat rgb(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(x / 5), uint8_t(y / 3), uint8_t((x + y) / 8));
        cv::Mat noise(height, width, CV_8UC3);
        cv::randu(noise, 0, 32);
        rgb += noise;
        cv::Mat i420;
        cv::cvtColor(rgb, i420, cv::COLOR_RGB2YUV_I420);
        const std::size_t area = std::size_t(width) * height;
        std::memcpy(nv12.data, i420.data, area);
        for (std::size_t i = 0; i < area / 4; ++i) {
            nv12.data[area + 2 * i] = i420.data[area + i];
            nv12.data[area + 2 * i + 1] = i420.data[area + area / 4 + i];
        }
        std::shared_ptr<unsigned char> y(new unsigned char[area], std::default_delete<unsigned char[]>());
        std::shared_ptr<unsigned char> uv(new unsigned char[area / 2], std::default_delete<unsigned char[]>());
        std::memcpy(y.get(), nv12.data, area);
        std::memcpy(uv.get(), nv12.data + area, area / 2);
        image = full_image_t(yuv_image_t(
            y, uv, image_format(uint32_t(width), uint32_t(height), camera_orientation::deg_0, false, 0, std::nullopt)));
    }
};

const frame& shared_frame() {
    static const frame f;
    return f;
}

void cvtcolor_floor(benchmark::State& state) {
    const frame& f = shared_frame();
    for (auto _ : state) {
        cv::Mat rgb;
        cv::cvtColor(f.nv12, rgb, cv::COLOR_YUV2RGB_NV12);
        benchmark::DoNotOptimize(rgb.data);
    }
}

void full_image_to_mat(benchmark::State& state) {
    const frame& f = shared_frame();
    for (auto _ : state) benchmark::DoNotOptimize(nn::full_image_to_mat(f.image).data);
}

void whole_frame_steps(benchmark::State& state) {
    const frame& f = shared_frame();
    for (auto _ : state) {
        const auto [y, uv] = nn::yuv_image_to_mats(f.image);
        cv::Mat vu(uv.size(), CV_8UC2);
        const int swap[] = {0, 1, 1, 0};
        cv::mixChannels(&uv, 1, &vu, 1, swap, 2);
        cv::Mat vu_full, ycrcb, rgb;
        cv::resize(vu, vu_full, y.size(), 0, 0, cv::INTER_LINEAR);
        const cv::Mat parts[] = {y, vu_full};
        cv::merge(parts, 2, ycrcb);
        cv::cvtColor(ycrcb, rgb, cv::COLOR_YCrCb2RGB);
        benchmark::DoNotOptimize(rgb.data);
    }
}

BENCHMARK(cvtcolor_floor)->Name("floor/cvtColor_nv12_rgb")->Unit(benchmark::kMicrosecond);
BENCHMARK(full_image_to_mat)->Name("full_image_to_mat")->Unit(benchmark::kMicrosecond);
BENCHMARK(whole_frame_steps)->Name("whole_frame_steps")->Unit(benchmark::kMicrosecond);

class report : public bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double floor = time_of("floor/cvtColor_nv12_rgb");
        if (floor <= 0) return;
        std::printf("\nRatios to floor/cvtColor_nv12_rgb, OpenCV on %d threads:\n", cv::getNumThreads());
        for (const char* name : {"full_image_to_mat", "whole_frame_steps"}) {
            const double r = time_of(name) / floor;
            if (std::string(name) == "full_image_to_mat")
                std::printf("  %-20s %6.2f  (at most 1.50: %s)\n", name, r, r <= 1.5 ? "met" : "missed");
            else
                std::printf("  %-20s %6.2f  (the earlier form, for comparison)\n", name, r);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    report reporter;
    vnt::bench::interleaved_arguments args(argc, argv, 5);
    return vnt::bench::run_benchmarks(args.argc(), args.argv(), reporter);
}
