// The preview path of every processed frame: mirror it, encode it as JPEG of quality 90 and send
// it over the preview WebSocket server to a page on loopback, at 30 frames per second for 10
// seconds. Reported: dropped frames, the latency from hand-over to receipt (p50, p99, mean), the
// transport alone (from the end of the hand-over to receipt), and the path's latency relative to
// cv::imencode alone of the same frame, run half a frame period after each hand-over (so both
// see the same cadence and caches), as ratios of the means and of the medians.
#include "glimmerly/services/preview_frame.hpp"
#include "glimmerly/services/preview_server.hpp"
#include "glimmerly/services/testing/ws_test_client.hpp"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <thread>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int fps = 30;
constexpr int seconds = 10;
constexpr int frames = fps * seconds;

// A camera-like 1920x1080 picture: smooth shading, a few shapes and sensor noise.
cv::Mat cameraLikeFrame() {
    cv::Mat frame(1080, 1920, CV_8UC3);
    for (int r = 0; r < frame.rows; ++r)
        for (int c = 0; c < frame.cols; ++c)
            frame.at<cv::Vec3b>(r, c) =
                cv::Vec3b(static_cast<uchar>(60 + c * 120 / 1920), static_cast<uchar>(80 + r * 100 / 1080),
                          static_cast<uchar>(140 - (r + c) * 60 / 3000));
    cv::circle(frame, {960, 500}, 300, {120, 150, 200}, cv::FILLED);
    cv::rectangle(frame, {200, 700}, {700, 1000}, {40, 60, 90}, cv::FILLED);
    cv::putText(frame, "Glimmerly", {1200, 950}, cv::FONT_HERSHEY_SIMPLEX, 4, {240, 240, 240}, 8);
    cv::Mat noise(frame.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(4));
    cv::Mat noisy;
    cv::add(frame, noise, noisy, cv::noArray(), CV_8UC3);
    cv::GaussianBlur(noisy, noisy, {3, 3}, 0.6);
    return noisy;
}

double milliseconds(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void BM_JpegEncodeOnly(benchmark::State& state) {
    cv::Mat frame = cameraLikeFrame();
    std::vector<uchar> jpeg;
    for (auto _ : state) {
        cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["jpeg_kB"] = static_cast<double>(jpeg.size()) / 1024.0;
}

void BM_PreviewPath30fps(benchmark::State& state) {
    cv::Mat frame = cameraLikeFrame();
    glimmerly::preview_server_settings settings;
    settings.port = 0;
    settings.allowed_origin = "https://www.glimmerly.example";

    // The server's own lines ("Connection opened" and the like) would mix with the report.
    std::cout.setstate(std::ios::failbit);
    for (auto _ : state) {
        glimmerly::preview_server server(settings);
        std::thread loop([&] { server.run(); });
        int port = server.waitUntilListening();
        glimmerly::test::ws_test_client page(port, settings.allowed_origin);
        while (!server.hasPreviewConnection()) std::this_thread::sleep_for(1ms);

        std::vector<clock_type::time_point> handed(frames), posted(frames), received(frames);
        std::vector<size_t> sizes(frames);
        std::atomic<int> count{0};
        std::thread reader([&] {
            while (count < frames) {
                auto message = page.receive(5s);
                if (!message) break;
                int i = count.load();
                received[static_cast<size_t>(i)] = clock_type::now();
                sizes[static_cast<size_t>(i)] = message->data.size();
                count = i + 1;
            }
        });

        // Each frame period starts with the path; half a period later, when the path is done,
        // cv::imencode alone runs on the same frame under the same cadence.
        std::vector<double> encode_alone;
        std::vector<uchar> jpeg;
        auto start = clock_type::now();
        for (int i = 0; i < frames; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / fps));
            handed[static_cast<size_t>(i)] = clock_type::now();
            glimmerly::sendPreviewFrame(frame, server);
            posted[static_cast<size_t>(i)] = clock_type::now();
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * (2 * i + 1) / (2 * fps)));
            auto encode_start = clock_type::now();
            cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
            encode_alone.push_back(milliseconds(clock_type::now() - encode_start));
        }
        reader.join();
        server.stop();
        loop.join();

        int got = count.load();
        std::vector<double> latency, transport;
        for (int i = 0; i < got; ++i) {
            auto at = static_cast<size_t>(i);
            latency.push_back(milliseconds(received[at] - handed[at]));
            transport.push_back(milliseconds(received[at] - posted[at]));
        }
        double mean = latency.empty() ? 0 : std::accumulate(latency.begin(), latency.end(), 0.0) / latency.size();
        double encode = std::accumulate(encode_alone.begin(), encode_alone.end(), 0.0) / encode_alone.size();
        state.counters["frames"] = frames;
        state.counters["dropped"] = frames - got;
        state.counters["p50_ms"] = latency.empty() ? 0 : percentile(latency, 0.50);
        state.counters["p99_ms"] = latency.empty() ? 0 : percentile(latency, 0.99);
        state.counters["mean_ms"] = mean;
        state.counters["transport_p50_ms"] = transport.empty() ? 0 : percentile(transport, 0.50);
        state.counters["imencode_ms"] = encode;
        state.counters["path_vs_imencode"] = encode > 0 ? mean / encode : 0;
        double encode_p50 = percentile(encode_alone, 0.50);
        state.counters["path_vs_imencode_p50"] = latency.empty() ? 0 : percentile(latency, 0.50) / encode_p50;
        state.counters["jpeg_kB"] = got ? static_cast<double>(sizes[0]) / 1024.0 : 0;
    }
    std::cout.clear();
}

BENCHMARK(BM_JpegEncodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewPath30fps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
