// The segmentation features against floors measured in the same run:
//   background/<orientation>/run   process_impl with the tracker reset before each frame (the
//                                  network runs every time); its ratio is to the time spent inside
//                                  the network's kernels in the same iterations (XNNPACK's
//                                  runtimes and the interpreter's own kernels, its narrow resize
//                                  among them: the program wraps those calls,
//                                  vnt/bench/kernel_clock.hpp)
//   background/<orientation>/skip  process_impl on a steady frame (the tracker skips the network;
//                                  the frames on which it runs it again are left out)
//   body/<orientation>             process_impl (the network runs every frame), same floor
//   tracker/skip, tracker_floor    the tracker's skip path at 256 x 144 against cv::absdiff and
//                                  cv::countNonZero of the same frames, in turns with them
//   brows, brows_floor             brows on a 1920 x 1080 frame against two memsets of W x H
//   strands, strands_floor         hair strands on a 256 x 455 hair region against cv::kmeans of
//                                  the same number of samples
//   skin_merge, skin_merge_floor   the face-skin merge into a 256 x 144 skin mask against one
//                                  cv::warpAffine of the face-skin mask
//   graph/<model>                  the public selfie graphs (256 x 144 and 256 x 256) and the three
//                                  derived ones alone, one thread: their time inside
//                                  the network's kernels, what the network-bound costs cannot go
//                                  below on this machine
// Frames: 1280 x 720 and 720 x 1280 NV12 made from astronaut.png (the test data folder:
// $VNT_TEST_DATA_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/glimmerly/test-data; a textured frame
// without it). Models: $VNT_MODEL_DIR/flow, else the cache's models folder (scripts/fetch-models).
// The report closes with the ratios and the per-frame costs against their goals. A network-bound
// cost's goal is its fixed figure (2.5 ms for the background, 3.5 ms for the body) unless its
// network alone leaves less than that: the goal is then the cost's ratio goal (1.3 and 1.4, as over
// the feature's own time inside the kernels) times that network alone, whose runner cycle takes
// turns with the cost's own frames (its time inside the kernels, the counter "graph_ms"; the
// graph/... benchmarks run seconds apart and drift with the machine's load). On 2 cores of a 15-core machine the vertical background network alone takes
// 4.9-6 ms and the body network 6.7-9.3 ms, above the fixed figures.
//
//   taskset -c 0,1 build/<dir>/bench/segmentation/segmentation_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/async/scheduler.hpp"
#include "vnt/bench/kernel_clock.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/bench/runner_cycle.hpp"
#include "vnt/recognizer/internal/algorithms/segm_tracker/segm_tracker.hpp"
#include "vnt/recognizer/internal/features/face/brows_segm.hpp"
#include "vnt/recognizer/internal/features/other/background.hpp"
#include "vnt/recognizer/internal/features/other/body_segmentation.hpp"
#include "vnt/recognizer/internal/features/other/hair_strand.hpp"
#include "vnt/recognizer/internal/features/other/skin_segm.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;

std::string env_or(const char* name, const std::string& below_cache) {
    if (const char* dir = std::getenv(name); dir && *dir) return dir;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::string(cache) + "/glimmerly/" + below_cache;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.cache/glimmerly/" + below_cache;
    return {};
}

// astronaut.png scaled to the frame's height (or width), the rest mirrored, as RGB of w x h.
cv::Mat scene(int w, int h) {
    cv::Mat picture;
    const std::string path = env_or("VNT_TEST_DATA_DIR", "test-data") + "/astronaut.png";
    if (std::filesystem::exists(path)) {
        const full_image_t image = full_image_t::load(path, false);
        const auto& rgb = image.get_data<bpc8_image_t>();
        const auto format = image.get_format();
        picture =
            cv::Mat(int(format.height), int(format.width), CV_8UC3, const_cast<unsigned char*>(rgb.get_data())).clone();
    } else {
        std::printf("%s: not found, a textured frame instead\n", path.c_str());
        picture = cv::Mat(512, 512, CV_8UC3);
        cv::randu(picture, 0, 255);
    }
    const double s = std::min(double(w) / picture.cols, double(h) / picture.rows);
    const int pw = int(picture.cols * s), ph = int(picture.rows * s);
    cv::Mat scaled, out;
    cv::resize(picture, scaled, cv::Size(pw, ph), 0, 0, cv::INTER_AREA);
    cv::copyMakeBorder(scaled, out, (h - ph) / 2, h - ph - (h - ph) / 2, (w - pw) / 2, w - pw - (w - pw) / 2,
                       cv::BORDER_REFLECT);
    return out;
}

