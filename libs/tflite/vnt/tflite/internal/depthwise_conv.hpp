#pragma once
// The 3x3 depthwise convolution (DEPTHWISE_CONV_2D with a 3x3 filter, depth multiplier 1, no
// dilation, stride 1 or 2, zero padding), with bias and clamp fused, NHWC. XNNPACK's kernel of
// Debian's snapshot sums the nine taps of one pixel into one register in a chain, so each tap waits
// for the one before; this kernel sums four pixels side by side (four chains) with the channel
// block's nine weights held in registers, 8 channels a block. The taps are summed in XNNPACK's
// order (column by column, top to bottom in each), so that both give the same sums.
//
// AVX2 + FMA only (function targets); use it when `pointwise_kernel_available` (gemm_conv.hpp)
// says the processor has them. Threads: `run` splits the output rows over the pool's threads.
#include <cstddef>
#include <vector>

#include <pthreadpool.h>

namespace vnt::tfl::internal {

struct depthwise_shape {
    int batches = 1;
    int in_h = 0, in_w = 0, out_h = 0, out_w = 0, channels = 0;
    int stride = 1;
    int pad_top = 0, pad_left = 0;
};

class depthwise_conv3x3 {
public:
    /// `filter` is [3][3][channels] float32 (the model's layout without its leading 1); `bias` has
    /// `channels` values or is null (zero); the output is clamped to [lo, hi].
    depthwise_conv3x3(const float* filter, const float* bias, const depthwise_shape& shape, float lo, float hi);

    /// out [batches][out_h][out_w][channels] from in [batches][in_h][in_w][channels]; no overlap.
    void run(const float* in, float* out, pthreadpool_t pool) const;

    /// Output row `row` of all rows (batch-major) of `run`.
    void run_row(const float* in, float* out, std::size_t row) const;

private:
    depthwise_shape m_shape;
    float m_lo, m_hi;
    std::vector<float> m_weights; // per block of 8 channels: 9 taps x 8, zero past the channels
    std::vector<float> m_bias;    // channels rounded up to 8, zero past the end
};

} // namespace vnt::tfl::internal
