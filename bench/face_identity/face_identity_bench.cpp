// Face match and face attributes on grace_hopper.jpg (Debian's python-matplotlib-data, fetched by
// scripts/fetch-test-data; its 68 landmarks from tests/data/faces) scaled into a 1280 x 720 NV12
// frame. Neither feature has a network this project may use, so the program generates models of
// the stated contracts into a temporary folder: a 112 x 112 x 3 embedding network (three strided
// 3 x 3 convolutions, 16, 32 and 64 channels, a mean and a 128-value dense layer; about 0.25 ms, far
// smaller than a learned face recognition network, so the feature's fixed work around it weighs more
// in the per-face ratio than it would there) and 96 x 96 x 3 attribute networks (two strided
// convolutions, a mean, dense layers for the image and the landmarks); their weights are a fixed
// pattern, not trained values.
// Measured against floors of the same run:
//   - face match per face against its network alone (the runner of the same model, mode and one
//     thread as the feature's, its input copied in, run, its output copied out, one cycle in turns
//     with every frame so that both see the same load) and its input made plainly by OpenCV (the
//     two planes warped onto the crop, RGB, floats), goal at most 1.1; over the network alone for
//     comparison, with the ratio the input's floor allows (about 1.2 with this small network),
//     the cost beyond the network (goal at most 0.5 ms on 2 cores) and the whole cost per face and
//     frame; estimate_similarity alone
//     (goal at most 20 us);
//   - a computing attributes frame (six network runs, crops, colour sampling, the fill) against the
//     sum of its runs inside xnn_invoke_runtime (goal at most 1.5), its cost reported; the feature
//     prepares inputs and samples the colours on a second thread beside its networks, so the same
//     frame with OpenCV held to one thread is given for comparison;
//   - a steady attributes frame (cached document) against nlohmann::json::dump(4) of the same
//     document (goal at most 1.2; at most 0.1 ms on 2 cores).
// Run from the repository root, on 2 cores as Glimmerly's budget assumes:
//   taskset -c 0,1 build/default/bench/face_identity/face_identity_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/async/scheduler.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/bench/runner_cycle.hpp"
#include "vnt/bench/source_dir.hpp"
#include "vnt/bench/kernel_clock.hpp"
#include "vnt/recognizer/internal/features/face/face_attributes.hpp"
#include "vnt/recognizer/internal/features/face/face_match.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/testing/camera_frame.hpp"

namespace {

using namespace vnt;
using runner = nn::tflite_runner;
namespace tt = vnt::tfl::test;

constexpr int width = 1280, height = 720;

std::vector<float> pattern(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = scale * (float((i * 7919) % 101) / 50.f - 1.f);
    return v;
}

int conv(tt::model_builder& b, int in, int in_channels, int out_channels) {
    tt::conv_options o;
    o.stride_w = o.stride_h = 2;
    o.activation = tt::fb::ActivationFunctionType::RELU;
    const int filter = b.constant({out_channels, 3, 3, in_channels},
                                  pattern(std::size_t(out_channels) * 9 * std::size_t(in_channels), 0.1f));
    return b.conv_2d(in, filter, b.constant({out_channels}, pattern(std::size_t(out_channels), 0.01f)), o);
}

// Image (side x side x channels) -> convolutions -> mean -> dense(outputs), plus dense(landmarks).
std::vector<uint8_t> network(int side, int channels, const std::vector<int>& widths, int landmarks, int outputs) {
    tt::model_builder b;
    int x = b.input({1, side, side, channels});
    int c = channels;
    for (const int w : widths) {
        x = conv(b, x, c, w);
        c = w;
    }
    x = b.mean(x, {1, 2}, false);
    int out = b.fully_connected(x, b.constant({outputs, c}, pattern(std::size_t(outputs) * std::size_t(c), 0.05f)),
                                b.constant({outputs}, pattern(std::size_t(outputs), 0.01f)), false);
    if (landmarks) {
        const int l = b.input({1, landmarks});
        out = b.add(out, b.fully_connected(
                             l, b.constant({outputs, landmarks}, pattern(std::size_t(outputs * landmarks), 0.01f)),
                             b.constant({outputs}, std::vector<float>(std::size_t(outputs), 0.f)), false));
    }
    b.output(out);
    return b.finish();
}

struct fixture {
    test::model_folder models;
    std::shared_ptr<frame_data> frame;
    std::vector<float> landmarks;
    std::string note;

