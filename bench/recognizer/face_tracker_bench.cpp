// The face tracker (frx_meta with the eyes, lips and face mesh corrections) against floors measured
// in the same run:
//   face_tracker/tracked/<frame>   one frame of a tracked face, both phases, against the time the
//                                  networks spent inside xnn_invoke_runtime in the same frames
//   face_tracker/watching/1280x720 a tracked face with a second slot free (NV12): the detector
//                                  looks for new faces every 100 ms of the recognizer's clock (33 ms
//                                  a frame), near and far by turns; the frames' mean against their
//                                  networks' kernel time
//   face_tracker/new_face/<frame>  a frame that starts the face (after clean): detector, prior,
//                                  landmarks, full fit, corrections
//   face_tracker/corrections       the eye, lip and face mesh corrections of one fitted face
//   face_tracker/face_check        the per-frame check of one tracked face: its geometry, the
//                                  score and motion against the last good frame, the detector's
//                                  boxes (two), the duplicate test against a second face and its
//                                  appearance against the last good frame's (an RGB frame; _nv12:
//                                  the same frame as a camera's NV12)
//   face_tracker/refound/<frame>   a frame whose tracked face jumped across the frame: it fails
//                                  its check and is found again from the detector in that frame
//   face_tracker/pixels_motion     what a moving face whose answers lean on their crop (a blurred
//                                  one) adds to its frame: how its pixels moved from the frame its
//                                  crop was cut on (here grace_hopper a pixel further right), and
//                                  its pixels on the new crop kept for the next frame
//   face_tracker/landmark_filters  the contour and lips filter networks (resources/flow/) on one
//                                  face with a full history: both filters' normalisation, runs and
//                                  write-back
// Frames: grace_hopper.jpg on a square black canvas (the still) and the same face in the middle of
// a synthetic 1280x720 frame. The tracked case also counts the allocations of one frame. Models
// come from $VNT_MODEL_DIR (else ~/.cache/glimmerly/models), the still from $VNT_TEST_DATA_DIR (else
// ~/.cache/glimmerly/test-data), the head model from the source tree's resources; what is missing is
// skipped with a message.
//
//   taskset -c 0,1 build/<dir>/bench/recognizer/face_tracker_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/async/scheduler.hpp"
#include "vnt/bench/allocation_count.hpp"
#include "vnt/bench/model_dir.hpp"
#include "vnt/bench/kernel_clock.hpp"
#include "vnt/bench/xnn_time.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/neurofrx/face_regions.hpp"
#include "vnt/recognizer/internal/algorithms/face/face_mesh_correction.hpp"
#include "vnt/recognizer/internal/features/face/landmarks_filter_nn.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/testing/camera_frame.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;

// Takes the first variable that is set and not empty. The named variable gives the folder itself,
// while the two cache variables give a root to which glimmerly and the folder name are added:
// XDG_CACHE_HOME=/c with test-data gives /c/glimmerly/test-data. The result is empty when none of
// them is set, and has no slash added at its end, so the caller puts one before a file name.
std::string env_or_cache(const char* variable, const char* folder) {
    if (const char* dir = std::getenv(variable); dir && *dir) return dir;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::string(cache) + "/glimmerly/" + folder;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/glimmerly/" + folder;
    return {};
}

// The pictures shared by the benchmarks. Every pointer is null until main fills it, and the
// benchmarks dereference them unchecked, so main has to build all six before it runs any case.
struct frames {
    std::unique_ptr<full_image_t> still;
    std::unique_ptr<full_image_t> wide, wide_nv12;
    std::unique_ptr<full_image_t> wide_left, wide_right; // the face at either side of the frame
    std::unique_ptr<full_image_t> wide_moved;            // the face of `wide` a pixel further right
};

// Built on the first call and kept until the process ends, so references to the pictures stay good
// through all the runs.
frames& pictures() {
    static frames f;
    return f;
}

