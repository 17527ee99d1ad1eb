#pragma once
// The time spent inside xnn_invoke_runtime since it was last cleared, summed by the wrapper of
// vnt/bench/xnn_invoke_clock.hpp, and with vnt/bench/kernel_clock.hpp also inside the interpreter's
// own convolutions (the time inside the network's kernels). Benchmark threads only; not synchronised.
#include <chrono>

namespace vnt::bench {
inline std::chrono::steady_clock::duration xnn_time{};
}
