#pragma once
// The pointwise convolution (CONV_2D with a 1x1 filter, stride 1, one group) as a matrix product
// of the pixels' channels and the filter, with bias and clamp fused: out[p][o] = clamp(bias[o] +
// sum_i in[p][i] * filter[o][i]). It is most of the multiply-adds of the detection and landmark
// networks. XNNPACK's AVX2 matrix kernel of Debian's snapshot keeps one of its accumulators in
// memory (a spill in its inner loop) and runs at about a third of the core's FMA rate on these
// shapes; this kernel holds 4 pixels x 16 output channels in registers, the filter packed in
// blocks of 16 (8 for a short last block) output channels along the input channels.
//
// The AVX2 + FMA code is compiled for those instructions only (function targets) and used only
// when the processor has both: `pointwise_kernel_available` says so, and a caller that finds it
// false keeps its other kernels.
//
// Threads: `run` splits the pixels over the pool's threads (none: the calling thread); the
// packed filter is read only, so one object may serve several runs at once.
#include <cstddef>
#include <vector>

#include <pthreadpool.h>

namespace vnt::tfl::internal {

/// True when this processor runs the kernel (AVX2 and FMA).
bool pointwise_kernel_available();

class pointwise_conv {
public:
    /// `filter` is [outputs][inputs] float32 (the 1x1 filter's layout); `bias` has `outputs` values
    /// or is null (zero); the output is clamped to [lo, hi].
    pointwise_conv(const float* filter, const float* bias, std::size_t inputs, std::size_t outputs, float lo, float hi);

    /// out[p * outputs + o] for `pixels` pixels of in[p * inputs + i]; in and out do not overlap.
    void run(const float* in, float* out, std::size_t pixels, pthreadpool_t pool) const;

    /// Rows of pixels one task computes (a multiple of the kernel's 4).
    static constexpr std::size_t rows_per_task = 32;

    /// The pixels [first, first + count) of `run`.
    void run_rows(const float* in, float* out, std::size_t first, std::size_t count) const;

private:
    std::size_t m_inputs, m_outputs;
    float m_lo, m_hi;
    std::vector<float> m_bias;   // outputs rounded up to the blocks, zero past the end
    std::vector<float> m_packed; // per block: inputs x block width (16, or 8 for a short last one)
};

} // namespace vnt::tfl::internal
