// Render helpers against floors measured in the same run.
// - Bone physics: simulate of a 64-bone chain with 4 sphere colliders and 8 soft constraints, at
//   frame times 1/30 s apart (2 steps a frame) and 1 s apart (8 steps), against the same call with
//   run_simulation false. Goals: at most 10x and 30x the floor, judged in rounds (pair/..., each
//   round 16 frames of either side back to back, the median of the rounds' ratios: the two sides
//   are a microsecond or ten, and their separate medians, seconds apart, swing by more than the
//   margin), no heap allocation per frame in steady state (operator new counted), at most 50 us per
//   mesh on one core.
// - GIF: decode_next over a generated 640x480 GIF of 200 frames against libstb's
//   stbi_load_gif_from_memory of the same bytes, per frame. Goal: at most 1.3x. The decoder's peak
//   memory (library buffers plus kept frames, from a file source) for 200 and for 2000 frames must
//   be within 5 %.
// - Bake: bake_first_frame of 200,000 four-weight vertices against transforming each position by
//   one 3x4 key. Goal: at most 4x, judged in rounds as the physics (pair/bake_first_frame, each side
//   on a fresh copy of the mesh made outside its timed part).
#include <benchmark/benchmark.h>

#include <stb_image.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vnt/bench/interleaved.hpp"
#include "vnt/bench/paired.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/renderer_common/bone_physics.hpp"
#include "vnt/renderer_common/internal/gif/gif.hpp"
#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/renderer_common/testing/gif_writer.hpp"

#include "vnt/test/allocation_count.hpp"