// Copies the picture's pixels onto a black RGB canvas with its top left corner at (left, top).
// Nothing is clipped: the picture has to lie wholly inside the canvas. The canvas owns its pixels,
// so the source may go afterwards.
std::unique_ptr<full_image_t> canvas_of(const bpc8_image_t& picture, int width, int height, int left, int top) {
    const image_format& format = picture.get_format();
    const int pw = int(format.width), ph = int(format.height);
    // The empty parentheses zero the buffer, which is what makes the canvas black. The array
    // deleter is needed because the pointer's type names a single unsigned char, for which the
    // default would be a plain delete.
    std::shared_ptr<unsigned char> pixels(new unsigned char[std::size_t(width) * std::size_t(height) * 3](),
                                          std::default_delete<unsigned char[]>());
    const unsigned char* source = picture.get_data();
    // Any format but rgb is read as four bytes a pixel, of which the first three are kept in their
    // order. Source rows are taken to follow each other without padding.
    const int channels = picture.get_pixel_format() == interfaces::pixel_format::rgb ? 3 : 4;
    // With a canvas 1280 wide, left 100 and top 10, source pixel (2, 1) goes to pixel (102, 11),
    // which is byte (11 * 1280 + 102) * 3 = 42546.
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            std::memcpy(pixels.get() + (std::size_t(y + top) * std::size_t(width) + std::size_t(x + left)) * 3,
                        source + (std::size_t(y) * std::size_t(pw) + std::size_t(x)) * std::size_t(channels), 3);
    return std::make_unique<full_image_t>(bpc8_image_t(
        pixels, interfaces::pixel_format::rgb,
        image_format(uint32_t(width), uint32_t(height), camera_orientation::deg_0, false, 0, std::nullopt)));
}

const full_image_t& picture_of(bool wide) { return wide ? *pictures().wide : *pictures().still; }

// The events have to be in the frame before process_impl sees it. The cases that call the
// correction or check functions themselves (corrections, face_check, pixels_motion) run their
// set-up frame without them.
void add_markers(frame_data& frame) {
    frame.add_new_data<eyes_correction_event>();
    frame.add_new_data<lips_correction_event>();
    frame.add_new_data<face_mesh_correction_event>();
}

// One frame through both phases of the feature; true when a face came out.
bool run_frame(features::frx_meta& meta, const full_image_t& image) {
    // The frame owns the result looked at below, so only the yes or no leaves this function. A
    // face counts only if it has vertices after the second phase; landmarks alone are not enough.
    frame_data frame;
    frame.add_new_data<full_image_t>(image);
    add_markers(frame);
    meta.process_impl(frame);
    frame_data newer;
    meta.postprocess_impl(frame, newer);
    const auto* result = frame.try_get_data<frx_recognition_result>();
    return result && !result->faces.empty() && !result->faces[0].vertices.empty();
}

// Whole time divided by network time, by the name printed in the goals. The tracked and watching
// cases write it and the reporter reads it at the end; a repeated run of a case overwrites its
// earlier value.
std::map<std::string, double>& floor_ratios() {
    static std::map<std::string, double> ratios;
    return ratios;
}
// Per tracked frame: C++ allocations and heap blocks from every library.
std::map<std::string, std::pair<long, long>>& allocations() {
    static std::map<std::string, std::pair<long, long>> counts;
    return counts;
}

