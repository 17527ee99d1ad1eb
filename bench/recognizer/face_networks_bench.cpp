// The face networks against floors measured in the same run:
//   runner/<flow file>, runner_floor/<flow file>  one runner cycle (inputs, run, outputs; xnnpack,
//                       one thread) and the same cycles counting only the time inside the
//                       network's kernels (XNNPACK's runtimes and the interpreter's own
//                       convolutions: the program wraps those calls, vnt/bench/kernel_clock.hpp)
//   public/<model>      the same cycle of the public model a flow file is derived from (the iris
//                       model as the derivation tool's tfjs step writes it: cut/iris_landmark;
//                       blazeface-back's heads on the far detector's input:
//                       cut/blazeface_back_far_input)
//   paired/<flow file>  a derived network's runner cycle and the cycle of the network it is
//                       measured against (its public model, or for the lips mask the lips network),
//                       taking turns within every iteration so that both see the same load: the
//                       iteration time is the derived cycle's, the counter "ratio" the derived
//                       cycles' time over the others' (runner/ and public/ run seconds apart, and
//                       on a busy machine their times drift by more than a goal's 5 %); the ratios
//                       of the report come from these. The face and skin masks' turn of the public
//                       mesh is followed by the per-pixel operators of their drawing alone
//                       (`drawing_model`; the skin's with its input's colour step): the counters
//                       "drawing_ms" and "over_floor" (the derived cycles' time over the mesh's and
//                       the drawing's), whose goal is 1.05; over the mesh alone the report states
//                       the goal that floor allows
//   detector/<mode>     the face detector's process_impl on a 1280x720 NV12 frame; online, the
//                       detections take turns between the near pass and a far tile, and the
//                       counters "near_ms" and "far_ms" hold the mean time of each kind of turn
//   process_face        one tracked face through the landmark detector: astronaut.png (from
//                       scripts/fetch-test-data) in the middle of a 1280x720 NV12 frame, from its
//                       committed landmarks; skipped without the still. It takes turns with its
//                       four network runs' runner cycles (the counters "runs_ms" and "ratio")
//   eyes_frame          the eye segmentation's process_impl on that frame and face (both eyes)
//   face_frame, face_skin_frame, lips_frame  the face, face-skin and lips segmentations'
//                       process_impl on that frame and face
//                       These four take turns with their network's runner cycle within every
//                       iteration (the counters "network_ms" and "ratio", the frames' time over the
//                       cycles'): their ratios of the report come from these turns
//   The detector and process_face cases also count "outside_ms", their mean time per iteration
//   outside the network kernels: input pictures, conversions, copies and decoding.
// Models come from $VNT_MODEL_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/glimmerly/models ("flow/"
// below it for the derived files); what is missing is skipped with a message. The report closes
// with the ratios and their goals and with the per-frame costs on the 33 ms frame budget. A tracked
// face's four network runs (the contour prior, the lips and both eyes, in turns with its frames)
// take 3.4-4.4 ms on 2 cores of a 15-core machine: where 1.3 times them (the goal of process_face
// over its runs) is more than the fixed figure of one face (4 ms) or four (12 ms), that is the goal.
// The detectors' networks alone take 1.8-2.4 ms (online) and 5.3-7.5 ms (offline) there, near or
// above their frames' fixed 2.5 and 6 ms: where 1.5 times a network's runner cycle (the frame's
// ratio goal over it) is more, that is the goal.
//
//   taskset -c 0,1 build/<dir>/bench/recognizer/face_networks_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "vnt/async/scheduler.hpp"
#include "vnt/bench/model_dir.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/bench/runner_cycle.hpp"
#include "vnt/bench/source_dir.hpp"
#include "vnt/bench/kernel_clock.hpp"
#include "vnt/bench/xnn_time.hpp"
#include "vnt/recognizer/internal/features/face/eye_segmentation.hpp"
#include "vnt/recognizer/internal/features/face/face_detector_nn.hpp"
#include "vnt/recognizer/internal/features/face/face_masks.hpp"
#include "vnt/recognizer/internal/features/face/landmark_detector_nn.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/tflite/testing/model_builder.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;

struct model_file {
    const char* name; // file name without ".tflite"
    bool derived;     // below "flow/"
    std::size_t inputs;
    std::size_t outputs;
    const char* folder = nullptr; // a public file's folder below the models folder, if any
};