std::shared_ptr<frame_data> nv12_frame(int w, int h) {
    static std::map<int, cv::Mat> i420s;
    cv::Mat& i420 = i420s[w];
    if (i420.empty()) cv::cvtColor(scene(w, h), i420, cv::COLOR_RGB2YUV_I420);
    const std::size_t area = std::size_t(w) * std::size_t(h);
    std::shared_ptr<unsigned char> y(new unsigned char[area], std::default_delete<unsigned char[]>());
    std::memcpy(y.get(), i420.data, area);
    std::shared_ptr<unsigned char> uv(new unsigned char[area / 2], std::default_delete<unsigned char[]>());
    const unsigned char* u = i420.data + area;
    const unsigned char* v = u + area / 4;
    for (std::size_t i = 0; i < area / 4; ++i) {
        uv.get()[2 * i] = u[i];
        uv.get()[2 * i + 1] = v[i];
    }
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(
        yuv_image_t(y, uv, image_format(uint32_t(w), uint32_t(h), camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

// A fresh frame data holding the same image (the features add their events to it).
std::unique_ptr<frame_data> copy_of(const frame_data& frame) {
    auto copy = std::make_unique<frame_data>();
    copy->add_new_data<full_image_t>(frame.get_data<full_image_t>());
    return copy;
}

// The network file a network-bound cost is measured against, and its input count.
struct graph_file {
    std::string name; // below the models folder, without ".tflite"
    std::size_t inputs = 1;
};

std::string graph_path(const std::string& name) { return env_or("VNT_MODEL_DIR", "models") + "/" + name + ".tflite"; }

// With `graph`, the graph's runner cycle takes turns with the feature's frames (which goes first
// alternates): its time inside the kernels is the counter "graph_ms", the network alone under the
// same load as the frames.
template <typename Feature, typename Event>
void network_feature(benchmark::State& state, int w, int h, bool reset_each_frame, const std::string& label,
                     const graph_file& graph = {}) {
    Feature feature;
    const auto frame = nv12_frame(w, h);
    vnt::bench::runner_cycle cycle;
    if (!graph.name.empty() && !cycle.open(state, graph_path(graph.name), graph.inputs, 1)) return;
    std::chrono::steady_clock::duration graph_sum{};
    const auto graph_turn = [&] {
        if (graph.name.empty()) return;
        vnt::bench::xnn_time = {};
        cycle.once();
        graph_sum += vnt::bench::xnn_time;
    };
    {
        auto first = copy_of(*frame);
        feature.process_impl(*first);
        if (!first->template try_get_data<Event>()) {
            state.SkipWithError("no mask: the model is missing (scripts/fetch-models)");
            return;
        }
    }
    for (int i = 0; i < 3; ++i) graph_turn();
    vnt::bench::xnn_share share;
    bool graph_first = false;
    for (auto _ : state) {
        auto copy = copy_of(*frame);
        if (reset_each_frame) feature.clean_impl();
        if (graph_first) graph_turn();
        auto whole = share.time([&] { feature.process_impl(*copy); });
        if (!graph_first) graph_turn();
        graph_first = !graph_first;
        // On a steady frame the tracker runs the network again every 31 frames: such a frame is no
        // skipped frame, the next one is timed in its place.
        while (!reset_each_frame && vnt::bench::xnn_time.count() > 0) {
            copy = copy_of(*frame);
            vnt::bench::xnn_share ignored;
            whole = ignored.time([&] { feature.process_impl(*copy); });
        }
        state.SetIterationTime(std::chrono::duration<double>(whole).count());
        benchmark::DoNotOptimize(copy->template try_get_data<Event>());
    }
    if (reset_each_frame) share.record(label);
    if (!graph.name.empty() && state.iterations() > 0)
        state.counters["graph_ms"] =
            std::chrono::duration<double, std::milli>(graph_sum).count() / double(state.iterations());
}

void background_run(benchmark::State& state, int w, int h, const std::string& label) {
    const graph_file graph{w > h ? "flow/bg_landscape_lite" : "flow/bg_lite_vert", 2};
    network_feature<features::background<nn::tflite_runner>, background_mask_event>(state, w, h, true, label, graph);
}
void background_skip(benchmark::State& state, int w, int h) {
    network_feature<features::background<nn::tflite_runner>, background_mask_event>(state, w, h, false, {});
}
void body(benchmark::State& state, int w, int h, const std::string& label) {
    network_feature<features::body_segmentation<nn::tflite_runner>, body_mask_event>(state, w, h, true, label,
                                                                                     {"flow/body_segm", 1});
}

// Grey 256 x 144 frames that differ in their interior only, and a mask with an edge band.
struct tracker_frames {
    cv::Mat reference = cv::Mat(144, 256, CV_8U, cv::Scalar(90));
    cv::Mat current;
    cv::Mat mask = cv::Mat::zeros(144, 256, CV_32F);
    tracker_frames() {
        current = reference.clone();
        cv::rectangle(current, cv::Rect(100, 40, 40, 40), cv::Scalar(200), cv::FILLED);
        cv::rectangle(mask, cv::Rect(60, 20, 130, 124), cv::Scalar(1.f), cv::FILLED);
    }
};

// Each skipped frame takes turns (which goes first alternates) with tracker_floor's work on the
// same frames, so that both see the same load (a few microseconds each, measured seconds apart
// they drift by more than the goal): the counter "floor_us", the floor's mean time.
void tracker_skip(benchmark::State& state) {
    tracker_frames f;
    segm_tracker tracker;
    int runs = 0;
    const auto compute = [&] {
        ++runs;
        return f.mask;
    };
    cv::Mat diff;
    const auto floor_once = [&] {
        const auto start = std::chrono::steady_clock::now();
        cv::absdiff(f.reference, f.current, diff);
        benchmark::DoNotOptimize(cv::countNonZero(diff));
        return std::chrono::steady_clock::now() - start;
    };
    std::chrono::steady_clock::duration floors{};
    bool frame_first = true;
    int skipped = 30;
    for (auto _ : state) {
        if (skipped == 30) { // a new reference before the age check would recompute (not timed)
            tracker.reset();
            tracker.track(f.reference, compute);
            skipped = 0;
            runs = 0;
        }
        if (!frame_first) floors += floor_once();
        const auto start = std::chrono::steady_clock::now();
        tracker.track(f.current, compute);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (frame_first) floors += floor_once();
        frame_first = !frame_first;
        ++skipped;
        if (runs) {
            state.SkipWithError("the tracker ran the network");
            break;
        }
    }
    if (state.iterations() > 0)
        state.counters["floor_us"] =
            std::chrono::duration<double, std::micro>(floors).count() / double(state.iterations());
}

void tracker_floor(benchmark::State& state) {
    tracker_frames f;
    cv::Mat diff;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        cv::absdiff(f.reference, f.current, diff);
        benchmark::DoNotOptimize(cv::countNonZero(diff));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

std::vector<float> brow_points(float x, float y) {
    std::vector<float> v;
    for (int k = 0; k < 10; ++k) v.insert(v.end(), {x + float(k / 2) * 15.f, y + (k % 2 ? 14.f : 0.f)});
    return v;
}

void brows(benchmark::State& state) {
    const auto frame = nv12_frame(1920, 1080);
    frx_recognition_result result;
    result.faces.front().brows_lms = brow_points(800, 400);
    const auto right = brow_points(1000, 400);
    result.faces.front().brows_lms.insert(result.faces.front().brows_lms.end(), right.begin(), right.end());
    features::brows_segm feature;
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = copy_of(*frame);
        copy->add_new_data<frx_recognition_result>(result);
        state.ResumeTiming();
        feature.process_impl(*copy);
        benchmark::DoNotOptimize(copy->try_get_data<brows_mask>());
    }
}

void brows_floor(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint8_t> a(1920 * 1080), b(1920 * 1080);
        std::memset(a.data(), 0, a.size());
        std::memset(b.data(), 0, b.size());
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}

// A 1280 x 720 frame with hair over a 256 x 455 region (the strand space's size for it: the box
// widened by 1.2 is about 256 x 455 at scale 1).
std::shared_ptr<frame_data> hair_frame() {
    auto frame = nv12_frame(1280, 720);
    const auto& image = frame->get_data<full_image_t>();
    hair_mask_event mask(1280, 720, 0);
    mask.data.assign(1280 * 720, 0);
    cv::Mat m(720, 1280, CV_8UC1, mask.data.data());
    m(cv::Rect(500, 100, 213, 379)).setTo(255);
    mask.basis_transform = image.basis_transform;
    frame->add_new_data<hair_mask_event>(std::move(mask));
    return frame;
}

void strands(benchmark::State& state) {
    const auto frame = hair_frame();
    features::hair_strand feature;
    std::size_t pixels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = copy_of(*frame);
        copy->add_new_data<hair_mask_event>(frame->get_data<hair_mask_event>());
        state.ResumeTiming();
        feature.process_impl(*copy);
        const auto* event = copy->try_get_data<hair_strands_mask_event>();
        if (!event) {
            state.SkipWithError("no strands");
            break;
        }
        pixels = std::size_t(event->width) * std::size_t(event->height);
    }
    state.counters["strand_pixels"] = double(pixels);
}

void strands_floor(benchmark::State& state) {
    // The samples k-means sees for that region: about 256 x 455 values of a horizontal gradient.
    cv::Mat luma(455, 256, CV_8UC1);
    cv::randu(luma, 0, 255);
    cv::Mat g;
    cv::Sobel(luma, g, CV_32F, 1, 0, 5);
    cv::Mat samples = g.reshape(1, int(g.total()));
    for (auto _ : state) {
        cv::Mat labels, centres;
        cv::kmeans(samples, 5, labels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1.0), 10,
                   cv::KMEANS_PP_CENTERS, centres);
        benchmark::DoNotOptimize(centres.data);
    }
}

transformed_mask<std::vector<uint8_t>> face_skin_mask() {
    transformed_mask<std::vector<uint8_t>> m(128, 128, 0);
    m.data.assign(128 * 128, 0);
    cv::Mat mat(128, 128, CV_8UC1, m.data.data());
    cv::circle(mat, cv::Point(64, 64), 50, cv::Scalar(250), cv::FILLED);
    cv::GaussianBlur(mat, mat, cv::Size(9, 9), 3.0);
    // The face crop: 128 x 128 of a 1280 x 720 frame's 300 x 300 face at (490, 200).
    m.basis_transform = transformation(128.f / 300.f, 128.f / 300.f, -490.f * 128.f / 300.f, -200.f * 128.f / 300.f,
                                       transformation::rotate_t::deg_0, false, false);
    return m;
}

// The skin grid: 1280 x 720 onto 256 x 144.
const transformation skin_grid(0.2f, 0.2f, 0.f, 0.f, transformation::rotate_t::deg_0, false, false);

void skin_merge(benchmark::State& state) {
    const auto face = face_skin_mask();
    const std::vector<uint8_t> network(256 * 144, 120);
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        bytes = network;
        features::merge_face_skin(bytes, 256, 144, skin_grid, face);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void skin_merge_floor(benchmark::State& state) {
    const auto face = face_skin_mask();
    const cv::Mat source(128, 128, CV_8UC1, const_cast<uint8_t*>(face.data.data()));
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 300.0 / 128.0 * 0.2, 0, 490 * 0.2, 0, 300.0 / 128.0 * 0.2, 200 * 0.2);
    cv::Mat warped;
    for (auto _ : state) {
        cv::warpAffine(source, warped, m, cv::Size(256, 144), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        benchmark::DoNotOptimize(warped.data);
    }
}

class report : public vnt::bench::ratio_reporter {
public:
    // Also keeps the counters "graph_ms" (the median run's with repetitions).
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.str();
            if (const auto floor = run.counters.find("floor_us"); floor != run.counters.end())
                if (median || !m_floor_us.count(name)) m_floor_us[name] = floor->second.value;
            const auto graph = run.counters.find("graph_ms");
            if (graph == run.counters.end()) continue;
            if (median || !m_graph_ms.count(name)) m_graph_ms[name] = graph->second.value;
        }
        ratio_reporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (goal), on the %u cores this process may use:\n", async::usable_cores());
        for (const auto& [name, r] : vnt::bench::same_run_ratios()) {
            const double goal = name.rfind("body", 0) == 0 ? 1.4 : 1.3;
            std::printf("  %-64s %6.2f  (at most %.2f: %s)\n", (name + " / its time inside the kernels").c_str(), r,
                        goal, r <= goal ? "met" : "missed");
        }
        // The tracker's floor as timed in turns with its frames.
        for (const auto& [run, floor] : m_floor_us)
            if (const double skip = time_of("tracker/skip"); run.rfind("tracker/skip", 0) == 0 && skip > 0 && floor > 0)
                std::printf("  %-64s %6.2f  (at most 2.00: %s)\n", "tracker/skip / tracker_floor, in turns",
                            skip / floor, skip / floor <= 2.0 ? "met" : "missed");
        ratio("brows", "brows_floor", 3.0);
        ratio("strands", "strands_floor", 1.3);
        ratio("skin_merge", "skin_merge_floor", 3.0);
        std::printf("\nPer-frame cost, ms (goal):\n");
        cost("background/1280x720/run", 2.5, "flow/bg_landscape_lite", 1.3);
        cost("background/720x1280/run", 2.5, "flow/bg_lite_vert", 1.3);
        cost("background/1280x720/skip", 0.3);
        cost("background/720x1280/skip", 0.3);
        cost("body/1280x720", 3.5, "flow/body_segm", 1.4);
        cost("body/720x1280", 3.5, "flow/body_segm", 1.4);
        cost("brows", 0.5);
        std::printf("\nThe graphs alone, ms inside their kernels on one thread (public, then derived):\n");
        for (const char* name : {"graph/selfie_segmentation_landscape", "graph/selfie_segmentation",
                                 "graph/flow/bg_landscape_lite", "graph/flow/bg_lite_vert", "graph/flow/body_segm"})
            if (const double ms = time_of(name); ms > 0) std::printf("  %-40s %7.3f\n", name, ms);
    }

private:
    void ratio(const std::string& measured, const std::string& floor, double at_most) {
        const double m = time_of(measured), f = time_of(floor);
        if (m > 0 && f > 0)
            std::printf("  %-64s %6.2f  (at most %.2f: %s)\n", (measured + " / " + floor).c_str(), m / f, at_most,
                        m / f <= at_most ? "met" : "missed");
    }
    void cost(const std::string& name, double at_most) {
        const double ms = time_of(name);
        if (ms > 0)
            std::printf("  %-40s %7.3f  (at most %.1f: %s)\n", name.c_str(), ms, at_most,
                        ms <= at_most ? "met" : "missed");
    }
    // A network-bound cost: at most `at_most` ms, or `ratio` times its network `graph` alone when
    // that network leaves less: the network as timed in turns with the cost's own frames (its
    // counter "graph_ms"), else as graph/<graph> in this run.
    void cost(const std::string& name, double at_most, const std::string& graph, double ratio) {
        const double ms = time_of(name);
        if (ms <= 0) return;
        double in_turns = 0;
        for (const auto& [run, value] : m_graph_ms)
            if (run == name || run.rfind(name + "/", 0) == 0) in_turns = value;
        const bool turns = in_turns > 0;
        const double network = turns ? in_turns : time_of("graph/" + graph);
        if (network <= 0 || ratio * network <= at_most) return cost(name, at_most);
        const double goal = ratio * network;
        std::printf("  %-40s %7.3f  (at most %.2f, %.1f x %s alone%s (%.2f ms), which leaves no %.1f: %s)\n",
                    name.c_str(), ms, goal, ratio, graph.c_str(), turns ? " in turns" : "", network, at_most,
                    ms <= goal ? "met" : "missed");
    }

    std::map<std::string, double> m_graph_ms; // by run name
    std::map<std::string, double> m_floor_us; // by run name
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url("file://" + env_or("VNT_MODEL_DIR", "models") + "/");
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{720, 1280}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        benchmark::RegisterBenchmark(("background/" + size + "/run").c_str(), background_run, w, h,
                                     "background/" + size)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("background/" + size + "/skip").c_str(), background_skip, w, h)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("body/" + size).c_str(), body, w, h, "body/" + size)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    struct graph {
        std::string name;
        std::size_t inputs;
    };
    for (const auto& [name, inputs] :
         {graph{"selfie_segmentation_landscape", 1}, graph{"selfie_segmentation", 1},
          graph{"flow/bg_landscape_lite", 2}, graph{"flow/bg_lite_vert", 2}, graph{"flow/body_segm", 1}})
        benchmark::RegisterBenchmark(("graph/" + name).c_str(), vnt::bench::time_runner_cycle,
                                     env_or("VNT_MODEL_DIR", "models") + "/" + name + ".tflite", name, inputs, 1, true,
                                     3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tracker/skip", tracker_skip)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("tracker_floor", tracker_floor)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("brows", brows)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("brows_floor", brows_floor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("strands", strands)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("strands_floor", strands_floor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("skin_merge", skin_merge)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("skin_merge_floor", skin_merge_floor)->Unit(benchmark::kMicrosecond);
    report reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