// Spells out the steps of run_frame instead of calling it, so that building the frame and adding
// the events stay outside both the timer and the allocation counts.
void tracked(benchmark::State& state, bool wide) {
    features::options_storage options;
    options.use_future_filter = false;
    std::unique_ptr<features::frx_meta> meta = std::make_unique<features::frx_meta>(options);
    const full_image_t& image = picture_of(wide);
    // The first of these frames has to start the face; the rest let the tracker settle, so that
    // the loop below sees a face already tracked. One frame without a face ends the case.
    for (int i = 0; i < 10; ++i)
        if (!run_frame(*meta, image)) {
            state.SkipWithError("no face tracked (networks or head model missing?)");
            return;
        }
    std::chrono::steady_clock::duration whole_sum{}, xnn_sum{};
    long allocated = 0, blocks = 0, frames = 0;
    for (auto _ : state) {
        // The kernel time adds up in a global, so it is zeroed for every frame; otherwise the
        // warm-up and earlier frames would be counted again in xnn_sum.
        vnt::bench::xnn_time = {};
        frame_data frame;
        frame.add_new_data<full_image_t>(image);
        add_markers(frame);
        // Both counters only grow in use here, so a frame's share is the difference of two
        // readings. They are first read after the frame is filled, which keeps the set-up out of
        // the count.
        const long before = vnt::test::allocations.load();
        const long blocks_before = vnt::bench::heap_blocks.load();
        const auto start = std::chrono::steady_clock::now();
        meta->process_impl(frame);
        frame_data newer;
        meta->postprocess_impl(frame, newer);
        // The clock stops before the counters are read and before the two frame_data objects are
        // destroyed, so neither is part of the frame's time.
        const auto whole = std::chrono::steady_clock::now() - start;
        allocated += vnt::test::allocations.load() - before;
        blocks += vnt::bench::heap_blocks.load() - blocks_before;
        ++frames;
        whole_sum += whole;
        xnn_sum += vnt::bench::xnn_time;
        state.SetIterationTime(std::chrono::duration<double>(whole).count());
    }
    const std::string name = wide ? "1280x720" : "still";
    // A ratio of sums, not a mean of ratios, so long frames weigh more: 300 ms in all with 200 ms
    // in the networks gives 1.50. Without any kernel time there is no ratio to report.
    if (xnn_sum.count() > 0) floor_ratios()[name] = double(whole_sum.count()) / double(xnn_sum.count());
    // Integer division drops the fraction: 1049 allocations in 100 frames are shown as 10.
    if (frames > 0) allocations()[name] = {allocated / frames, blocks / frames};
    state.counters["xnn_ms"] = std::chrono::duration<double, std::milli>(xnn_sum).count() / double(frames);
}

// A tracked face with a second slot free, so that the detector looks for new faces while it is
// tracked (every 100 ms: the recognizer's clock advances by 33 ms a frame, so every 4th frame, near
// and far by turns): the frames' mean against the time their networks spent in xnn_invoke_runtime.
std::atomic<int64_t> watching_clock_ms{0};
// The clock is installed as a plain function pointer, which can carry no state, so the time it
// tells lives in the global above.
utils::steady_time watching_clock() { return utils::steady_time(std::chrono::milliseconds(watching_clock_ms.load())); }

void watching(benchmark::State& state) {
    features::options_storage options;
    options.use_future_filter = false;
    options.max_faces = 2;
    // Every run starts from the same clock value, so the detector's turns fall on the same frames
    // each time. After the ten warm-up frames the clock stands at 1330.
    watching_clock_ms = 1000;
    // Installed before the tracker is built, so that the tracker never mixes times from the real
    // clock with times from this one.
    utils::set_clock_source(&watching_clock);
    std::unique_ptr<features::frx_meta> meta = std::make_unique<features::frx_meta>(options);
    const full_image_t& image = *pictures().wide_nv12;
    for (int i = 0; i < 10; ++i) {
        watching_clock_ms += 33;
        if (!run_frame(*meta, image)) {
            // The clock source is global, so it is put back on each way out of this function. Left
            // in place, it would stand still for the cases that run later, since only this one
            // advances it.
            utils::set_clock_source(nullptr);
            state.SkipWithError("no face tracked (networks or head model missing?)");
            return;
        }
    }
    std::chrono::steady_clock::duration whole_sum{}, xnn_sum{};
    for (auto _ : state) {
        vnt::bench::xnn_time = {};
        // Three steps make 99 ms, just short of the detector's 100 ms, so it is the fourth, at 132
        // ms, that lets it look again. The frame's own duration is still measured on the real
        // steady clock.
        watching_clock_ms += 33;
        // Unlike in the tracked case, the time here includes building the frame, since run_frame
        // does that inside the timed part.
        const auto start = std::chrono::steady_clock::now();
        run_frame(*meta, image);
        const auto whole = std::chrono::steady_clock::now() - start;
        whole_sum += whole;
        xnn_sum += vnt::bench::xnn_time;
        state.SetIterationTime(std::chrono::duration<double>(whole).count());
    }
    utils::set_clock_source(nullptr);
    state.counters["xnn_ms"] = std::chrono::duration<double, std::milli>(xnn_sum).count() / double(state.iterations());
    if (xnn_sum.count() > 0)
        floor_ratios()["watching, NV12 1280x720"] = double(whole_sum.count()) / double(xnn_sum.count());
}