    fixture() {
        models.write("flow/face_match.tflite", network(112, 3, {16, 32, 64}, 0, 128));
        const std::pair<const char*, int> attribute_models[] = {{"flow/gender.tflite", 2},
                                                                {"flow/beard.tflite", 5},
                                                                {"flow/earrings.tflite", 2},
                                                                {"flow/hairstyle_men.tflite", 16},
                                                                {"flow/hairstyle_women.tflite", 13}};
        for (const auto& [file, n] : attribute_models) models.write(file, network(96, 3, {16, 32}, 136, n));
        models.write("flow/eyewear.tflite", network(96, 3, {16, 32}, 54, 3));
        models.write("flow/landmarks_nose.tflite", network(96, 3, {16, 32}, 0, 24));
        models.write("flow/face_shape.tflite", network(96, 1, {16, 32}, 136, 3));

        std::string missing;
        std::optional<test::face_still> still;
        try {
            still = test::load_face_still("grace_hopper", missing);
        } catch (const std::exception& e) {
            missing = e.what();
        }
        cv::Mat picture;
        std::vector<float> source_lms;
        if (still) {
            picture = cv::Mat(still->height, still->width, CV_8UC3, still->rgb.data()).clone();
            source_lms.assign(still->landmarks.begin(), still->landmarks.end());
        } else {
            note = "grace_hopper not available (" + missing + "): a textured frame with a drawn face instead";
            picture = cv::Mat(600, 512, CV_8UC3);
            cv::randu(picture, 0, 255);
            for (int k = 0; k < 68; ++k) {
                const float a = float(k) * 0.0924f;
                source_lms.push_back(256.f + 100.f * std::cos(a));
                source_lms.push_back(300.f + 120.f * std::sin(a));
            }
        }
        const double s = double(height) / picture.rows;
        const int pw = int(picture.cols * s);
        cv::Mat scaled, rgb;
        cv::resize(picture, scaled, cv::Size(pw, height), 0, 0, cv::INTER_AREA);
        const int left = (width - pw) / 2;
        cv::copyMakeBorder(scaled, rgb, 0, 0, left, width - pw - left, cv::BORDER_REFLECT);
        for (std::size_t i = 0; i < source_lms.size(); ++i)
            landmarks.push_back(i % 2 == 0 ? float(source_lms[i] * s + left) : float(source_lms[i] * s));

        frame = vnt::test::camera_frame(rgb, vnt::test::layout::nv12);
    }