const model_file model_files[] = {
    {"face_detector_online", true, 1, 1},
    {"face_detector_offline", true, 1, 1},
    {"face_detector_far", true, 1, 4},
    {"frx_prior", true, 1, 1},
    {"landmarks_contour_prior", true, 2, 2},
    {"landmarks_224", true, 2, 2},
    {"landmarks_eyes", true, 1, 1},
    {"landmarks_lips_fast", true, 1, 1},
    {"eyes_segmentation", true, 1, 1},
    {"face_segm", true, 1, 1},
    {"face_skin_segm", true, 1, 1},
    {"lips_segmentation", true, 1, 2},
    {"face_detection_short_range", false, 1, 2},
    {"face_detection_full_range", false, 1, 2},
    {"face_landmark", false, 1, 2},
    {"iris_landmark", false, 1, 1, "cut"},
    {"blazeface_back_far_input", false, 1, 4, "cut"},
};

// A polygon drawing of the face masks: its edges and the edges a convex piece has.
struct polygon_drawing {
    int edges = 0;
    int per_piece = 1;
};

// The networks timed against another network, in turns within each iteration (paired/<measured>),
// and the goal of their ratio. The face and skin masks are the public mesh and a drawing on top, at
// least the drawing's per-pixel operators at their shapes (`drawing_model`, the grid's 96 x 96
// values of every edge, the pools over the pieces, the ramp and the resize to 256 x 256): their
// floor is the public mesh's cycle and that drawing's, in the same turns, and the goal is at most
// 1.05 times it (the report gives the ratio over the public mesh alone with the goal it allows).
// The skin's input is the 256-pixel crop's four planes in -1..1, the mesh's three of its 192-pixel
// window in 0..1: its drawing's floor also takes that input and its colour step (the window's
// slice and the per-pixel product of its four values; the floor's mesh turn copies the mesh's own
// input besides, 0.4 MB). The lips mask: the lips network and its drawing.
struct network_pair {
    const char* measured;
    const char* floor;
    double at_most;
    std::vector<polygon_drawing> drawing = {};
    bool colour_step = false;
};

// The face oval's 36 pieces of four edges; the skin's oval and its features' 34 pieces.
const network_pair network_pairs[] = {
    {"face_detector_online", "face_detection_short_range", 1.05},
    {"face_detector_offline", "face_detection_full_range", 1.05},
    {"face_detector_far", "blazeface_back_far_input", 1.05},
    {"landmarks_contour_prior", "face_landmark", 1.05},
    {"landmarks_eyes", "face_landmark", 0.3},
    {"landmarks_lips_fast", "face_landmark", 0.3},
    {"eyes_segmentation", "iris_landmark", 1.05},
    {"face_segm", "face_landmark", 1.05, {{144, 4}}},
    {"face_skin_segm", "face_landmark", 1.05, {{144, 4}, {136, 4}}, true},
    {"lips_segmentation", "landmarks_lips_fast", 3.0},
};

// A network of the drawing's per-pixel operators only: per polygon, the values a x + b y + c of its
// edges on the 96 x 96 grid (inputs a, b, c: [1, edges, 1, 1] each), the minimum over each piece's
// edges and the maximum over the pieces (two MAX_POOLs), a LOGISTIC ramp; the polygons' masks
// multiplied, and resized to the 256 x 256 output. With `colour_step`, a last input of the skin's
// [1, 256, 256, 4] crop, its 192-pixel window sliced out and each pixel's four values taken to three
// by a FULLY_CONNECTED: a second output, which the floor's cycle does not copy out.
std::vector<uint8_t> drawing_model(const std::vector<polygon_drawing>& polygons, bool colour_step) {
    using namespace vnt::tfl::test;
    constexpr int grid = 96, out = 256;
    model_builder b;
    std::vector<float> steps(grid);
    for (int k = 0; k < grid; ++k) steps[std::size_t(k)] = float(k) + 0.5f;
    const int xs = b.constant({1, 1, 1, grid}, steps), ys = b.constant({1, 1, grid, 1}, steps);
    const int flip = b.constant({1}, {-1.0f}), sharpness = b.constant({1}, {4.0f});
    int mask = -1;
    for (const polygon_drawing& p : polygons) {
        const int a = b.input({1, p.edges, 1, 1}), bb = b.input({1, p.edges, 1, 1}), c = b.input({1, p.edges, 1, 1});
        const int along_x = b.add(b.mul(xs, a), c);
        const int values = b.add(along_x, b.mul(ys, bb));
        pool_options piece;
        piece.padding = fb::Padding::VALID;
        piece.filter_h = piece.stride_h = p.per_piece;
        piece.filter_w = piece.stride_w = 1;
        const int pieces = b.mul(b.max_pool_2d(values, piece), flip);
        pool_options all = piece;
        all.filter_h = all.stride_h = p.edges / p.per_piece;
        const int union_ = b.reshape(b.max_pool_2d(pieces, all), {1, grid, grid, 1});
        const int drawn = b.logistic(b.mul(union_, sharpness));
        mask = mask < 0 ? drawn : b.mul(mask, drawn);
    }
    b.output(b.resize_bilinear(mask, out, out, false, true));
    if (colour_step) {
        constexpr int crop = 256, window = 192;
        const int image = b.input({1, crop, crop, 4});
        const int sliced = b.strided_slice(image, {0, 60, 32, 0}, {1, 60 + window, 32 + window, 4}, {1, 1, 1, 1});
        std::vector<float> weights(12, 0.0f);
        for (int c = 0; c < 3; ++c) weights[std::size_t(c * 4 + c)] = 0.5f;
        b.output(b.fully_connected(sliced, b.constant({3, 4}, weights), b.constant({3}, {0.5f, 0.5f, 0.5f}), true));
    }
    return b.finish();
}