// The frame before the loop shows that the face can be found at all and takes the costs of a first
// run, so the loop times only the start of a face on a tracker that has already worked.
void new_face(benchmark::State& state, bool wide) {
    features::options_storage options;
    options.use_future_filter = false;
    auto meta = std::make_unique<features::frx_meta>(options);
    const full_image_t& image = picture_of(wide);
    if (!run_frame(*meta, image)) {
        state.SkipWithError("no face found (networks or head model missing?)");
        return;
    }
    for (auto _ : state) {
        // Drops the face of the frame before, without which the next frame would be a tracked one.
        // It runs before the timer starts.
        meta->clean();
        const auto start = std::chrono::steady_clock::now();
        const bool found = run_frame(*meta, image);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!found) state.SkipWithError("the face was not found again");
    }
}

// Fits one face with the tracker, then calls the correction functions directly on a copy of it, so
// neither the networks nor the fit are in the measured time.
void corrections(benchmark::State& state) {
    features::options_storage options;
    options.use_future_filter = false;
    features::frx_meta meta(options);
    frame_data frame;
    frame.add_new_data<full_image_t>(picture_of(true));
    meta.process_impl(frame);
    frame_data newer;
    meta.postprocess_impl(frame, newer);
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces[0].vertices.empty()) {
        state.SkipWithError("no face fitted");
        return;
    }
    frx::Reproject model = features::load_head_model("MoMoFRX");
    // The size has to be that of the wide picture the face was fitted on; the same 1280 by 720
    // goes to the three calls in the loop.
    model.set_camera(1280, 720, 55.f);
    // Kept untouched as the starting point, while the second copy is the one the corrections work
    // on.
    const face_data fitted = result->faces[0];
    face_data face = fitted;
    for (auto _ : state) {
        // Puts the fitted vertices back before the timer starts, so that each round begins from
        // the same face and no change can pile up from round to round.
        face.vertices = fitted.vertices;
        const auto start = std::chrono::steady_clock::now();
        features::project_face_regions(face, 1280, 720);
        features::project_face_regions_alt(face, 1280, 720);
        correct_face_mesh(model, face, 1280, 720);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(face.corrected_vertices.data());
    }
}

