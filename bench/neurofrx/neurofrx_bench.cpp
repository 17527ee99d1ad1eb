// Face model fitting: the mesh from latents, the camera record with the projected landmarks, one
// tracking refinement and a new face's full fit, and the loading of the head model, each against a
// floor measured in the same run. Run on 2 cores as Glimmerly's budget assumes:
//   taskset -c 0,1 build/default/bench/neurofrx/neurofrx_bench
// It also reports the heap allocations of one refinement (the same small count every frame).
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <cstdio>
#include <fstream>
#include <memory>

#include "frx.reproject/include/FRXLMSolver.h"
#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/bench/allocation_count.hpp"
#include "vnt/bench/matvec_floor.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

// Inputs shared by the benchmarks that run the model. The constructor's order matters: the
// resource URLs are set before the head model is loaded by name, and the camera before landmarks
// are projected through it.
struct fixture {
    std::unique_ptr<vnt::resource_manager> resources;
    std::unique_ptr<frx::Reproject> model;
    std::unique_ptr<frx::LandmarkBasis> working, defaults, edges;
    std::vector<float> latents, targets;
    // One flag for each of 68 landmarks, all set, so the fits run with the full mask.
    std::vector<bool> mask = std::vector<bool>(68, true);

    fixture() {
        resources = std::make_unique<vnt::resource_manager>();
        resources->add_url_scheme_handler("file");
        resources->add_base_url(std::string("file://") + VNT_BENCH_RESOURCES + "/");
        model = std::make_unique<frx::Reproject>(vnt::features::load_head_model("MoMoFRX"));
        model->set_camera(1920, 1080, 55);
        working = model->landmarks_basis();
        defaults = model->landmarks_basis();
        edges = model->edges_basis();
        // 36 latents, zero except at indices 1, 5 and 8, so that the targets come from a posed
        // face and not from the all-zero one.
        latents.assign(36, 0.0f);
        latents[1] = 0.2f;
        latents[5] = 1.2f;
        latents[6 + 2] = 0.5f;
        // Naming the matrix type, not auto, guarantees evaluated storage behind data(). Eigen
        // stores it by column, so targets holds x0, y0, x1, y1 and so on.
        const Eigen::Matrix2Xf lm = model->landmarks_from_latents(latents);
        targets.assign(lm.data(), lm.data() + lm.size());
    }
};

// Built on the first call and kept for the whole run. The benchmarks call it ahead of their timing
// loop, so the setup is not measured.
fixture& shared() {
    static fixture f;
    return f;
}

using vnt::bench::floor_matvec;
// BENCHMARK turns its argument into the reported name, so the using declaration above keeps this
// one "floor_matvec", the key the goals look up.
BENCHMARK(floor_matvec);

void mesh_from_latents(benchmark::State& state) {
    auto& f = shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.model->mesh_from_latents(f.latents));
}
BENCHMARK(mesh_from_latents);

void camera_and_landmarks(benchmark::State& state) {
    auto& f = shared();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.model->camera_matrices(f.latents));
        benchmark::DoNotOptimize(f.model->landmarks_from_latents(f.latents));
    }
}
BENCHMARK(camera_and_landmarks);

// Every iteration starts again from f.latents, the very latents that produced the targets, and not
// from its last result, so each one solves the same problem.
void refine(benchmark::State& state) {
    auto& f = shared();
    std::vector<float> latents = f.latents;
    long per_refine = 0;
    for (auto _ : state) {
        const long before = vnt::test::allocations.load(std::memory_order_relaxed);
        latents = f.model->refine(*f.working, *f.edges, *f.defaults, f.targets, f.latents, f.mask);
        per_refine = vnt::test::allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(latents.data());
    }
    // The count of the last iteration alone, neither a sum nor a mean.
    state.counters["allocations"] = double(per_refine);
}
BENCHMARK(refine);

// Unlike refine, fit is handed no starting latents.
void full_fit(benchmark::State& state) {
    auto& f = shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.model->fit(*f.working, *f.edges, *f.defaults, f.targets, f.mask));
}
BENCHMARK(full_fit)->Unit(benchmark::kMicrosecond);

const char* const model_files[] = {"/MoMoFRX/head.3308.DA.c30.tm.pca2.86.means.fp16",
                                   "/MoMoFRX/head.3308.DA.c30.tm.pca2.86.blendshapes.fp16",
                                   "/MoMoFRX/edgetopology1.ef.i16", "/MoMoFRX/edgetopology1.ev.i16"};

void floor_read_files(benchmark::State& state) {
    for (auto _ : state)
        for (const char* name : model_files) {
            // Opening at the end makes tellg return the file's size; the seek then goes back to
            // the start for the read.
            std::ifstream in(std::string(VNT_BENCH_RESOURCES) + name, std::ios::binary | std::ios::ate);
            std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
            in.seekg(0);
            in.read(bytes.data(), std::streamsize(bytes.size()));
            benchmark::DoNotOptimize(bytes.data());
        }
}
BENCHMARK(floor_read_files)->Unit(benchmark::kMicrosecond);

// Shares its name with the function it measures, so the call inside must stay qualified or it
// would find this benchmark instead.
void load_head_model(benchmark::State& state) {
    shared(); // the resource manager, and the face mesh tables read once
    for (auto _ : state) benchmark::DoNotOptimize(vnt::features::load_head_model("MoMoFRX"));
}
BENCHMARK(load_head_model)->Unit(benchmark::kMicrosecond);

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        struct goal {
            const char* measured;
            const char* floor;
            double at_most;
        };
        // These strings must match the registered benchmark names exactly, since the times are
        // looked up by them.
        const goal goals[] = {{"mesh_from_latents", "floor_matvec", 1.2},
                              {"camera_and_landmarks", "floor_matvec", 0.5},
                              {"refine", "floor_matvec", 10},
                              {"full_fit", "floor_matvec", 150},
                              {"load_head_model", "floor_read_files", 5}};
        std::printf("\nRatio to the floor (goal):\n");
        for (const auto& g : goals) {
            // full_fit and the loads report microseconds, the others nanoseconds.
            const double scale_measured = std::string(g.measured) == "full_fit" ? 1000 : 1;
            // Brings both times to one unit: a full_fit of 30 us over a floor of 250 ns gives 30 *
            // 1000 / 250 = 120, within 150. load_head_model needs no scale because its floor is in
            // microseconds too.
            const double measured = time_of(g.measured) * scale_measured;
            const double floor = time_of(g.floor);
            // Leaves out a pair without two positive times, which also keeps the division off
            // zero.
            if (measured <= 0 || floor <= 0) continue;
            const double ratio = measured / floor;
            std::printf("  %-22s %8.2f  (at most %.1f: %s)\n", g.measured, ratio, g.at_most,
                        ratio <= g.at_most ? "met" : "missed");
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    // The class defined above, not its base of the same name, so the run ends with the goal table.
    ratio_reporter reporter;
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
