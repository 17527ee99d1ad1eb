// The nail, ring and watch features against floors measured in the same run, on generated models of
// realistic sizes whose answers are fixed (the real networks are not available):
//   nails/run          process_impl with the network running every frame (clean before each), on a
//                      1280 x 720 NV12 frame with 10 red nails of 400 px; its floor is the
//                      networks' own time in the same frames plus nails/convert_floor, one
//                      RGB -> YCrCb -> RGB of the ten nails' boxes, and nails/frame_floor, the
//                      frame's planes copied for the published frame and resized to the network's
//                      256 x 256, turned to RGB and written as its float input; both floors' work
//                      takes turns with the frames (the counter "floor_ms"); the goal is on the
//                      median of the frames' ratios, each frame against its own networks' time
//                      and the floors' turn beside it (the counter "ratio"), the ratio of the
//                      medians for comparison
// The stand-in networks cost next to nothing (a mean and a layer of zero weights; a 1x1
// convolution), so a floor of their time alone asked the features to make their inputs in no time:
// the floors count the pictures the networks need as OpenCV makes them plainly. The ratios to the
// networks' time alone are printed for comparison.
//   nails/skip         process_impl on a steady frame (the tracker skips the network), against
//                      nails/resize_floor, cv::resize of the frame's RGB picture to the network
//                      input, whose work takes turns with the frames (the counter "floor_ms")
//   textured_nails     five matched nails on a scripted hand (the built-in hand model), against
//                      textured_nails_floor, one get_nail_rotations call
//   ring               one frame of the ring (two closer runs of 96 x 96), against the networks'
//                      own time in the same frames plus ring_inputs_floor, the two 96 x 96 crops
//                      made from the NV12 frame by OpenCV (warps of both planes, RGB, floats)
//   watch              one frame of the watch (stages of 224, 256 and 224), the same kind of floor
//                      with watch_inputs_floor (the 224 x 224 fit of the frame and a 256 x 256 crop)
//                      Both inputs' floors' work takes turns with the frames (the counter "floor_ms")
// The networks' own time is the time inside the interpreter's invoke (the program wraps it): its
// operators run partly in XNNPACK and partly on the interpreter's own convolution kernels, so the
// time inside xnn_invoke_runtime alone leaves the latter out (a 1x1 convolution, as the nail
// network is, never reaches XNNPACK at all). A runner made for XNNPACK alone (the ring's closers)
// runs its network as one XNNPACK runtime without the interpreter's invoke: the time inside the
// network kernels outside any invoke (vnt/bench/kernel_clock.hpp) counts too.
// Nail network: 256 x 256 x 4 in, its red channel (less 0.5, at least 0) out. The report closes with the ratios and the
// cost beyond the networks' own time against their goals.
//
//   taskset -c 0,1 build/<dir>/bench/accessories/accessories_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/async/scheduler.hpp"
#include "vnt/bench/kernel_clock.hpp"
#include "vnt/bench/paired.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/bench/runner_cycle.hpp"
#include "vnt/tflite/interpreter.hpp"
#include "vnt/recognizer/internal/features/hands/hand_model.hpp"
#include "vnt/recognizer/internal/features/hands/ring.hpp"
#include "vnt/recognizer/internal/features/hands/watch.hpp"
#include "vnt/recognizer/internal/features/nails/nails.hpp"
#include "vnt/recognizer/internal/features/nails/textured_nails.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/testing/camera_frame.hpp"

// The time inside vnt::tfl::interpreter::invoke, summed by its wrapper (the program links with
// -Wl,--wrap of its symbol), and the kernels' time outside it (bench::xnn_time, from the kernel
// clock: an invoke takes the kernel time it holds back out of it). Benchmark threads and the
// runners' scheduler threads, whose runs the benchmark thread waits for; not synchronised
// otherwise.
std::chrono::steady_clock::duration invoke_time{};

