// The audio mixer against the least work its output needs: mixing 60 s of a 2-channel 32 kHz base
// track with four looped 44.1 kHz stereo sounds, against a loop that adds four int16 arrays of the
// base's length to it with clamping. The ratio is printed at the end (goal: at most 4). The floor
// streams five arrays larger than the caches, so it runs at the speed of the memory the machine's
// other work shares, while the mixer works in the caches: their repetitions run in turns (five,
// unless the command line chooses) so that both sides see the same machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vnt/audio_player/audio_mixer.hpp"
#include "vnt/audio_player/wav_writer.hpp"
#include "vnt/bench/interleaved.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

constexpr std::size_t base_samples = 60 * 32000 * 2;

vnt::audio_sample silent_base() {
    vnt::audio_sample base;
    base.channels = 2;
    base.sample_rate = 32000;
    base.buffer.assign(base_samples, 0);
    return base;
}

struct sound_folder {
    sound_folder() {
        resources->add_url_scheme_handler("file");
        resources->add_base_url("file://" + dir.path().string() + "/");
        for (int k = 0; k < 4; ++k) {
            vnt::audio_sample s;
            s.channels = 2;
            s.sample_rate = 44100;
            const int frames = 44100 + 997 * k; // a little over a second, each its own length
            for (int i = 0; i < frames; ++i) {
                const auto v = std::int16_t(8000 * std::sin(0.01 * (k + 1) * i));
                s.buffer.insert(s.buffer.end(), {v, std::int16_t(-v)});
            }
            vnt::write_wav(s, (dir / ("s" + std::to_string(k) + ".wav")).string());
        }
    }
    vnt::test::temp_dir dir;
    std::unique_ptr<vnt::resource_manager> resources = std::make_unique<vnt::resource_manager>();
};

sound_folder* folder = nullptr;

void mixer_four_looped(benchmark::State& state) {
    std::vector<vnt::sound_event> events;
    for (int k = 0; k < 4; ++k) {
        vnt::sound_event e;
        e.sound = "s" + std::to_string(k) + ".wav";
        e.loop = true;
        events.push_back(e);
    }
    vnt::audio_mixer mixer;
    for (auto _ : state) {
        state.PauseTiming();
        vnt::audio_sample base = silent_base();
        state.ResumeTiming();
        mixer.mix(base, events, 1.0f);
        benchmark::DoNotOptimize(base.buffer.data());
    }
}

void add_four_arrays(benchmark::State& state) {
    std::vector<std::vector<std::int16_t>> arrays(4, std::vector<std::int16_t>(base_samples));
    for (int k = 0; k < 4; ++k)
        for (std::size_t i = 0; i < base_samples; ++i) arrays[k][i] = std::int16_t(8000 * std::sin(0.01 * (k + 1) * i));
    for (auto _ : state) {
        state.PauseTiming();
        vnt::audio_sample base = silent_base();
        state.ResumeTiming();
        std::int16_t* out = base.buffer.data();
        for (std::size_t i = 0; i < base_samples; ++i) {
            const int sum = out[i] + arrays[0][i] + arrays[1][i] + arrays[2][i] + arrays[3][i];
            out[i] = std::int16_t(std::clamp(sum, -32768, 32767));
        }
        benchmark::DoNotOptimize(base.buffer.data());
    }
}

BENCHMARK(add_four_arrays)->Unit(benchmark::kMillisecond)->ReportAggregatesOnly();
BENCHMARK(mixer_four_looped)->Unit(benchmark::kMillisecond)->ReportAggregatesOnly();

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double time = time_of("mixer_four_looped"), floor = time_of("add_four_arrays");
        if (time > 0 && floor > 0)
            std::printf("\nRatio to the floor of this run (medians):\n  mixer_four_looped / add_four_arrays %5.3f "
                        "(goal: at most 4)\n",
                        time / floor);
    }
};

} // namespace

int main(int argc, char** argv) {
    vnt::logger::set_severity_level(vnt::severity_level::warning);
    sound_folder sounds;
    folder = &sounds;
    ratio_reporter reporter;
    vnt::bench::interleaved_arguments args(argc, argv, 5);
    return vnt::bench::run_benchmarks(args.argc(), args.argv(), reporter);
}