// The drawing network of `polygons` written for the runner: its path, "" when it cannot be written.
std::string drawing_file(const std::string& name, const std::vector<polygon_drawing>& polygons, bool colour_step) {
    std::error_code ec;
    const auto path = std::filesystem::temp_directory_path(ec) /
                      ("face_networks_bench_" + name + "_" + std::to_string(getpid()) + ".tflite");
    if (ec) return {};
    const std::vector<uint8_t> bytes = drawing_model(polygons, colour_step);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written ? path.string() : std::string();
}

const model_file& file_named(const std::string& name) {
    return *std::find_if(std::begin(model_files), std::end(model_files),
                         [&name](const model_file& f) { return name == f.name; });
}

// A network's runner cycle benchmark by its file's name: runner/<name> or public/<name>.
std::string cycle_name(const std::string& name) { return (file_named(name).derived ? "runner/" : "public/") + name; }

std::string path_of(const model_file& f) {
    const std::string folder = f.derived ? "/flow/" : f.folder ? std::string("/") + f.folder + "/" : "/";
    return vnt::bench::model_dir() + folder + f.name + ".tflite";
}

void runner_cycle(benchmark::State& state, model_file file, bool floor_only) {
    vnt::bench::time_runner_cycle(state, path_of(file), file.name, file.inputs, file.outputs, floor_only, 5);
}

// `measured`'s runner cycle and `floor`'s in turns (which goes first alternates), after `warm_up`
// cycles of each: the iteration time is the measured cycle's; the counters "floor_ms" (the floor's
// mean cycle) and "ratio" (the measured cycles' time over the floor's).
// With `drawing` (a drawing_file), the floor's turn is the floor network's cycle and then the
// drawing's: the counters "drawing_ms" (the drawing's mean cycle), "ratio" (still over the floor
// network alone) and "over_floor" (over the floor network and the drawing).
void paired_cycle(benchmark::State& state, model_file measured, model_file floor, int warm_up, std::string drawing,
                  int drawing_inputs) {
    vnt::bench::runner_cycle m, f, d;
    if (!m.open(state, path_of(measured), measured.inputs, measured.outputs) ||
        !f.open(state, path_of(floor), floor.inputs, floor.outputs) ||
        (!drawing.empty() && !d.open(state, drawing, std::size_t(drawing_inputs), 1)))
        return;
    const auto floor_turn = [&] {
        f.once();
        if (!drawing.empty()) d.once();
    };
    for (int i = 0; i < warm_up; ++i) {
        m.once();
        floor_turn();
    }
    const auto timed = [](auto&& step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        return std::chrono::steady_clock::now() - start;
    };
    std::chrono::steady_clock::duration measured_sum{}, floor_sum{}, drawing_sum{};
    bool measured_first = true;
    const auto floor_timed = [&] {
        const auto start = std::chrono::steady_clock::now();
        f.once();
        const auto between = std::chrono::steady_clock::now();
        if (!drawing.empty()) d.once();
        const auto end = std::chrono::steady_clock::now();
        floor_sum += between - start;
        drawing_sum += end - between;
    };
    for (auto _ : state) {
        if (measured_first) {
            const auto took = timed([&] { m.once(); });
            floor_timed();
            measured_sum += took;
            state.SetIterationTime(std::chrono::duration<double>(took).count());
        } else {
            floor_timed();
            const auto took = timed([&] { m.once(); });
            measured_sum += took;
            state.SetIterationTime(std::chrono::duration<double>(took).count());
        }
        measured_first = !measured_first;
    }
    if (state.iterations() == 0 || floor_sum.count() == 0) return;
    const double iterations = double(state.iterations());
    state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor_sum).count() / iterations;
    state.counters["ratio"] = double(measured_sum.count()) / double(floor_sum.count());
    if (drawing.empty()) return;
    state.counters["drawing_ms"] = std::chrono::duration<double, std::milli>(drawing_sum).count() / iterations;
    state.counters["over_floor"] = double(measured_sum.count()) / double((floor_sum + drawing_sum).count());
}