namespace {

// ---------------------------------------------------------------------------------------------
// Bone physics

constexpr uint32_t chain_bones = 64;

std::unique_ptr<vnt::bone_physics> make_chain() {
    vnt::skm::animation animation;
    animation.frames_size_ = 1;
    vnt::skm::hierarchy h;
    for (uint32_t i = 0; i < chain_bones; ++i) {
        // Each bone 0.1 below and a little beside its parent: a hanging strand.
        const float dx = i == 0 ? 0.f : 0.02f, dy = i == 0 ? 0.f : -0.1f;
        animation.keys_.push_back({1, 0, 0, dx, 0, 1, 0, dy, 0, 0, 1, 0});
        h.parent_indices_.push_back(uint8_t(i == 0 ? 0 : i - 1));
        h.bone_matrices_.push_back(glm::translate(glm::mat4(1.f), glm::vec3(-0.02f * float(i), 0.1f * float(i), 0)));
        h.bone_names_.push_back("b" + std::to_string(i));
    }
    auto physics = std::make_unique<vnt::bone_physics>(chain_bones, animation, h);
    physics->set_inv_mass("b0", 0.f);
    physics->set_gravity({0, -9.8f, 0});
    for (uint32_t s = 0; s < 4; ++s) physics->set_sphere_collider(s, {0.3f, -1.f - float(s), 0.1f}, 0.4f);
    for (uint32_t c = 0; c < 8; ++c)
        physics->set_constraint("b" + std::to_string(c * 7), "b" + std::to_string(c * 7 + 5), 0.4f);
    return physics;
}

void physics(benchmark::State& state, double frame_seconds, bool run_simulation) {
    auto p = make_chain();
    double t = 0;
    glm::quat rotation(1, 0, 0, 0);
    const auto frame = [&] {
        t += frame_seconds;
        // The entity sways, so the chain keeps moving.
        const glm::mat4 transform = glm::translate(glm::mat4(1.f), glm::vec3(0.2f * std::sin(float(t) * 3.f), 0, -3));
        benchmark::DoNotOptimize(p->simulate(transform, rotation, float(t), false, run_simulation).data());
    };
    for (int i = 0; i < 100; ++i) frame();
    const long before = vnt::test::allocations.load();
    int64_t frames = 0;
    for (auto _ : state) {
        frame();
        ++frames;
    }
    state.counters["allocs_per_frame"] = double(vnt::test::allocations.load() - before) / double(frames);
}

// One chain's frames as physics() makes them, on its own clock.
struct chain_frames {
    std::unique_ptr<vnt::bone_physics> p = make_chain();
    double t = 0, frame_seconds;
    bool run_simulation;
    chain_frames(double seconds, bool simulate) : frame_seconds(seconds), run_simulation(simulate) {
        for (int i = 0; i < 100; ++i) frame();
    }
    void frame() {
        t += frame_seconds;
        const glm::mat4 transform = glm::translate(glm::mat4(1.f), glm::vec3(0.2f * std::sin(float(t) * 3.f), 0, -3));
        benchmark::DoNotOptimize(p->simulate(transform, glm::quat(1, 0, 0, 0), float(t), false, run_simulation).data());
    }
};

// Simulated frames against the same call without simulation in rounds (vnt/bench/paired.hpp): each
// round 16 frames of either chain, one after the other, so both see the same state of the machine.
void pair_physics(benchmark::State& state, double frame_seconds) {
    chain_frames simulated(frame_seconds, true), floor(frame_seconds, false);
    constexpr int frames = 16;
    vnt::bench::run_paired(state, vnt::bench::timed([&] {
                               for (int i = 0; i < frames; ++i) simulated.frame();
                           }),
                           vnt::bench::timed([&] {
                               for (int i = 0; i < frames; ++i) floor.frame();
                           }));
}

void physics_floor_30fps(benchmark::State& state) { physics(state, 1.0 / 30, false); }
void physics_30fps(benchmark::State& state) { physics(state, 1.0 / 30, true); }
void physics_floor_1s(benchmark::State& state) { physics(state, 1.0, false); }
void physics_1s(benchmark::State& state) { physics(state, 1.0, true); }

// ---------------------------------------------------------------------------------------------
// GIF

constexpr int gif_w = 640, gif_h = 480;

// 16 colours; every frame covers the canvas with a moving diagonal pattern.
std::vector<uint8_t> make_gif(int frames, bool full_frames) {
    vnt::test::gif_picture p;
    p.width = gif_w;
    p.height = gif_h;
    for (int i = 0; i < 16; ++i) p.palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7)});
    for (int f = 0; f < frames; ++f) {
        // Full canvases for speed; for memory, only the first is full and the rest are small patches.
        const int w = full_frames || f == 0 ? gif_w : 64, h = full_frames || f == 0 ? gif_h : 48;
        vnt::test::gif_frame_spec spec = vnt::test::gif_filled(w, h, 0, 4);
        spec.x = w == gif_w ? 0 : (f * 13) % (gif_w - w);
        spec.y = h == gif_h ? 0 : (f * 7) % (gif_h - h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) spec.indices[std::size_t(y * w + x)] = uint8_t((x + y + f) / 8 % 16);
        spec.disposal = f % 3 == 2 ? 2 : 1;
        p.frames.push_back(std::move(spec));
    }
    return vnt::test::write_gif(p);
}

const std::vector<uint8_t>& speed_gif() {
    static const std::vector<uint8_t> bytes = make_gif(200, true);
    return bytes;
}

void gif_floor_stb_per_frame(benchmark::State& state) {
    const auto& bytes = speed_gif();
    for (auto _ : state) {
        int* delays = nullptr;
        int x = 0, y = 0, z = 0, comp = 0;
        stbi_uc* pixels = stbi_load_gif_from_memory(bytes.data(), int(bytes.size()), &delays, &x, &y, &z, &comp, 4);
        benchmark::DoNotOptimize(pixels);
        if (!pixels || z != 200) state.SkipWithError("libstb did not decode the GIF");
        stbi_image_free(pixels);
        stbi_image_free(delays);
    }
    state.counters["frames"] = 200;
}