    // A fresh frame data with the image, the face and (for attributes) drawn masks.
    std::unique_ptr<frame_data> copy(bool masks) const {
        auto out = std::make_unique<frame_data>();
        const auto& image = frame->get_data<full_image_t>();
        out->add_new_data<full_image_t>(image);
        frx_recognition_result r;
        r.basis_transform = image.image_basis();
        r.faces[0].landmarks = landmarks;
        for (int pass = 0; pass < 2; ++pass)
            for (int k = 17; k <= 26; ++k) {
                r.faces[0].brows_lms.push_back(landmarks[std::size_t(2 * k)]);
                r.faces[0].brows_lms.push_back(landmarks[std::size_t(2 * k + 1)] - 6.f * float(pass));
            }
        out->add_new_data<frx_recognition_result>(std::move(r));
        if (masks) {
            const auto box = [this](int first, int last) {
                std::vector<cv::Point> points;
                for (int k = first; k <= last; ++k)
                    points.emplace_back(int(landmarks[std::size_t(2 * k)]), int(landmarks[std::size_t(2 * k + 1)]));
                transformed_mask<std::vector<uint8_t>> m(width, height, 0);
                m.basis_transform = frame->get_data<full_image_t>().basis_transform;
                m.data.assign(std::size_t(width) * height, 0);
                cv::Mat view(height, width, CV_8U, m.data.data());
                std::vector<cv::Point> hull;
                cv::convexHull(points, hull);
                cv::fillConvexPoly(view, hull, 255);
                return m;
            };
            out->add_new_data<face_skin_mask_event>(box(0, 16));
            out->add_new_data<face_mask_event>(box(0, 26));
            out->add_new_data<hair_mask_event>(box(17, 26));
            out->add_new_data<lips_mask_event>(box(48, 59));
            eyes_iris_mask iris;
            iris.left = box(42, 47);
            iris.right = box(36, 41);
            out->add_new_data<eyes_iris_mask>(std::move(iris));
            brows_mask brows;
            brows.left = box(22, 26);
            brows.right = box(17, 21);
            out->add_new_data<brows_mask>(std::move(brows));
        }
        return out;
    }
};

fixture& shared_fixture() {
    static fixture f;
    return f;
}

// Each frame takes turns (which goes first alternates) with a cycle of the floor's runner
// (face_match_network's), so that both see the same load: the counters "network_ms" (the cycles'
// mean time) and "ratio" (the frames' time over the cycles').
void face_match_per_face(benchmark::State& state) {
    const fixture& f = shared_fixture();
    features::face_match<runner> feature;
    {
        auto first = f.copy(false);
        feature.process_impl(*first);
        frame_data none;
        feature.postprocess_impl(*first, none);
        if (first->get_data<frx_recognition_result>().faces[0].embeddings.empty()) {
            state.SkipWithError("no embedding");
            return;
        }
    }
    runner network((f.models.path() / "flow/face_match.tflite").string(), "FaceMatchTFL", runner::mode::xnnpack, 1);
    const nn::tensor_dims in = network.input_tensor(0), out = network.output_tensor(0);
    std::vector<float> input(std::size_t(in.total()), 0.1f), output(std::size_t(out.total()));
    const auto network_once = [&] {
        const auto start = std::chrono::steady_clock::now();
        network.input(input.data(), in).run().output(output.data(), out);
        benchmark::DoNotOptimize(output.data());
        return std::chrono::steady_clock::now() - start;
    };
    for (int i = 0; i < 3; ++i) network_once();
    std::chrono::steady_clock::duration frames{}, cycles{};
    bool frame_first = true;
    for (auto _ : state) {
        auto copy = f.copy(false);
        frame_data none;
        if (!frame_first) cycles += network_once();
        const auto start = std::chrono::steady_clock::now();
        feature.process_impl(*copy);
        feature.postprocess_impl(*copy, none);
        const auto took = std::chrono::steady_clock::now() - start;
        if (frame_first) cycles += network_once();
        frames += took;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        frame_first = !frame_first;
        copy.reset();
    }
    if (state.iterations() == 0 || cycles.count() == 0) return;
    state.counters["network_ms"] =
        std::chrono::duration<double, std::milli>(cycles).count() / double(state.iterations());
    state.counters["ratio"] = double(frames.count()) / double(cycles.count());
}

// The floor: the feature's network alone, as its runner runs it.
void face_match_network(benchmark::State& state) {
    const fixture& f = shared_fixture();
    runner r((f.models.path() / "flow/face_match.tflite").string(), "FaceMatchTFL", runner::mode::xnnpack, 1);
    const nn::tensor_dims in = r.input_tensor(0), out = r.output_tensor(0);
    std::vector<float> input(std::size_t(in.total()), 0.1f), output(std::size_t(out.total()));
    for (auto _ : state) {
        r.input(input.data(), in).run().output(output.data(), out);
        benchmark::DoNotOptimize(output.data());
    }
}

// The network's input made plainly by OpenCV from the NV12 frame, the floor of the picture a face
// match needs: both planes warped (nearest) onto the 112 x 112 crop by the face's alignment, turned
// to RGB and to floats of -1..1. The face's alignment itself is not in it.
void face_match_input_floor(benchmark::State& state) {
    const fixture& f = shared_fixture();
    const auto [y, uv] = nn::yuv_image_to_mats(f.frame->get_data<full_image_t>());
    const cv::Mat t =
        features::face_alignment::estimate_similarity(features::face_alignment::face_points(f.landmarks), [] {
            cv::Mat m(5, 2, CV_32F);
            for (int i = 0; i < 5; ++i) {
                m.at<float>(i, 0) = features::face_alignment::alignment_template()[std::size_t(i)].x;
                m.at<float>(i, 1) = features::face_alignment::alignment_template()[std::size_t(i)].y;
            }
            return m;
        }());
    const cv::Matx23f to_crop(t.at<float>(0, 0), t.at<float>(0, 1), t.at<float>(0, 2), t.at<float>(1, 0),
                              t.at<float>(1, 1), t.at<float>(1, 2));
    // The chroma grid: half the luma's on both sides.
    cv::Matx23f to_chroma = to_crop;
    to_chroma(0, 2) /= 2.f;
    to_chroma(1, 2) /= 2.f;
    cv::Mat small_y, small_uv, rgb, input;
    for (auto _ : state) {
        cv::warpAffine(y, small_y, to_crop, cv::Size(112, 112), cv::INTER_NEAREST);
        cv::warpAffine(uv, small_uv, to_chroma, cv::Size(56, 56), cv::INTER_NEAREST);
        cv::cvtColorTwoPlane(small_y, small_uv, rgb, cv::COLOR_YUV2RGB_NV12);
        rgb.convertTo(input, CV_32FC3, 1.0 / 127.5, -1.0);
        benchmark::DoNotOptimize(input.data);
    }
}

void estimate_similarity(benchmark::State& state) {
    const fixture& f = shared_fixture();
    const cv::Mat src = features::face_alignment::face_points(f.landmarks);
    cv::Mat dst(5, 2, CV_32F);
    for (int i = 0; i < 5; ++i) {
        dst.at<float>(i, 0) = features::face_alignment::alignment_template()[std::size_t(i)].x;
        dst.at<float>(i, 1) = features::face_alignment::alignment_template()[std::size_t(i)].y;
    }
    for (auto _ : state) benchmark::DoNotOptimize(features::face_alignment::estimate_similarity(src, dst).data);
}

// A computing frame: on the cores given, or with OpenCV's threads held to one (the feature's work
// beside its networks then runs after them, as on a machine whose other cores are busy).
void attributes_computing(benchmark::State& state, bool one_thread) {
    const fixture& f = shared_fixture();
    const int threads = cv::getNumThreads();
    if (one_thread) cv::setNumThreads(1);
    features::face_attributes<runner> feature;
    {
        auto first = f.copy(true);
        feature.process_impl(*first);
        if (!first->get_face_attributes()) {
            state.SkipWithError("no attributes");
            cv::setNumThreads(threads);
            return;
        }
    }
    bench::xnn_share share;
    for (auto _ : state) {
        auto copy = f.copy(true);
        feature.clean_impl();
        const auto whole = share.time([&] { feature.process_impl(*copy); });
        state.SetIterationTime(std::chrono::duration<double>(whole).count());
    }
    share.record(one_thread ? "attributes/computing_on_one_thread" : "attributes/computing");
    cv::setNumThreads(threads);
}

void attributes_steady(benchmark::State& state) {
    const fixture& f = shared_fixture();
    features::face_attributes<runner> feature;
    auto first = f.copy(true);
    feature.process_impl(*first);
    if (!first->get_face_attributes()) {
        state.SkipWithError("no attributes");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = f.copy(false);
        state.ResumeTiming();
        feature.process_impl(*copy);
        benchmark::DoNotOptimize(copy.get());
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
}

void attributes_dump_floor(benchmark::State& state) {
    const fixture& f = shared_fixture();
    features::face_attributes<runner> feature;
    auto first = f.copy(true);
    feature.process_impl(*first);
    const auto text = first->get_face_attributes();
    if (!text) {
        state.SkipWithError("no attributes");
        return;
    }
    const auto doc = nlohmann::json::parse(*text);
    for (auto _ : state) benchmark::DoNotOptimize(doc.dump(4).size());
}

BENCHMARK(face_match_per_face)->Name("face_match/per_face")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(face_match_network)->Name("face_match/network")->Unit(benchmark::kMillisecond);
BENCHMARK(face_match_input_floor)->Name("face_match/input_floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(estimate_similarity)->Name("estimate_similarity")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(attributes_computing, cores, false)
    ->Name("attributes/computing")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(attributes_computing, one_thread, true)
    ->Name("attributes/computing_on_one_thread")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(attributes_steady)->Name("attributes/steady")->Unit(benchmark::kMicrosecond);
BENCHMARK(attributes_dump_floor)->Name("attributes/dump_floor")->Unit(benchmark::kMicrosecond);

class report : public bench::ratio_reporter {
public:
    // Also keeps face_match/per_face's counters (the median run's with repetitions).
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_name.str().rfind("face_match/per_face", 0) != 0) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && (run.run_type != Run::RT_Iteration || m_ratio > 0)) continue;
            if (const auto r = run.counters.find("ratio"); r != run.counters.end()) m_ratio = r->second.value;
            if (const auto n = run.counters.find("network_ms"); n != run.counters.end()) m_network_ms = n->second.value;
        }
        ratio_reporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!shared_fixture().note.empty()) std::printf("\n%s\n", shared_fixture().note.c_str());
        std::printf("\nFace match and the attributes ran generated networks of their contracts.\n");
        std::printf("\nRatios (goal), on the %u cores this process may use:\n", async::usable_cores());
        for (const auto& [name, r] : bench::same_run_ratios()) {
            if (name == "attributes/computing_on_one_thread") {
                std::printf("  %-56s %6.2f  (for comparison)\n",
                            (name + " / its time inside the network kernels").c_str(), r);
                continue;
            }
            const double goal = 1.5;
            std::printf("  %-56s %6.2f  (at most %.2f: %s)\n",
                        (name + " / its time inside the network kernels").c_str(), r, goal,
                        r <= goal ? "met" : "missed");
        }
        // Per face over the network's cycle as timed in turns with the frames and the input made
        // plainly: that input alone takes a fifth of this small network's time, more than the 1.2
        // over the network alone left for it; the goal is over both, what is left being the
        // feature's own alignment and copies.
        const double per_face = time_of("face_match/per_face"), network = m_network_ms;
        const double input = time_of("face_match/input_floor") / 1000.0;
        if (per_face > 0 && network > 0 && input > 0)
            std::printf("  %-56s %6.2f  (at most 1.10: %s)\n",
                        "face_match/per_face / (network, in turns + input_floor)", per_face / (network + input),
                        per_face / (network + input) <= 1.1 ? "met" : "missed");
        if (m_ratio > 0 && network > 0 && input > 0)
            std::printf("  %-56s %6.2f  (for comparison; the input floor allows %.2f)\n",
                        "face_match/per_face / face_match/network, in turns", m_ratio, (network + input) / network);
        const double steady = time_of("attributes/steady"), floor = time_of("attributes/dump_floor");
        if (steady > 0 && floor > 0)
            std::printf("  %-56s %6.2f  (at most 1.20: %s)\n", "attributes/steady / attributes/dump_floor",
                        steady / floor, steady / floor <= 1.2 ? "met" : "missed");
        std::printf("\nCosts:\n");
        const double similarity = time_of("estimate_similarity");
        if (similarity > 0)
            std::printf("  %-40s %8.2f us  (at most 20: %s)\n", "estimate_similarity", similarity,
                        similarity <= 20 ? "met" : "missed");
        if (per_face > 0)
            std::printf("  %-40s %8.3f ms  (one network run a face and frame)\n", "face_match/per_face", per_face);
        if (per_face > 0 && network > 0)
            std::printf("  %-40s %8.3f ms  (at most 0.5: %s)\n", "face_match/per_face beyond its network",
                        per_face - network, per_face - network <= 0.5 ? "met" : "missed");
        if (steady > 0)
            std::printf("  %-40s %8.3f ms  (at most 0.1: %s)\n", "attributes/steady", steady / 1000.0,
                        steady / 1000.0 <= 0.1 ? "met" : "missed");
        if (const double computing = time_of("attributes/computing"); computing > 0)
            std::printf("  %-40s %8.3f ms  (once per appearance)\n", "attributes/computing", computing);
        if (const double serial = time_of("attributes/computing_on_one_thread"); serial > 0)
            std::printf("  %-40s %8.3f ms  (for comparison)\n", "attributes/computing_on_one_thread", serial);
    }

private:
    double m_ratio = 0, m_network_ms = 0;
};

} // namespace

int main(int argc, char** argv) {
    vnt::bench::use_source_dir();
    report reporter;
    return bench::run_benchmarks(argc, argv, reporter);
}