extern "C" {
vnt::tfl::status __real__ZN3vnt3tfl11interpreter6invokeEv(vnt::tfl::interpreter* self);
vnt::tfl::status __wrap__ZN3vnt3tfl11interpreter6invokeEv(vnt::tfl::interpreter* self) {
    const auto kernels_before = vnt::bench::xnn_time;
    const auto start = std::chrono::steady_clock::now();
    const vnt::tfl::status status = __real__ZN3vnt3tfl11interpreter6invokeEv(self);
    invoke_time += std::chrono::steady_clock::now() - start;
    vnt::bench::xnn_time = kernels_before;
    return status;
}
}

// The networks' own time since the last reset_network_time.
std::chrono::steady_clock::duration network_time() { return invoke_time + vnt::bench::xnn_time; }
void reset_network_time() {
    invoke_time = {};
    vnt::bench::xnn_time = {};
}

namespace {

using namespace vnt;

// The sums of whole times and of the networks' own time (network_time) of the steps timed.
struct network_share {
    std::chrono::steady_clock::duration whole_sum{}, network_sum{};

    template <typename Step>
    std::chrono::steady_clock::duration time(Step&& step) {
        reset_network_time();
        const auto start = std::chrono::steady_clock::now();
        step();
        const auto whole = std::chrono::steady_clock::now() - start;
        whole_sum += whole;
        network_sum += network_time();
        return whole;
    }
};
using tfl::test::model_builder;

constexpr int W = 1280, H = 720;

// Its red channel less 0.5, at least 0: the frame's colour conversions (into NV12 and back by
// another formula) leave the background some red, which must not make nails of it.
std::vector<uint8_t> red_model(int side) {
    model_builder b;
    const int in = b.input({1, side, side, 4});
    tfl::test::conv_options relu;
    relu.activation = tfl::fb::ActivationFunctionType::RELU;
    b.output(b.conv_2d(in, b.constant({1, 1, 1, 4}, {1.f, 0.f, 0.f, 0.f}), b.constant({1}, {-0.5f}), relu));
    return b.finish();
}

// Output `values` whatever the input (its mean per channel through a zero layer). The mean is over
// height and width only, which XNNPACK runs (a mean over the channels too would fall back to the
// interpreter's slower reference kernels).
std::vector<uint8_t> constant_model(int side, const std::vector<float>& values) {
    model_builder b;
    const int in = b.input({1, side, side, 3});
    const int mean = b.mean(in, {1, 2}, false);
    const int n = int(values.size());
    b.output(b.fully_connected(mean, b.constant({n, 3}, std::vector<float>(std::size_t(3 * n), 0.f)),
                               b.constant({n}, values), false));
    return b.finish();
}

// The ten nails: 20 x 20 squares along two rows.
std::vector<cv::Rect> nail_boxes() {
    std::vector<cv::Rect> boxes;
    for (int i = 0; i < 10; ++i) boxes.emplace_back(200 + 90 * (i % 5), 200 + 200 * (i / 5), 20, 20);
    return boxes;
}

cv::Mat nails_picture() {
    cv::Mat rgb(H, W, CV_8UC3, cv::Scalar(0, 120, 110));
    // A smooth green ramp: noise would leave red in the colour conversions and make nails of it.
    for (int x = 0; x < W; ++x) rgb.col(x).setTo(cv::Scalar(0, 80 + 80 * x / W, 110));
    for (const auto& box : nail_boxes()) rgb(box).setTo(cv::Scalar(255, 40, 40));
    return rgb;
}

std::shared_ptr<frame_data> nv12_frame(const cv::Mat& rgb) {
    return vnt::test::camera_frame(rgb, vnt::test::layout::nv12);
}

std::unique_ptr<frame_data> copy_of(const frame_data& frame) {
    auto copy = std::make_unique<frame_data>();
    copy->add_new_data<full_image_t>(frame.get_data<full_image_t>());
    return copy;
}

// A flat, upright hand, the thumb on the right: finger k along x = 740 - 60k, joints 40 px apart,
// tips at y = 380.
hand_skelet_result flat_hand(const full_image_t& image) {
    hand_skelet_result s;
    s.basis_transform = image.image_basis();
    s.landmarks_2d[0] = {620.f, 560.f};
    for (int k = 0; k < 5; ++k)
        for (int i = 1; i <= 4; ++i)
            s.landmarks_2d[std::size_t(4 * k + i)] = {740.f - 60.f * float(k), 540.f - 40.f * float(i)};
    for (std::size_t j = 0; j < 21; ++j) s.normalized_landmarks_3d[j] = {0.f, 0.f, 0.01f * float(j % 4)};
    s.roi = transform(pixel_rect(400, 250, 500, 400), image.image_basis().inverse());
    return s;
}

// The floors' work, each as one step that the floor benchmarks repeat and the nails frames take
// turns with (so that both see the same load: measured seconds apart, on a busy machine they drift
// by more than the goals' margins).

// One RGB -> YCrCb -> RGB of the ten nails' boxes.
struct convert_floor_work {
    cv::Mat rgb = nails_picture();
    std::vector<cv::Rect> boxes = nail_boxes();
    void once() {
        for (const auto& box : boxes) {
            cv::Mat region = rgb(box);
            cv::cvtColor(region, region, cv::COLOR_RGB2YCrCb);
            cv::cvtColor(region, region, cv::COLOR_YCrCb2RGB);
        }
        benchmark::DoNotOptimize(rgb.data);
    }
};

// The nails frame's unavoidable work beside the network and the recolouring: its planes copied
// into the published frame's, the picture resized to the network's 256 x 256 (both planes), turned
// to RGB and written into the network's four-channel float input.
struct frame_floor_work {
    std::shared_ptr<frame_data> frame = nv12_frame(nails_picture());
    cv::Mat y, uv, out_y, out_uv, small_y, small_uv, ycrcb, rgb;
    std::vector<float> input = std::vector<float>(256 * 256 * 4);
    frame_floor_work() {
        std::tie(y, uv) = nn::yuv_image_to_mats(frame->get_data<full_image_t>());
        out_y.create(y.size(), y.type());
        out_uv.create(uv.size(), uv.type());
    }
    void once() {
        y.copyTo(out_y);
        uv.copyTo(out_uv);
        cv::resize(y, small_y, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
        cv::resize(uv, small_uv, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
        const cv::Mat planes[] = {small_y, small_uv};
        cv::merge(planes, 2, ycrcb); // Y, U, V: three bytes a pixel, as the conversion reads them
        cv::cvtColor(ycrcb, rgb, cv::COLOR_YCrCb2RGB);
        const uint8_t* px = rgb.data;
        for (std::size_t i = 0; i < 256 * 256; ++i, px += 3)
            for (int c = 0; c < 3; ++c) input[4 * i + std::size_t(c)] = float(px[c]) * (1.f / 255.f);
        benchmark::DoNotOptimize(input.data());
        benchmark::DoNotOptimize(out_uv.data);
    }
};

// cv::resize of the frame's RGB picture to the network input.
struct resize_floor_work {
    std::shared_ptr<frame_data> frame = nv12_frame(nails_picture());
    cv::Mat rgb = nn::full_image_to_mat(frame->get_data<full_image_t>()), net;
    void once() {
        cv::resize(rgb, net, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(net.data);
    }
};

template <typename Step>
std::chrono::steady_clock::duration timed(Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::steady_clock::now() - start;
}

// The mean time of the floor's turns as the counter "floor_ms".
void floor_counter(benchmark::State& state, std::chrono::steady_clock::duration floors) {
    if (state.iterations() > 0)
        state.counters["floor_ms"] =
            std::chrono::duration<double, std::milli>(floors).count() / double(state.iterations());
}

// Each frame takes turns (which goes first alternates) with convert_floor's and frame_floor's work.
void nails_run(benchmark::State& state) {
    features::nails<nn::tflite_runner> feature;
    const auto frame = nv12_frame(nails_picture());
    convert_floor_work convert;
    frame_floor_work frame_work;
    const auto floor_turn = [&] {
        convert.once();
        frame_work.once();
    };
    network_share share;
    std::chrono::steady_clock::duration floors{};
    std::vector<double> ratios;
    bool frame_first = true;
    for (auto _ : state) {
        auto copy = copy_of(*frame);
        feature.clean_impl();
        std::chrono::steady_clock::duration turn{};
        if (!frame_first) turn = timed(floor_turn);
        const auto network_before = share.network_sum;
        const auto whole = share.time([&] { feature.process_impl(*copy); });
        if (frame_first) turn = timed(floor_turn);
        floors += turn;
        frame_first = !frame_first;
        state.SetIterationTime(std::chrono::duration<double>(whole).count());
        // The frame against its own networks' time and the floors' turn beside it.
        if (const auto floor = (share.network_sum - network_before) + turn; floor.count() > 0)
            ratios.push_back(double(whole.count()) / double(floor.count()));
        // Ten nails and the background, or the floors below are not this frame's.
        if (const auto* r = copy->try_get_data<nails_segm_result>(); r && r->centroids.size() != 11) {
            state.SkipWithError("not ten nails");
            return;
        }
        if (!copy->try_get_data<nails_segm_result>()) {
            state.SkipWithError("no nails result");
            return;
        }
    }
    floor_counter(state, floors);
    state.counters["ratio"] = bench::median_of(std::move(ratios));
    bench::same_run_ratios()["nails/run network share"] =
        double(share.network_sum.count()) / double(share.whole_sum.count());
}

void nails_convert_floor(benchmark::State& state) {
    convert_floor_work work;
    for (auto _ : state) work.once();
}

// Each steady frame takes turns (which goes first alternates) with resize_floor's work.
void nails_skip(benchmark::State& state) {
    features::nails<nn::tflite_runner> feature;
    const auto frame = nv12_frame(nails_picture());
    resize_floor_work resize;
    std::chrono::steady_clock::duration floors{};
    bool frame_first = true;
    for (auto _ : state) {
        auto copy = copy_of(*frame);
        network_share share;
        if (!frame_first) floors += timed([&] { resize.once(); });
        auto whole = share.time([&] { feature.process_impl(*copy); });
        // Every 31st steady frame runs the network: the next frame is timed in its place.
        while (network_time().count() > 0) {
            copy = copy_of(*frame);
            whole = share.time([&] { feature.process_impl(*copy); });
        }
        if (frame_first) floors += timed([&] { resize.once(); });
        frame_first = !frame_first;
        state.SetIterationTime(std::chrono::duration<double>(whole).count());
    }
    floor_counter(state, floors);
}

void nails_resize_floor(benchmark::State& state) {
    resize_floor_work work;
    for (auto _ : state) work.once();
}

// ---------------------------------------------------------------------------------------------
// Floors of the pictures the networks need, made as plainly as OpenCV makes them from the NV12
// frame: with stand-in networks whose own time is tiny (a mean and a layer of zero weights, a
// 1x1 convolution), the ratios to the networks' time alone asked the features to make their
// inputs (and the nails their output frame) in nearly no time.

// A network input of w x h from the frame: the Y and UV planes warped (nearest) by `to_input`, the
// two planes turned to RGB and scaled to floats of 0..1.
struct input_maker {
    cv::Mat small_y, small_uv, rgb, input;
    void make(const cv::Mat& y, const cv::Mat& uv, const cv::Matx23f& to_input, int w, int h) {
        cv::warpAffine(y, small_y, to_input, cv::Size(w, h), cv::INTER_NEAREST);
        // The chroma grid: half the luma's on both sides.
        cv::Matx23f chroma = to_input;
        chroma(0, 2) /= 2.f;
        chroma(1, 2) /= 2.f;
        cv::warpAffine(uv, small_uv, chroma, cv::Size(w / 2, h / 2), cv::INTER_NEAREST);
        cv::cvtColorTwoPlane(small_y, small_uv, rgb, cv::COLOR_YUV2RGB_NV12);
        rgb.convertTo(input, CV_32FC3, 1.0 / 255.0);
    }
};

// The turn by `degrees` about the box's centre that maps a box of bw x bh onto w x h.
cv::Matx23f box_to_input(cv::Point2f centre, float bw, float bh, float degrees, int w, int h) {
    const cv::Matx23f turn = cv::getRotationMatrix2D(centre, double(degrees), 1.0);
    const float sx = float(w) / bw, sy = float(h) / bh;
    cv::Matx23f m;
    for (int c = 0; c < 3; ++c) {
        m(0, c) = sx * turn(0, c);
        m(1, c) = sy * turn(1, c);
    }
    m(0, 2) += float(w) / 2.f - sx * centre.x;
    m(1, 2) += float(h) / 2.f - sy * centre.y;
    return m;
}

void nails_frame_floor(benchmark::State& state) {
    frame_floor_work work;
    for (auto _ : state) work.once();
}

// The inputs' work of the ring and the watch on the NV12 frame, one step that the floor benchmarks
// repeat and the features' frames take turns with.
struct inputs_floor_work {
    std::shared_ptr<frame_data> frame = nv12_frame(nails_picture());
    cv::Mat y, uv;
    input_maker maker;
    bool watch = false;
    explicit inputs_floor_work(bool for_watch) : watch(for_watch) {
        std::tie(y, uv) = nn::yuv_image_to_mats(frame->get_data<full_image_t>());
    }
    void once() {
        if (!watch) {
            // The ring's two 96 x 96 finger crops (a box of 60 x 120 along the finger, turned upright).
            for (int crop = 0; crop < 2; ++crop) {
                maker.make(y, uv, box_to_input({680.f, 420.f}, 60.f, 120.f, 12.f, 96, 96), 96, 96);
                benchmark::DoNotOptimize(maker.input.data);
            }
            return;
        }
        // The watch's inputs: the whole frame fitted into 224 x 224 (stage 3 reads the same) and a
        // crop of 256 x 256 turned along the wrist.
        const float fit = 224.f / float(W);
        maker.make(y, uv, cv::Matx23f(fit, 0.f, 0.f, 0.f, fit, (224.f - fit * float(H)) / 2.f), 224, 224);
        benchmark::DoNotOptimize(maker.input.data);
        maker.make(y, uv, box_to_input({640.f, 400.f}, 300.f, 300.f, 20.f, 256, 256), 256, 256);
        benchmark::DoNotOptimize(maker.input.data);
    }
};

void ring_inputs_floor(benchmark::State& state) {
    inputs_floor_work work(false);
    for (auto _ : state) work.once();
}

void watch_inputs_floor(benchmark::State& state) {
    inputs_floor_work work(true);
    for (auto _ : state) work.once();
}

// Five nails of 240 px at the tips of the flat hand.
nails_segm_result five_nails() {
    nails_segm_result r;
    r.centroids.push_back({0.f, 0.f});
    r.nail_pixels.emplace_back();
    for (int k = 0; k < 5; ++k) {
        const float cx = 740.f - 60.f * float(k), cy = 380.f;
        r.centroids.push_back({cx, cy});
        std::vector<point2d> pixels;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 12; ++x) pixels.push_back({cx - 5.5f + float(x), cy - 9.5f + float(y)});
        r.nail_pixels.push_back(std::move(pixels));
    }
    return r;
}

void textured_nails(benchmark::State& state) {
    features::textured_nails<nn::tflite_runner> feature;
    const auto frame = nv12_frame(nails_picture());
    const auto hand = flat_hand(frame->get_data<full_image_t>());
    const auto nails = five_nails();
    int64_t stamp = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = copy_of(*frame);
        copy->timestamp_us = stamp += 33333;
        copy->add_new_data<hand_skelet_result>(hand_skelet_result(hand));
        copy->add_new_data<nails_segm_result>(nails_segm_result(nails));
        state.ResumeTiming();
        feature.process_impl(*copy);
        const auto* result = copy->try_get_data<textured_nails_transforms>();
        if (!result || result->nail_transforms.size() != 5) {
            state.SkipWithError("the five nails were not placed");
            return;
        }
    }
}

void textured_nails_floor(benchmark::State& state) {
    const hand_model::hand model(true);
    hand_model::landmark_matrix m;
    const auto frame = nv12_frame(nails_picture());
    const auto hand = flat_hand(frame->get_data<full_image_t>());
    for (int j = 0; j < 21; ++j)
        m.col(j) = Eigen::Vector3f(hand.landmarks_2d[std::size_t(j)].x, hand.landmarks_2d[std::size_t(j)].y,
                                   720.f * hand.normalized_landmarks_3d[std::size_t(j)][2]);
    for (auto _ : state) benchmark::DoNotOptimize(model.get_nail_rotations(m, {4, 8, 12, 16, 20}));
}

template <typename Feature, typename Event>
void network_feature(benchmark::State& state, const std::string& label, bool with_hand) {
    Feature feature;
    const auto frame = nv12_frame(nails_picture());
    const auto hand = flat_hand(frame->get_data<full_image_t>());
    // Its inputs' floor takes turns with the frames (which goes first alternates).
    inputs_floor_work inputs(!with_hand);
    network_share share;
    std::chrono::steady_clock::duration floors{};
    bool published = false, frame_first = true;
    for (auto _ : state) {
        auto copy = copy_of(*frame);
        if (with_hand) copy->add_new_data<hand_skelet_result>(hand_skelet_result(hand));
        if (!frame_first) floors += timed([&] { inputs.once(); });
        const auto whole = share.time([&] { feature.process_impl(*copy); });
        if (frame_first) floors += timed([&] { inputs.once(); });
        frame_first = !frame_first;
        state.SetIterationTime(std::chrono::duration<double>(whole).count());
        published = published || copy->template try_get_data<Event>() != nullptr;
    }
    floor_counter(state, floors);
    if (!published) state.SkipWithError("no result");
    if (share.network_sum.count() > 0)
        bench::same_run_ratios()[label] = double(share.whole_sum.count()) / double(share.network_sum.count());
}

void ring(benchmark::State& state) {
    network_feature<features::ring<nn::tflite_runner>, ring_result>(state, "ring", true);
}
void watch(benchmark::State& state) {
    network_feature<features::watch<nn::tflite_runner>, watch_result>(state, "watch", false);
}

class report : public bench::ratio_reporter {
public:
    // Also keeps the counters "floor_ms" of the nails frames (the median run's with repetitions).
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration) continue;
            const auto floor = run.counters.find("floor_ms");
            if (floor == run.counters.end()) continue;
            const std::string name = run.run_name.str();
            if (median || !m_floor_ms.count(name)) m_floor_ms[name] = floor->second.value;
            const std::string registered = name.substr(0, name.find("/manual_time"));
            if (const auto r = run.counters.find("ratio");
                r != run.counters.end() && (median || !m_ratio.count(registered)))
                m_ratio[registered] = r->second.value;
        }
        ratio_reporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (goal), on the %u cores this process may use:\n", async::usable_cores());
        const double share = bench::same_run_ratios()["nails/run network share"];
        // The floors as timed in turns with the nails frames.
        const double run = time_of("nails/run"), floors = floor_of("nails/run");
        const double convert = time_of("nails/convert_floor") / 1000.0;
        if (const double r = m_ratio.count("nails/run") ? m_ratio.at("nails/run") : 0.0; r > 0)
            print("nails/run / (its networks' time + convert_floor + frame_floor), frame by frame", r, 1.5);
        if (run > 0 && floors > 0) {
            const double network = run * share;
            compare("nails/run / (its networks' time + convert_floor + frame_floor, in turns)",
                    run / (network + floors));
            compare("nails/run / (its networks' time + convert_floor)", run / (network + convert));
            cost("nails/run beyond the network", run - network, 2.0);
        }
        const double skip = time_of("nails/skip"), resize = floor_of("nails/skip");
        if (skip > 0 && resize > 0) print("nails/skip / resize_floor, in turns", skip / resize, 3.0);
        if (skip > 0) cost("nails/skip", skip, 2.0);
        const double tex = time_of("textured_nails"), rotations = time_of("textured_nails_floor");
        if (tex > 0 && rotations > 0) print("textured_nails / get_nail_rotations", tex / rotations, 2.0);
        if (tex > 0) cost("textured_nails beyond get_nail_rotations", (tex - rotations) / 1000.0, 0.3);
        for (const auto& [name, goal] : {std::pair{"ring", 1.5}, std::pair{"watch", 1.3}}) {
            const auto found = bench::same_run_ratios().find(name);
            // The inputs' floor as timed in turns with the frames.
            const double whole = time_of(name), inputs = floor_of(name);
            if (found == bench::same_run_ratios().end() || whole <= 0) continue;
            const double network = whole / found->second;
            if (inputs > 0)
                print(std::string(name) + " / (its networks' time + inputs floor, in turns)",
                      whole / (network + inputs), goal);
            compare(std::string(name) + " / its networks' time", found->second);
            cost(std::string(name) + " beyond its networks", whole - network, 1.0);
        }
    }