// A 1280x720 NV12 camera frame with some texture.
std::shared_ptr<frame_data> camera_frame() {
    constexpr int w = 1280, h = 720;
    std::shared_ptr<unsigned char> y(new unsigned char[std::size_t(w) * h], std::default_delete<unsigned char[]>());
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) y.get()[i] = uint8_t((i * 7 + i / w) & 0xff);
    const std::size_t chroma = std::size_t(w / 2) * (h / 2) * 2;
    std::shared_ptr<unsigned char> uv(new unsigned char[chroma], std::default_delete<unsigned char[]>());
    for (std::size_t i = 0; i < chroma; ++i) uv.get()[i] = uint8_t(100 + (i % 57));
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(
        full_image_t(yuv_image_t(y, uv, image_format(w, h, camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

// The mean time per iteration outside the network kernels (input pictures, conversions, copies,
// decoding), as the counter "outside_ms".
void outside_counter(benchmark::State& state, std::chrono::steady_clock::duration whole,
                     std::chrono::steady_clock::duration xnn) {
    if (state.iterations() > 0)
        state.counters["outside_ms"] =
            std::chrono::duration<double, std::milli>(whole - xnn).count() / double(state.iterations());
}

void detector_frame(benchmark::State& state, bool offline) {
    features::options_storage options;
    options.use_offline_mode = offline;
    std::unique_ptr<features::face_detector_nn<nn::tflite_runner>> detector;
    try {
        detector = std::make_unique<features::face_detector_nn<nn::tflite_runner>>(options);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const auto frame = camera_frame();
    std::chrono::steady_clock::duration whole{}, xnn{};
    // Per kind of turn (a far turn's reach ends at the far pass's widest box): time and count.
    std::chrono::steady_clock::duration turns[2]{};
    int64_t counts[2]{};
    for (auto _ : state) {
        frame_data copy;
        copy.add_new_data<full_image_t>(frame->get_data<full_image_t>());
        vnt::bench::xnn_time = {};
        const auto start = std::chrono::steady_clock::now();
        detector->process_impl(copy);
        const auto took = std::chrono::steady_clock::now() - start;
        whole += took;
        xnn += vnt::bench::xnn_time;
        const auto* reach = copy.try_get_data<features::face_detection_reach>();
        const int far = reach && reach->max_box <= float(features::far_box_limit) ? 1 : 0;
        turns[far] += took;
        ++counts[far];
        benchmark::DoNotOptimize(copy.try_get_data<face_rect_result>());
    }
    outside_counter(state, whole, xnn);
    const char* names[2] = {"near_ms", "far_ms"};
    for (int k = 0; k < 2; ++k)
        if (counts[k] > 0)
            state.counters[names[k]] = std::chrono::duration<double, std::milli>(turns[k]).count() / double(counts[k]);
}

// astronaut.png in the middle of a 1280x720 NV12 frame (BT.601 limited range) and its committed
// landmarks in the frame's basis; nullptr after skipping when the still is missing.
struct face_frame {
    std::shared_ptr<frame_data> frame;
    std::vector<float> landmarks;
};

std::optional<face_frame> still_frame(benchmark::State& state) {
    std::string missing;
    std::optional<test::face_still> still;
    try {
        still = test::load_face_still("astronaut", missing);
    } catch (const std::exception& e) {
        missing = e.what();
    }
    if (!still) {
        state.SkipWithError(missing.c_str());
        return std::nullopt;
    }
    constexpr int w = 1280, h = 720;
    const int x0 = (w - still->width) / 2 & ~1, y0 = (h - still->height) / 2 & ~1;
    std::shared_ptr<unsigned char> y(new unsigned char[std::size_t(w) * h](), std::default_delete<unsigned char[]>());
    std::shared_ptr<unsigned char> uv(new unsigned char[std::size_t(w) * h / 2],
                                      std::default_delete<unsigned char[]>());
    std::fill(y.get(), y.get() + std::size_t(w) * h, uint8_t(16));
    std::fill(uv.get(), uv.get() + std::size_t(w) * h / 2, uint8_t(128));
    for (int r = 0; r < still->height; ++r)
        for (int c = 0; c < still->width; ++c) {
            const uint8_t* p = still->rgb.data() + (std::size_t(r) * still->width + c) * 3;
            const float R = p[0], G = p[1], B = p[2];
            y.get()[std::size_t(y0 + r) * w + x0 + c] = uint8_t(std::lround(16 + 0.257f * R + 0.504f * G + 0.098f * B));
            if (r % 2 == 0 && c % 2 == 0) {
                unsigned char* q = uv.get() + std::size_t((y0 + r) / 2) * w + x0 + c;
                q[0] = uint8_t(std::lround(128 - 0.148f * R - 0.291f * G + 0.439f * B));
                q[1] = uint8_t(std::lround(128 + 0.439f * R - 0.368f * G - 0.071f * B));
            }
        }
    face_frame out;
    out.frame = std::make_shared<frame_data>();
    out.frame->add_new_data<full_image_t>(
        full_image_t(yuv_image_t(y, uv, image_format(w, h, camera_orientation::deg_0, false, 0, std::nullopt))));
    const transformation to_basis = out.frame->get_data<full_image_t>().basis_transform.inverse();
    for (std::size_t k = 0; k < 68; ++k) {
        const point2d b =
            to_basis * point2d{still->landmarks[2 * k] + float(x0), still->landmarks[2 * k + 1] + float(y0)};
        out.landmarks.push_back(b.x);
        out.landmarks.push_back(b.y);
    }
    return out;
}

// The tracked face's frame takes turns (which goes first alternates) with its four network runs:
// the runner cycles of the contour prior, the lips and the eyes network twice, so that both see the
// same load (measured seconds apart, their times drift by more than the goal's 30 % on a busy
// machine). The iteration time is the frame's; the counters "runs_ms" (the four cycles' mean time)
// and "ratio" (the frames' time over the cycles').
void process_face(benchmark::State& state) {
    features::options_storage options;
    std::unique_ptr<features::landmark_detector_nn<nn::tflite_runner>> detector;
    try {
        detector = std::make_unique<features::landmark_detector_nn<nn::tflite_runner>>(options);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const auto still = still_frame(state);
    if (!still) return;
    vnt::bench::runner_cycle prior, lips, eyes;
    for (const auto& [cycle, name] : {std::pair{&prior, "landmarks_contour_prior"},
                                      std::pair{&lips, "landmarks_lips_fast"}, std::pair{&eyes, "landmarks_eyes"}}) {
        const model_file& f = file_named(name);
        if (!cycle->open(state, path_of(f), f.inputs, f.outputs)) return;
    }
    const auto runs_once = [&] {
        const auto start = std::chrono::steady_clock::now();
        prior.once();
        lips.once();
        eyes.once();
        eyes.once();
        return std::chrono::steady_clock::now() - start;
    };
    features::face_state face;
    const auto frame_once = [&](std::chrono::steady_clock::duration& xnn) {
        face.landmarks = still->landmarks;
        vnt::bench::xnn_time = {};
        const auto start = std::chrono::steady_clock::now();
        const bool lost = detector->process_face(*still->frame, face);
        const auto took = std::chrono::steady_clock::now() - start;
        xnn += vnt::bench::xnn_time;
        return lost ? std::nullopt : std::optional(took);
    };
    std::chrono::steady_clock::duration warm{};
    for (int i = 0; i < 3; ++i) {
        frame_once(warm);
        runs_once();
    }
    std::chrono::steady_clock::duration whole{}, xnn{}, runs{};
    bool frame_first = true;
    for (auto _ : state) {
        if (!frame_first) runs += runs_once();
        const auto took = frame_once(xnn);
        if (!took) {
            state.SkipWithError("the face was lost: the figure would leave out the lips and eyes networks");
            return;
        }
        if (frame_first) runs += runs_once();
        whole += *took;
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
        frame_first = !frame_first;
    }
    outside_counter(state, whole, xnn);
    if (state.iterations() == 0 || runs.count() == 0) return;
    state.counters["runs_ms"] = std::chrono::duration<double, std::milli>(runs).count() / double(state.iterations());
    state.counters["ratio"] = double(whole.count()) / double(runs.count());
}

// A mask feature (the eye segmentation, the face, face-skin and lips segmentations) on the tracked
// face of `still_frame` (its landmarks as the face result); `Event` is one of the masks it publishes.
// A feature with a tracker is cleaned after each frame, which would otherwise skip its network on the
// unchanged picture. The feature's network file `network` takes turns with the frame (which goes
// first alternates), one runner cycle a turn, so that both see the same load: the iteration time is
// the frame's, the counters "network_ms" (the cycle's mean time) and "ratio" (the frames' time over
// the cycles').
template <typename Feature, typename Event, bool Tracked>
void mask_frame(benchmark::State& state, model_file network) {
    const auto still = still_frame(state);
    if (!still) return;
    vnt::bench::runner_cycle cycle;
    if (!cycle.open(state, path_of(network), network.inputs, network.outputs)) return;
    frx_recognition_result result;
    result.faces.front().landmarks = still->landmarks;
    result.faces.front().tracker_flag = true;
    result.basis_transform = still->frame->get_data<full_image_t>().basis_transform;
    Feature feature;
    const auto frame_once = [&] {
        frame_data copy;
        copy.add_new_data<full_image_t>(still->frame->get_data<full_image_t>());
        copy.add_new_data<frx_recognition_result>(frx_recognition_result(result));
        const auto start = std::chrono::steady_clock::now();
        feature.process_impl(copy);
        const auto took = std::chrono::steady_clock::now() - start;
        if constexpr (Tracked) feature.clean_impl();
        return copy.try_get_data<Event>() ? std::optional(took) : std::nullopt;
    };
    const auto cycle_once = [&] {
        const auto start = std::chrono::steady_clock::now();
        cycle.once();
        return std::chrono::steady_clock::now() - start;
    };
    for (int i = 0; i < 3; ++i) {
        frame_once();
        cycle_once();
    }
    std::chrono::steady_clock::duration frames{}, cycles{};
    bool frame_first = true;
    for (auto _ : state) {
        if (!frame_first) cycles += cycle_once();
        const auto took = frame_once();
        if (!took) {
            state.SkipWithError("no mask: the feature did not run");
            return;
        }
        if (frame_first) cycles += cycle_once();
        frames += *took;
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
        frame_first = !frame_first;
    }
    if (state.iterations() == 0 || cycles.count() == 0) return;
    state.counters["network_ms"] =
        std::chrono::duration<double, std::milli>(cycles).count() / double(state.iterations());
    state.counters["ratio"] = double(frames.count()) / double(cycles.count());
}

class report : public vnt::bench::ratio_reporter {
public:
    // Also keeps the detector's per-turn counters (the median run's with repetitions).
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration) continue;
            for (const auto& [name, counter] : run.counters)
                if (median || !m_counters.count({run.run_name.str(), name}))
                    m_counters[{run.run_name.str(), name}] = counter.value;
        }
        ratio_reporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (goal), on the %u cores this process may use:\n", async::usable_cores());
        // Each derived runner cycle over its time inside the kernels: from the same iterations where
        // they were summed (runner/ and runner_floor/ run seconds apart and drift with the load).
        const auto& same_run = vnt::bench::same_run_ratios();
        for (const auto& f : model_files) {
            if (!f.derived) continue;
            const std::string runner = std::string("runner/") + f.name;
            if (const auto r = same_run.find(f.name); r != same_run.end())
                line(runner + " / its time inside the kernels, same iterations", r->second, xnn_goal(f.name));
            else
                ratio(runner, std::string("runner_floor/") + f.name, xnn_goal(f.name));
        }
        // Each network against the one it is measured by, from their cycles in turns.
        for (const auto& p : network_pairs) {
            const std::string paired = std::string("paired/") + p.measured;
            const double r = counter_of(paired, "ratio");
            if (r <= 0) continue;
            if (p.drawing.empty()) {
                line(cycle_name(p.measured) + " / " + cycle_name(p.floor) + ", in turns", r, p.at_most);
                continue;
            }
            // The goal over the public network alone that the drawing's floor allows.
            const double over_floor = counter_of(paired, "over_floor");
            const double allowed = over_floor > 0 ? p.at_most * r / over_floor : 0;
            line(cycle_name(p.measured) + " / (" + cycle_name(p.floor) + " + its drawing), in turns", over_floor,
                 p.at_most);
            std::printf("  %-76s %6.2f  (the drawing's floor allows %.2f; its drawing %.2f ms)\n",
                        (cycle_name(p.measured) + " / " + cycle_name(p.floor) + ", in turns").c_str(), r, allowed,
                        counter_of(paired, "drawing_ms"));
        }
        // Each mask feature's frame over its network's runner cycle, in turns.
        for (const auto& [frame, network, at_most] :
             {std::tuple{"eyes_frame", "eyes_segmentation", 2.3}, std::tuple{"face_frame", "face_segm", 1.3},
              std::tuple{"face_skin_frame", "face_skin_segm", 1.3}, std::tuple{"lips_frame", "lips_segmentation", 1.3}})
            if (const double r = counter_of(frame, "ratio"); r > 0)
                line(std::string(frame) + " / runner/" + network + ", in turns", r, at_most);
        ratio("detector/online", "runner/face_detector_online", 1.5);
        ratio("detector/offline", "runner/face_detector_offline", 1.5);
        // The four runs as timed in turns with the frames.
        const double runs = counter_of("process_face", "runs_ms");
        if (const double r = counter_of("process_face", "ratio"); r > 0)
            line("process_face / its four runs, in turns", r, 1.3);
        std::printf("\nPer-frame cost, ms (goal):\n");
        cost("one tracked face", time_of("process_face"), std::max(4.0, 1.3 * runs));
        cost("four tracked faces", 4 * time_of("process_face"), std::max(12.0, 4 * 1.3 * runs));
        // A detector's network alone (its runner cycle in this run) may leave no 2.5 ms online or
        // 6 ms offline: the goal is then the frame's ratio goal over it, 1.5 times that cycle.
        const double online_network = time_of("runner/face_detector_online");
        network_bound_cost("detector frame, online", time_of("detector/online"), 2.5, 1.5, online_network,
                           "its network's runner cycle");
        network_bound_cost("detector frame, online near turn", counter_of("detector/online", "near_ms"), 2.5, 1.5,
                           online_network, "its network's runner cycle");
        network_bound_cost("detector frame, online far turn", counter_of("detector/online", "far_ms"), 2.5, 1.5,
                           online_network, "its network's runner cycle");
        network_bound_cost("detector frame, offline", time_of("detector/offline"), 6.0, 1.5,
                           time_of("runner/face_detector_offline"), "its network's runner cycle");
        // Both eyes run the network: where its two runs (at the frame's ratio goal, 2.3 times one
        // cycle in turns with the frames) leave no 3 ms, that is the goal.
        network_bound_cost("eye segmentation frame", time_of("eyes_frame"), 3.0, 2.3,
                           counter_of("eyes_frame", "network_ms"), "its network in turns");
        // A mask feature within a fifth of the 33 ms frame.
        cost("face segmentation frame", time_of("face_frame"), 6.6);
        cost("face skin segmentation frame", time_of("face_skin_frame"), 6.6);
        cost("lips segmentation frame", time_of("lips_frame"), 6.6);
        std::printf(
            "\nRunner cycle over its own time inside the kernels, same iterations (goal at most 1.10, 1.25 with\n"
            "a STRIDED_SLICE on the reference kernels):\n");
        for (const auto& [name, r] : vnt::bench::same_run_ratios())
            std::printf("  %-40s %6.2f  (%s)\n", name.c_str(), r, r <= xnn_goal(name) ? "met" : "missed");
    }

private:
    std::map<std::pair<std::string, std::string>, double> m_counters;

    double counter_of(const std::string& benchmark, const std::string& counter) const {
        for (const auto& [key, value] : m_counters)
            if (key.second == counter && (key.first == benchmark || key.first.rfind(benchmark + "/", 0) == 0))
                return value;
        return 0;
    }
    // The eyes and lips networks cut their window out of the trunk's features with a STRIDED_SLICE,
    // which runs on the reference kernels between two XNNPACK parts.
    static double xnn_goal(const std::string& name) {
        return name == "landmarks_eyes" || name == "landmarks_lips_fast" ? 1.25 : 1.10;
    }
    void ratio(const std::string& measured, const std::string& floor, double at_most) {
        const double m = time_of(measured), f = time_of(floor);
        if (m > 0 && f > 0) line(measured + " / " + floor, m / f, at_most);
    }
    static void line(const std::string& name, double r, double at_most) {
        std::printf("  %-76s %6.2f  (at most %.2f: %s)\n", name.c_str(), r, at_most, r <= at_most ? "met" : "missed");
    }
    // A network-bound cost: at most `at_most` ms, or `ratio` times its network's `network_ms`
    // (`what` says how it was timed) where that leaves less.
    static void network_bound_cost(const char* name, double ms, double at_most, double ratio, double network_ms,
                                   const char* what) {
        if (ms <= 0) return;
        if (ratio * network_ms <= at_most) return cost(name, ms, at_most);
        const double goal = ratio * network_ms;
        std::printf("  %-40s %7.2f  (at most %.2f, %.1f x %s (%.2f ms), which leaves no %.2f: %s)\n", name, ms, goal,
                    ratio, what, network_ms, at_most, ms <= goal ? "met" : "missed");
    }
    static void cost(const char* name, double ms, double at_most) {
        if (ms > 0)
            std::printf("  %-40s %7.2f  (at most %.2f: %s)\n", name, ms, at_most, ms <= at_most ? "met" : "missed");
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vnt::bench::use_source_dir();
    const std::string dir = vnt::bench::model_dir();
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url("file://" + dir + "/");
    const auto present = [](const model_file& f) {
        if (std::filesystem::exists(path_of(f))) return true;
        std::printf("%s: not found, skipped (run scripts/fetch-models or set VNT_MODEL_DIR)\n", path_of(f).c_str());
        return false;
    };
    std::map<std::string, bool> have;
    for (const auto& f : model_files) {
        have[f.name] = present(f);
        if (!have[f.name]) continue;
        const std::string name = f.name;
        if (f.derived) {
            benchmark::RegisterBenchmark(("runner/" + name).c_str(), runner_cycle, f, false)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("runner_floor/" + name).c_str(), runner_cycle, f, true)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        } else {
            benchmark::RegisterBenchmark(("public/" + name).c_str(), runner_cycle, f, false)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    std::vector<std::string> drawings; // removed at the end
    for (const auto& p : network_pairs) {
        if (!have[p.measured] || !have[p.floor]) continue;
        std::string drawing;
        if (!p.drawing.empty()) {
            drawing = drawing_file(p.measured, p.drawing, p.colour_step);
            if (drawing.empty()) {
                std::printf("paired/%s: cannot write its drawing's network, skipped\n", p.measured);
                continue;
            }
            drawings.push_back(drawing);
        }
        benchmark::RegisterBenchmark((std::string("paired/") + p.measured).c_str(), paired_cycle,
                                     file_named(p.measured), file_named(p.floor), 5, drawing,
                                     int(3 * p.drawing.size()) + (p.colour_step ? 1 : 0))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    if (have["face_detector_online"])
        benchmark::RegisterBenchmark("detector/online", detector_frame, false)->Unit(benchmark::kMillisecond);
    if (have["face_detector_offline"])
        benchmark::RegisterBenchmark("detector/offline", detector_frame, true)->Unit(benchmark::kMillisecond);
    if (have["landmarks_contour_prior"] && have["landmarks_eyes"] && have["landmarks_lips_fast"])
        benchmark::RegisterBenchmark("process_face", process_face)->UseManualTime()->Unit(benchmark::kMillisecond);
    else
        std::printf("process_face: needs the main, eyes and lips flow files, skipped\n");
    if (have["eyes_segmentation"])
        benchmark::RegisterBenchmark("eyes_frame",
                                     mask_frame<features::eye_segmentation<nn::tflite_runner>, eyes_iris_mask, false>,
                                     file_named("eyes_segmentation"))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    if (have["face_segm"])
        benchmark::RegisterBenchmark("face_frame",
                                     mask_frame<features::face_segm<nn::tflite_runner>, face_mask_event, true>,
                                     file_named("face_segm"))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    if (have["face_skin_segm"])
        benchmark::RegisterBenchmark(
            "face_skin_frame", mask_frame<features::face_skin_segm<nn::tflite_runner>, face_skin_mask_event, true>,
            file_named("face_skin_segm"))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    if (have["lips_segmentation"])
        benchmark::RegisterBenchmark("lips_frame",
                                     mask_frame<features::lips_segm<nn::tflite_runner>, lips_mask_event, true>,
                                     file_named("lips_segmentation"))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    report reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string& path : drawings) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return 0;
}