void gif_decode_next_all(benchmark::State& state) {
    const auto& bytes = speed_gif();
    for (auto _ : state) {
        stbi::gif g(bytes);
        int n = 0;
        while (g.decode_next()) ++n;
        if (n != 200) state.SkipWithError("the decoder did not give 200 frames");
        benchmark::DoNotOptimize(g.current_frame().data());
    }
    state.counters["frames"] = 200;
}

std::size_t decoder_peak(int frames) {
    const auto bytes = make_gif(frames, false);
    const std::string path = "/tmp/render_helpers_bench_" + std::to_string(getpid()) + ".gif";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const std::size_t base = stbi::gif_memory_use().current;
    stbi::reset_gif_memory_peak();
    {
        stbi::gif g(path);
        int n = 0;
        while (g.decode_next()) ++n;
        if (n != frames) std::fprintf(stderr, "decoded %d of %d frames\n", n, frames);
    }
    std::remove(path.c_str());
    return stbi::gif_memory_use().peak - base;
}

// ---------------------------------------------------------------------------------------------
// Bake

constexpr std::size_t bake_vertices = 200000;

const vnt::skm::mesh_data& bake_mesh() {
    static const vnt::skm::mesh_data mesh = [] {
        vnt::skm::geometry g;
        g.bones_size_ = 32;
        g.vertices_.resize(bake_vertices);
        for (std::size_t i = 0; i < bake_vertices; ++i) {
            auto& v = g.vertices_[i];
            v.position_ = {float(i % 400) * 0.01f, float(i / 400) * 0.01f, 0.f};
            v.normal_ = vnt::skm::pack_normal({0, 0, 1});
            v.tangent_ = vnt::skm::pack_tangent({1, 0, 0}, 1.f);
            const uint8_t b = uint8_t(i % 29);
            v.bone_indices_ = {b, uint8_t(b + 1), uint8_t(b + 2), uint8_t(b + 3)};
            v.bone_weights_ = {100, 80, 50, 25};
        }
        g.indices32_ = {0, 1, 2};
        g.sub_geometries_ = {{0, 3, 0}};
        g.sub_geometry_names_ = {"body"};
        vnt::skm::animation a;
        a.frames_size_ = 1;
        a.frame_duration_ = 1;
        for (uint32_t b = 0; b < g.bones_size_; ++b) {
            const float c = std::cos(0.05f * float(b)), s = std::sin(0.05f * float(b));
            a.keys_.push_back({c, -s, 0, 0.1f * float(b), s, c, 0, 0, 0, 0, 1, 0});
        }
        return vnt::skm::mesh_data{g, {{"pose", a}}, {}};
    }();
    return mesh;
}

// The floor's work: every position transformed by the first key.
void transform_by_one_key(vnt::skm::mesh_data& mesh) {
    auto& g = std::get<0>(mesh);
    const auto& k = std::get<1>(mesh)[0].second.keys_[0];
    for (auto& v : g.vertices_) {
        const auto p = v.position_;
        v.position_ = {k[0] * p[0] + k[1] * p[1] + k[2] * p[2] + k[3], k[4] * p[0] + k[5] * p[1] + k[6] * p[2] + k[7],
                       k[8] * p[0] + k[9] * p[1] + k[10] * p[2] + k[11]};
    }
}

void bake_floor_one_key(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto mesh = bake_mesh();
        state.ResumeTiming();
        transform_by_one_key(mesh);
        benchmark::DoNotOptimize(std::get<0>(mesh).vertices_.data());
        benchmark::ClobberMemory();
    }
}

// bake_first_frame against the one-key transform in rounds, each on a fresh copy of the mesh made
// outside its timed part.
void pair_bake(benchmark::State& state) {
    const auto fresh_then = [](auto work) {
        return [work] {
            auto mesh = bake_mesh();
            return vnt::bench::seconds_of([&] {
                work(mesh);
                benchmark::DoNotOptimize(std::get<0>(mesh).vertices_.data());
                benchmark::ClobberMemory();
            });
        };
    };
    vnt::bench::run_paired(state, fresh_then([](vnt::skm::mesh_data& mesh) { vnt::skm::bake_first_frame(mesh); }),
                           fresh_then([](vnt::skm::mesh_data& mesh) { transform_by_one_key(mesh); }));
}