// Runs only the first phase, which is enough for the landmarks, then calls the check functions on
// them directly. The landmarks are the same in every round, so this times a face that passes
// through unmoved.
void face_check(benchmark::State& state, bool nv12) {
    features::options_storage options;
    options.use_future_filter = false;
    features::frx_meta meta(options);
    const full_image_t& image = nv12 ? *pictures().wide_nv12 : picture_of(true);
    frame_data frame;
    frame.add_new_data<full_image_t>(image);
    meta.process_impl(frame);
    const auto* result = frame.try_get_data<frx_recognition_result>();
    // 136 values are 68 points, stored as x and y by turns.
    if (!result || result->faces.empty() || result->faces[0].landmarks.size() != 136) {
        state.SkipWithError("no face tracked");
        return;
    }
    const std::vector<float> landmarks = result->faces[0].landmarks;
    std::vector<float> other = landmarks;
    // Steps over the x values only, which makes the second face a copy of the first, 400 pixels
    // further right.
    for (std::size_t i = 0; i < other.size(); i += 2) other[i] += 400.f;
    const features::face_geometry last = features::face_geometry_of(landmarks);
    // The side of a square box around the face. With an eye distance of 50 it is 115; for a face
    // at (640, 300) the corner is at 582.5 and 267.8, cut to (582, 267), so about 28 % of the box
    // lies above the point and the rest below.
    const float w = 2.3f * last.eye_distance;
    const std::vector<pixel_rect> boxes{
        pixel_rect(int32_t(last.x - w / 2.f), int32_t(last.y - 0.28f * w), int32_t(w), int32_t(w)),
        pixel_rect(int32_t(last.x + 400.f - w / 2.f), int32_t(last.y - 0.28f * w), int32_t(w), int32_t(w))};
    features::appearance_scratch scratch;
    // The reference comes from the same image and landmarks as the appearance computed in the
    // loop. The scratch is shared with the loop, so its first use falls outside the timed part.
    const features::face_appearance last_appearance = features::face_appearance_of(image, landmarks, scratch);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const features::face_geometry now = features::face_geometry_of(landmarks);
        const features::face_verdict by_motion = features::check_face(now, -25.f, last, 0.033f);
        const features::face_verdict by_boxes = features::check_against_boxes(now, boxes);
        const features::face_geometry second = features::face_geometry_of(other);
        // Two faces are one when their points lie closer than half the eye distance: with 50
        // pixels between the eyes, closer than 25.
        const bool duplicate = std::hypot(now.x - second.x, now.y - second.y) < 0.5f * now.eye_distance;
        const features::face_verdict by_appearance =
            features::check_appearance(last_appearance, features::face_appearance_of(image, landmarks, scratch));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The verdicts are used nowhere else, so without these calls the optimizer could drop the
        // work being timed.
        benchmark::DoNotOptimize(by_motion);
        benchmark::DoNotOptimize(by_boxes);
        benchmark::DoNotOptimize(duplicate);
        benchmark::DoNotOptimize(by_appearance);
    }
}

void refound(benchmark::State& state) {
    features::options_storage options;
    options.use_future_filter = false;
    features::frx_meta meta(options);
    if (!run_frame(meta, *pictures().wide_left)) {
        state.SkipWithError("no face found");
        return;
    }
    // The face was started on the left picture, so the first timed frame has to be the right one.
    // Changing sides every round makes each frame a jump: a picture 500 pixels wide moves by 780.
    bool right = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool found = run_frame(meta, right ? *pictures().wide_right : *pictures().wide_left);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!found) state.SkipWithError("the face that jumped was not found again in its frame");
        right = !right;
    }
}

// One frame through the first phase gives the landmarks; the rest works on the face's pixels
// directly. The reference is cut from the unmoved picture and stays the same for every round.
void pixels_motion(benchmark::State& state) {
    features::options_storage options;
    options.use_future_filter = false;
    features::frx_meta meta(options);
    frame_data frame;
    frame.add_new_data<full_image_t>(*pictures().wide);
    meta.process_impl(frame);
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces[0].landmarks.size() != 136) {
        state.SkipWithError("no face tracked");
        return;
    }
    std::vector<float> landmarks = result->faces[0].landmarks;
    features::appearance_scratch scratch;
    const features::face_pixels reference = features::face_pixels_of(*pictures().wide, landmarks, scratch);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto motion = features::face_pixels_motion(*pictures().wide_moved, reference, scratch);
        // The motion is dereferenced just below, so an empty one has to end the case here.
        if (!motion) {
            state.SkipWithError("the face's motion was not found");
            return;
        }
        // Starts again from the original landmarks every round. The reference is never replaced,
        // so carrying the moved ones over would add the same shift again and again.
        std::vector<float> moved = landmarks;
        utils::transform_landmarks(moved, *motion, 1.f);
        const features::face_pixels next = features::face_pixels_of(*pictures().wide_moved, moved, scratch);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(next.samples.data());
    }
}

