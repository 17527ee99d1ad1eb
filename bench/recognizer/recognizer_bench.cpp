// Recognizer cycles in mode 1 with one pushing thread (the benchmark's) and one popping thread, from
// push to the processed-frame callback, on a 1920x1080 frame:
//   pass_through_cycle   no active feature
//   builtin_cycle        the five activators and five triggers, on a frame with a face result and
//                        action units
// next to the floor of an empty task spawned on a one-thread pool and waited for (spawn to the end of
// the task, as the cycles are timed from push to callback); and a performance
// meter's start/stop pair (meters on, no output folder) next to two steady-clock reads. The ratios
// close the report; goals: pass-through at most 6 floors, built-ins at most 40 floors, the meter pair
// at most 3 clock pairs.
//
//   build/<dir>/bench/recognizer/recognizer_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include "vnt/bench/ratio_reporter.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "vnt/async/async.hpp"
#include "vnt/recognizer/internal/features/feature_classes.hpp"
#include "vnt/recognizer/internal/recognizer_impl.hpp"
#include "vnt/recognizer/internal/utils/perf_meter.hpp"
#include "vnt/recognizer/recognizer.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using namespace vnt;

// Spawn to the end of the task on the worker, measured like the cycles (waking the waiting thread does
// not count).
void empty_task_floor(benchmark::State& state) {
    async::threadpool_scheduler pool(1);
    for (auto _ : state) {
        const auto spawned = std::chrono::steady_clock::now();
        const auto ran = async::spawn(pool, [] { return std::chrono::steady_clock::now(); }).get();
        state.SetIterationTime(std::chrono::duration<double>(ran - spawned).count());
    }
}

full_image_t camera_image() {
    static std::shared_ptr<unsigned char> pixels(new unsigned char[1920 * 1080 * 3](),
                                                 std::default_delete<unsigned char[]>());
    return full_image_t(bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                                     image_format(1920, 1080, camera_orientation::deg_0, false, 0, std::nullopt)));
}

template <typename T>
unsigned int id_of() {
    return identified_class<unsigned int, T>::get_id();
}

// Cycles of a recognizer with the given active features; `with_face` adds a face result and action
// units to every frame.
void run_cycles(benchmark::State& state, const std::set<unsigned int>& active, bool with_face) {
    vnt::recognizer r(interfaces::recognizer_mode::ASYNCHRONOUS);
    r.set_use_future_filter(false);
    r.set_features(active);
    auto& impl = r.get_impl();
    std::mutex mutex;
    std::condition_variable cycle_ended;
    long processed = 0;
    std::chrono::steady_clock::time_point ended;
    auto callback = std::make_shared<std::function<void(frame_data&)>>([&](frame_data&) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        ended = now;
        ++processed;
        cycle_ended.notify_all();
    });
    r.set_on_data_processed_callback(callback);

    // The popping thread sleeps until a cycle ends (or the pushing thread waits for room), then pops
    // once: it takes the results as they come without spinning against the recognizer's threads.
    bool popping = true;
    bool poke = false;
    std::thread popper([&] {
        frame_data out;
        long seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                cycle_ended.wait(lock, [&] { return processed != seen || poke || !popping; });
                if (!popping) return;
                seen = processed;
                poke = false;
            }
            r.pop(out);
        }
    });

    const auto image = camera_image();
    const frx_recognition_result face;
    std::vector<interfaces::action_units> units{interfaces::action_units(0, 0, 0, std::vector<float>(51, 0.3f))};
    frame_data frame;
    long repushed = 0;
    // A push hands back what the input buffer held (here nothing), so every push gets a frame of its
    // own: a frame pushed again after an empty hand-back would start a cycle without an image.
    const auto fill = [&] {
        frame = frame_data();
        frame.add_new_data<full_image_t>(image);
        if (with_face) {
            frame.add_new_data<frx_recognition_result>(face);
            action_units_data data;
            data.units = units;
            frame.add_new_data<action_units_data>(std::move(data));
        }
    };
    for (auto _ : state) {
        // The previous cycle delivered and room for the result (the popping thread makes it), so that
        // this push surely starts a cycle. Now and then a push starts none: after a second it is
        // pushed again and counted, not timed; when five pushes in a row start nothing the
        // recognizer has stalled, and the benchmark ends with that error instead of waiting forever.
        int in_a_row = 0;
        for (;;) {
            while (impl.m_free_slots.load() < 2 || impl.m_undelivered.load() >= 2) {
                {
                    std::lock_guard lock(mutex);
                    poke = true;
                    cycle_ended.notify_all();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(5));
            }
            long before = 0;
            {
                std::lock_guard lock(mutex);
                before = processed;
            }
            fill();
            const auto pushed = std::chrono::steady_clock::now();
            r.push(frame);
            std::unique_lock lock(mutex);
            if (cycle_ended.wait_for(lock, std::chrono::seconds(1), [&] { return processed > before; })) {
                // Push to callback only: waiting for a slot and for the wake-up of this thread do not count.
                state.SetIterationTime(std::chrono::duration<double>(ended - pushed).count());
                break;
            }
            ++repushed;
            if (++in_a_row == 5) break;
        }
        if (in_a_row == 5) {
            state.SkipWithError("the recognizer started no cycle for five pushes in a row");
            break;
        }
    }
    {
        std::lock_guard lock(mutex);
        popping = false;
        cycle_ended.notify_all();
    }
    popper.join();
    r.stop();
    state.counters["pushed_again"] = static_cast<double>(repushed);
}

void pass_through_cycle(benchmark::State& state) { run_cycles(state, {}, false); }

void builtin_cycle(benchmark::State& state) {
    using namespace vnt::features;
    run_cycles(state,
               {id_of<eyes_correction_activator>(), id_of<lips_correction_activator>(),
                id_of<face_mesh_correction_activator>(), id_of<ears_correction_activator>(),
                id_of<actionunits_antijitter_activator>(), id_of<open_mouth>(), id_of<smile>(), id_of<raised_brows>(),
                id_of<shifted_brows>(), id_of<eyes_closed>()},
               true);
}

void two_clock_reads(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
}

void meter_start_stop(benchmark::State& state) {
    utils::perf_meter::enable();
    utils::perf_meter meter("bench");
    for (auto _ : state) {
        meter.start();
        meter.stop();
    }
}

BENCHMARK(empty_task_floor)->UseManualTime();
BENCHMARK(pass_through_cycle)->UseManualTime();
BENCHMARK(builtin_cycle)->UseManualTime();
BENCHMARK(two_clock_reads);
BENCHMARK(meter_start_stop);

// After the usual report, each measurement over its floor (medians when repetitions are asked for).
class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        struct goal {
            const char* measured;
            const char* floor;
            double at_most;
        };
        const goal goals[] = {{"pass_through_cycle", "empty_task_floor", 6.0},
                              {"builtin_cycle", "empty_task_floor", 40.0},
                              {"meter_start_stop", "two_clock_reads", 3.0}};
        std::printf("\nRatio to the floor (goal):\n");
        for (const auto& g : goals) {
            // Run names carry suffixes ("/manual_time"): looked up by the registered name.
            const double measured = time_of(g.measured);
            const double floor = time_of(g.floor);
            if (measured <= 0 || floor <= 0) continue;
            const double ratio = measured / floor;
            std::printf("  %-20s %6.2f  (at most %.0f: %s)\n", g.measured, ratio, g.at_most,
                        ratio <= g.at_most ? "met" : "missed");
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    ratio_reporter reporter;
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