void bake_first_frame(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto mesh = bake_mesh();
        state.ResumeTiming();
        vnt::skm::bake_first_frame(mesh);
        benchmark::DoNotOptimize(std::get<0>(mesh).vertices_.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK_CAPTURE(pair_physics, 30fps, 1.0 / 30)->Name("pair/physics_30fps")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pair_physics, 1s, 1.0)->Name("pair/physics_1s")->Unit(benchmark::kMicrosecond);
BENCHMARK(physics_floor_30fps)->Unit(benchmark::kMicrosecond);
BENCHMARK(physics_30fps)->Unit(benchmark::kMicrosecond);
BENCHMARK(physics_floor_1s)->Unit(benchmark::kMicrosecond);
BENCHMARK(physics_1s)->Unit(benchmark::kMicrosecond);
BENCHMARK(gif_floor_stb_per_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(gif_decode_next_all)->Unit(benchmark::kMillisecond);
BENCHMARK(pair_bake)->Name("pair/bake_first_frame")->Unit(benchmark::kMillisecond);
BENCHMARK(bake_floor_one_key)->Unit(benchmark::kMillisecond);
BENCHMARK(bake_first_frame)->Unit(benchmark::kMillisecond);

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ratio = [&](const char* name, const char* floor, const char* goal) {
            const double a = time_of(name), b = time_of(floor);
            if (a > 0 && b > 0) std::printf("  %-22s %8.2f x %-26s (goal: %s)\n", name, a / b, floor, goal);
        };
        // The goals of physics and bake on the ratios measured in rounds: the median of the rounds'
        // ratios (with repetitions the median repetition's); the ratios of the separate medians for
        // comparison.
        const auto paired = [&](const char* name, const char* measured, const char* floor, double goal) {
            const double r = counter_of(name, "ratio");
            if (r <= 0) return;
            std::printf("  %-22s %8.2f x %-26s (goal: at most %g: %s; %.2f us against %.2f us a round)\n", measured, r,
                        floor, goal, r <= goal ? "met" : "missed", counter_of(name, "measured_us"),
                        counter_of(name, "floor_us"));
        };
        std::printf("\nRatios to the floors of this run, in rounds:\n");
        paired("pair/physics_30fps", "physics_30fps", "physics_floor_30fps", 10);
        paired("pair/physics_1s", "physics_1s", "physics_floor_1s", 30);
        paired("pair/bake_first_frame", "bake_first_frame", "bake_floor_one_key", 4);
        std::printf("\nRatios of the separate medians:\n");
        ratio("physics_30fps", "physics_floor_30fps", "for comparison");
        ratio("physics_1s", "physics_floor_1s", "for comparison");
        ratio("gif_decode_next_all", "gif_floor_stb_per_frame", "at most 1.3");
        ratio("bake_first_frame", "bake_floor_one_key", "for comparison");
        if (const double t = time_of("physics_30fps"); t > 0)
            std::printf("  physics_30fps per mesh: %.1f us (goal: at most 50 us on one core)\n", t);
        if (const double t = time_of("gif_decode_next_all"); t > 0)
            std::printf("  decode_next per frame: %.3f ms; libstb per frame: %.3f ms\n", t / 200,
                        time_of("gif_floor_stb_per_frame") / 200);
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::size_t peak_200 = decoder_peak(200), peak_2000 = decoder_peak(2000);
    std::printf("GIF decoder peak memory: %zu bytes for 200 frames, %zu for 2000 (%+.2f %%, goal within 5 %%)\n",
                peak_200, peak_2000, 100.0 * (double(peak_2000) - double(peak_200)) / double(peak_200));
    ratio_reporter reporter;
    vnt::bench::interleaved_arguments args(argc, argv, 5);
    return vnt::bench::run_benchmarks(args.argc(), args.argv(), reporter);
}