private:
    std::map<std::string, double> m_floor_ms; // by run name
    std::map<std::string, double> m_ratio;    // the frames' median ratio, by registered name

    double floor_of(const std::string& name) const {
        for (const auto& [run, value] : m_floor_ms)
            if (run == name || run.rfind(name + "/", 0) == 0) return value;
        return 0;
    }
    static void print(const std::string& name, double r, double goal) {
        std::printf("  %-58s %7.2f  (at most %.2f: %s)\n", name.c_str(), r, goal, r <= goal ? "met" : "missed");
    }
    static void compare(const std::string& name, double r) {
        std::printf("  %-58s %7.2f  (for comparison)\n", name.c_str(), r);
    }
    static void cost(const std::string& name, double ms, double goal) {
        std::printf("  %-58s %7.3f ms  (at most %.1f: %s)\n", name.c_str(), ms, goal, ms <= goal ? "met" : "missed");
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    test::model_folder models;
    models.write("flow/nails.tflite", red_model(256));
    const std::vector<float> outline{0.3f, 0.1f, 0.32f, 0.9f, 0.72f, 0.9f, 0.7f, 0.1f};
    for (const char* l : {"i", "m", "r", "s"})
        for (const char* stage : {"1", "2"})
            models.write(std::string("flow/fingers/") + l + "_closer" + stage + ".tflite",
                         test::linear_model({1, 96, 96, 3}, outline));
    models.write("flow/watch/wrist_st1_mv2_a050_clean.h5.tflite",
                 constant_model(224, {80.f, 90.f, 80.f, 140.f, 150.f, 140.f, 150.f, 90.f}));
    models.write("flow/watch/wrist_st2_256p_v2_norm.h5.tflite",
                 constant_model(256, {-0.8f, -0.8f, 0.8f, -0.8f, 0.8f, 0.8f, -0.8f, 0.8f}));
    models.write("flow/watch/wrist_st4_a050.h5.tflite", constant_model(224, {0.f, 1.f, 0.f, 1.f, 0.f, 1.f}));

    benchmark::RegisterBenchmark("nails/run", nails_run)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("nails/convert_floor", nails_convert_floor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("nails/frame_floor", nails_frame_floor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("nails/skip", nails_skip)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("nails/resize_floor", nails_resize_floor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("textured_nails", textured_nails)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("textured_nails_floor", textured_nails_floor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ring", ring)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ring_inputs_floor", ring_inputs_floor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("watch", watch)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("watch_inputs_floor", watch_inputs_floor)->Unit(benchmark::kMicrosecond);
    report reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
