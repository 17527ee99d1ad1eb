// The head model's cold load as a process does it once: every table of the table list read through
// the resource manager from the engine resources, converted and checked (the topology and all morph
// and lash tables), against a plain read of the same files' bytes. One core; the ratio closes the
// report, the goal is at most 3.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/head_model/head_model.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

const std::string resources = std::string(VNT_SOURCE_DIR) + "/resources/";

void plain_read(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& table : vnt::head_model_data::tables) {
            std::ifstream in(resources + std::string(table.resource), std::ios::binary);
            std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bytes += data.size();
            benchmark::DoNotOptimize(data.data());
        }
        benchmark::DoNotOptimize(bytes);
    }
}

void cold_load(benchmark::State& state) {
    vnt::resource_manager manager;
    manager.add_url_scheme_handler("file");
    manager.add_base_url("file://" + resources);
    for (auto _ : state) {
        vnt::head_model model;
        model.topology.tex_coords =
            vnt::face_mesh_table_u16(vnt::read_face_mesh_table(vnt::face_mesh_topology_files[0]), "tex_coords");
        model.topology.triangles =
            vnt::face_mesh_table_u16(vnt::read_face_mesh_table(vnt::face_mesh_topology_files[1]), "triangles");
        model.topology.region_colors = vnt::read_face_mesh_table(vnt::face_mesh_topology_files[2]);
        std::vector<std::vector<uint8_t>> files;
        for (const char* name : vnt::morph_table_files) files.push_back(vnt::read_face_mesh_table(name));
        model.tables = vnt::morph_tables_from_files(files);
        vnt::check(model);
        benchmark::DoNotOptimize(model.tables.reference_vertices.data());
    }
}

BENCHMARK(plain_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(cold_load)->Unit(benchmark::kMicrosecond);

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double floor = time_of("plain_read");
        if (floor > 0)
            std::printf("\nCold load of the head model to a plain read of its files (goal: at most 3): %5.3f\n",
                        time_of("cold_load") / floor);
    }
};

} // namespace

int main(int argc, char** argv) {
    ratio_reporter reporter;
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
