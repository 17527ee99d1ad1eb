// The neural makeup's CPU passes on one 1920x1080 frame with a 700x800 face (chin to nose bridge 400
// pixels: an 11-pixel kernel radius), against a floor measured in the same run: cv::filter2D of the
// smoothing kernel over the face box. Run on 2 cores as Glimmerly's budget assumes:
//   taskset -c 0,1 build/default/bench/neuro_beauty/neuro_beauty_bench
#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdio>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/neuro_beauty/internal/makeup_passes.hpp"

namespace {

namespace passes = vnt::neuro_beauty_lib::passes;

struct frame_fixture {
    cv::Mat image, mask;
    cv::Rect face{610, 140, 700, 800};
    std::vector<float> landmarks = std::vector<float>(136, 0.0f);
    cv::Rect lips{860, 760, 200, 90};
    cv::Mat lips_mask, face_mask;

    frame_fixture() {
        image = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(90, 110, 140));
        cv::Mat noise(face.size(), CV_8UC3);
        cv::RNG(5).fill(noise, cv::RNG::UNIFORM, cv::Scalar(190, 130, 110), cv::Scalar(225, 165, 140));
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
        noise.copyTo(image(face));
        mask = cv::Mat::zeros(image.size(), CV_32F);
        cv::ellipse(mask, cv::Point(960, 540), cv::Size(330, 390), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
        // Chin (point 8) and nose bridge (point 27).
        landmarks[16] = 960;
        landmarks[17] = 900;
        landmarks[54] = 960;
        landmarks[55] = 500;
        lips_mask = cv::Mat::zeros(lips.size(), CV_32F);
        cv::ellipse(lips_mask, cv::Point(100, 45), cv::Size(95, 40), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
        face_mask = cv::Mat::zeros(face.size(), CV_32F);
        cv::ellipse(face_mask, cv::Point(350, 400), cv::Size(330, 390), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
    }
};

const frame_fixture& fixture() {
    static const frame_fixture f;
    return f;
}

void floor_filter_face_box(benchmark::State& state) {
    const frame_fixture& f = fixture();
    const int radius = passes::skin_smooth_radius(f.landmarks);
    cv::Mat k =
        passes::gaussian_kernel(0.014520075f * 400, radius) - passes::gaussian_kernel(0.009115012f * 400, radius);
    k.at<float>(radius, radius) += 1.0f;
    cv::Mat out;
    for (auto _ : state) {
        cv::filter2D(f.image(f.face), out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(floor_filter_face_box)->Unit(benchmark::kMillisecond)->UseRealTime();

void skin_smooth(benchmark::State& state) {
    const frame_fixture& f = fixture();
    for (auto _ : state) {
        cv::Mat out = passes::process_skin_smooth(f.image, f.mask, f.landmarks, 1.0f);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(skin_smooth)->Unit(benchmark::kMillisecond)->UseRealTime();

void skin_tone(benchmark::State& state) {
    const frame_fixture& f = fixture();
    cv::Mat row(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i) row.at<cv::Vec3b>(0, i) = cv::Vec3b(cv::saturate_cast<uchar>(i + 10), i, i);
    cv::Mat image = f.image.clone();
    for (auto _ : state) {
        f.image.copyTo(image);
        passes::process_skin_tone(image, row, 0.7f, f.mask);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(skin_tone)->Unit(benchmark::kMillisecond)->UseRealTime();

void lip_colouring(benchmark::State& state) {
    const frame_fixture& f = fixture();
    cv::Mat image = f.image.clone();
    const std::array<int, 4> bounds{f.face.x, f.face.x + f.face.width, f.face.y, f.face.y + f.face.height};
    for (auto _ : state) {
        f.image(f.lips).copyTo(image(f.lips));
        passes::lip_colouring(image, 1.0f, 0.1f, 0.2f, bounds, f.face_mask, f.lips, f.lips_mask);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(lip_colouring)->Unit(benchmark::kMillisecond)->UseRealTime();

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int usable = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
        std::printf("\nOn %d of %u hardware threads; ratio to filter2D over the 700x800 face box (and ms per frame):\n",
                    usable, std::thread::hardware_concurrency());
        const double floor_ms = time_of("floor_filter_face_box");
        for (const char* name : {"floor_filter_face_box", "skin_smooth", "skin_tone", "lip_colouring"}) {
            const double ms = time_of(name);
            if (ms <= 0 || floor_ms <= 0) continue;
            std::printf("  %-24s %8.2f floors  %8.3f ms\n", name, ms / floor_ms, ms);
        }
        std::printf("Goal: skin_smooth at most 1.3 floors.\n");
    }
};

} // namespace

int main(int argc, char** argv) {
    ratio_reporter reporter;
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