// Needs no picture and no frx_meta: the landmarks are made up, and each filter keeps a history of
// its own.
void landmark_filters(benchmark::State& state) {
    features::landmarks_filter_nn<nn::tflite_runner> contour(0), lips(1);
    features::landmarks_filter_nn_state contour_history, lips_history;
    std::vector<float> face(136);
    // Lays the 68 points out in four rows of 17, slightly skewed. Point 20 is column 3 of row 1,
    // so it lies at x = 560 + 30 + 1 = 591 and y = 300 + 8 + 0 = 308.
    for (int k = 0; k < 68; ++k) {
        face[std::size_t(2 * k)] = 560.f + 10.f * float(k % 17) + float(k / 17);
        face[std::size_t(2 * k + 1)] = 300.f + 8.f * float(k / 17) + 0.3f * float(k % 5);
    }
    std::vector<float> v = face;
    // Fills both histories before anything is timed. The filters write into v, so each call gets
    // what the one before it left.
    for (int call = 0; call < 5; ++call) contour.filter(v, contour_history), lips.filter(v, lips_history);
    if (!resource_manager::instance().exists("flow/landmarks_contour_filter.tflite") ||
        !resource_manager::instance().exists("flow/landmarks_lips_filter.tflite")) {
        state.SkipWithError("the filter networks are missing (resources/flow/)");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        // Starts from the unfiltered face, so the filters' own output is not fed back to them
        // through v; only the histories carry over.
        v = face;
        // One coordinate at a time is moved by half a pixel: x of point 0, then its y, then x of
        // point 1, starting over after 136 frames.
        v[std::size_t(n % 136)] += 0.5f; // a new landmark vector every frame
        ++n;
        const auto start = std::chrono::steady_clock::now();
        contour.filter(v, contour_history);
        lips.filter(v, lips_history);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(v.data());
    }
}

// Prints the goals below the usual table once all the cases have run. The goals are only reported:
// a missed one does not change the exit code. The case names looked up here have to be spelled as
// they are registered in main.
class report : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nGoals, on the %u cores this process may use:\n", async::usable_cores());
        for (const auto& [name, r] : floor_ratios())
            std::printf("  tracked face, %-23s frame / its networks' kernel time %6.2f  (at most 2.00: %s)\n",
                        name.c_str(), r, r <= 2.0 ? "met" : "missed");
        cost("corrections (eyes, lips, face mesh)", time_of("face_tracker/corrections"), 0.5);
        cost("new face, still", time_of("face_tracker/new_face/still"), 25.0);
        cost("new face, 1280x720", time_of("face_tracker/new_face/1280x720"), 25.0);
        cost("tracked face, still", time_of("face_tracker/tracked/still"), 5.0);
        cost("tracked face, 1280x720", time_of("face_tracker/tracked/1280x720"), 5.0);
        // This case is registered in microseconds while cost expects milliseconds: 150 becomes
        // 0.150. The same holds for the three lines after it, so a change of unit in main has to
        // be followed here.
        cost("face check of one face", time_of("face_tracker/face_check") / 1000.0, 0.2);
        cost("face check of one face, NV12", time_of("face_tracker/face_check_nv12") / 1000.0, 0.2);
        cost("landmark filter networks of one face", time_of("face_tracker/landmark_filters") / 1000.0, 0.1);
        cost("pixels' motion of a moving face", time_of("face_tracker/pixels_motion") / 1000.0, 1.0);
        const double tracked = time_of("face_tracker/tracked/1280x720"),
                     again = time_of("face_tracker/refound/1280x720");
        const double fresh = time_of("face_tracker/new_face/1280x720");
        // Each ratio only when its case ran (a --benchmark_filter may leave either out).
        if (again > 0) {
            std::printf("  %-40s %7.2f ms", "face found again in its frame, 1280x720", again);
            if (tracked > 0) std::printf("  (%.2f x the tracked frame", again / tracked);
            // Opens the bracket itself when the tracked case did not run, else goes on after a
            // comma. With 12 ms against 4 ms tracked and 20 ms for a new face, the line ends in
            // (3.00 x the tracked frame, 0.60 x a new face).
            if (fresh > 0) std::printf("%s%.2f x a new face", tracked > 0 ? ", " : "  (", again / fresh);
            std::printf("%s\n", tracked > 0 || fresh > 0 ? ")" : "");
        }
        std::printf("\nAllocations per tracked frame (the result's vectors are about 10), C++ and heap blocks of\n"
                    "every library (Eigen, OpenCV, XNNPACK):\n");
        for (const auto& [name, n] : allocations())
            std::printf("  %-10s %ld C++, %ld heap blocks\n", name.c_str(), n.first, n.second);
    }

