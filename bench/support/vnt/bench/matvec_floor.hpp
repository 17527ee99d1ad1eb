#pragma once
// The floor of the face model benchmarks: one plain 9924 x 30 matrix-vector product plus add, the
// arithmetic of building a mesh from latents. Register it as `BENCHMARK(floor_matvec)` after
// `using vnt::bench::floor_matvec;` so its name stays "floor_matvec".
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <vector>

namespace vnt::bench {

inline void floor_matvec(benchmark::State& state) {
    const Eigen::Matrix<float, Eigen::Dynamic, 30> basis = Eigen::Matrix<float, Eigen::Dynamic, 30>::Random(9924, 30);
    const Eigen::VectorXf mean = Eigen::VectorXf::Random(9924);
    const Eigen::Matrix<float, 30, 1> c = Eigen::Matrix<float, 30, 1>::Random();
    std::vector<float> out(9924);
    for (auto _ : state) {
        Eigen::Map<Eigen::VectorXf>(out.data(), 9924).noalias() = mean + basis * c;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

} // namespace vnt::bench