private:
    // Prints nothing for a time of zero or less, which is how cases left out by a filter stay off
    // the list. A time equal to the limit counts as met.
    static void cost(const char* name, double ms, double at_most) {
        if (ms > 0)
            std::printf("  %-40s %7.3f ms  (at most %.1f: %s)\n", name, ms, at_most, ms <= at_most ? "met" : "missed");
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize takes the library's own flags out of argv; whatever is left is unknown here and
    // ends the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string models = vnt::bench::model_dir();
    const std::string stills = env_or_cache("VNT_TEST_DATA_DIR", "test-data");
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url("file://" + models + "/");
    // Where the source tree lies comes from the build, through a macro. Its resources folder holds
    // the flow/ networks that landmark_filters looks for.
    resources.add_base_url("file://" + std::string(VNT_BENCH_SOURCE_DIR) + "/resources/");
    const std::string still = stills + "/grace_hopper.jpg";
    // Without the still there is no picture to build, so no case is registered. The exit code is
    // 0, so a machine without the test data does not count as a failure.
    if (!std::filesystem::exists(still)) {
        std::printf("%s: not found (scripts/fetch-test-data); nothing to measure\n", still.c_str());
        return 0;
    }
    const full_image_t loaded = full_image_t::load(still, false);
    const bpc8_image_t& picture = loaded.get_data<bpc8_image_t>();
    const int pw = int(picture.get_format().width), ph = int(picture.get_format().height);
    // The longer side makes the square, with the picture in its top left corner: a still of 500 by
    // 600 gets 100 black columns on its right.
    const int side = std::max(pw, ph);
    pictures().still = canvas_of(picture, side, side, 0, 0);
    // Centred: a still of 500 by 600 starts at (390, 60).
    pictures().wide = canvas_of(picture, 1280, 720, (1280 - pw) / 2, (720 - ph) / 2);
    // A view of the wide picture's own pixels, not a copy, so that picture has to exist first and
    // stay alive until the NV12 frame is made. The cast is there because the constructor takes a
    // non-const pointer, even for a const Mat.
    const cv::Mat wide_rgb(720, 1280, CV_8UC3,
                           const_cast<unsigned char*>(pictures().wide->get_data<bpc8_image_t>().get_data()));
    pictures().wide_nv12 = std::make_unique<full_image_t>(vnt::test::camera_image(wide_rgb, vnt::test::layout::nv12));
    pictures().wide_left = canvas_of(picture, 1280, 720, 0, (720 - ph) / 2);
    pictures().wide_right = canvas_of(picture, 1280, 720, 1280 - pw, (720 - ph) / 2);
    pictures().wide_moved = canvas_of(picture, 1280, 720, (1280 - pw) / 2 + 1, (720 - ph) / 2);

    // Manual time makes the library report what each case hands to SetIterationTime, so work done
    // between rounds, such as clean, is left out of the result.
    for (const bool wide : {false, true}) {
        const std::string name = wide ? "1280x720" : "still";
        benchmark::RegisterBenchmark(("face_tracker/tracked/" + name).c_str(), tracked, wide)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("face_tracker/new_face/" + name).c_str(), new_face, wide)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The count is fixed so that the mean covers whole turns of the detector: at one look every
    // fourth frame, 400 frames hold 100 looks, half of them near and half far.
    benchmark::RegisterBenchmark("face_tracker/watching/1280x720", watching)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(400);
    benchmark::RegisterBenchmark("face_tracker/corrections", corrections)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("face_tracker/face_check", face_check, false)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("face_tracker/face_check_nv12", face_check, true)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("face_tracker/pixels_motion", pixels_motion)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("face_tracker/landmark_filters", landmark_filters)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("face_tracker/refound/1280x720", refound)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // Passed in place of the default reporter, so the goals are printed at the end of the same
    // run.
    report reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
