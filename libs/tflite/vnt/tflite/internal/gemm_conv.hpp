#pragma once
// Convolutions as matrix products of the pixels' input windows and the filter, with bias and clamp
// fused: out[p][o] = clamp(bias[o] + sum_k window_p[k] * filter[o][k]), k over the filter's taps
// (rows, columns, input channels, the filter's own order).
//   - pointwise_conv: CONV_2D with a 1x1 filter, stride 1, one group, where a pixel's window is its
//     own channels. It is most of the multiply-adds of the detection and landmark networks.
//   - window_conv: any other CONV_2D of one group (the networks' first layers, a 5x5 or 3x3 filter
//     at stride 2 over the picture's three channels). A pixel whose window lies inside the input is
//     read in place through a table of the taps' offsets; the few pixels at the borders are copied
//     into a small window with zeros where the padding is.
// XNNPACK's AVX2 matrix kernels of Debian's snapshot keep one of their accumulators in memory (a
// spill in the inner loop) and run at about a third of the core's FMA rate on these shapes; this
// kernel holds 4 pixels x 16 output channels in registers, the filter packed in blocks of 16 (8
// for a short last block) output channels along the taps.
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

/// True when this processor runs the kernels (AVX2 and FMA).
bool pointwise_kernel_available();

/// The filter packed for the kernel: per block of output channels, taps x block width.
struct packed_filter {
    /// `filter` is [outputs][taps] float32; `bias` has `outputs` values or is null (zero).
    packed_filter(const float* filter, const float* bias, std::size_t taps, std::size_t outputs);
    std::size_t taps, outputs;
    std::vector<float> weights; // per block: taps x block width (16, or 8 for a short last one)
    std::vector<float> bias;    // outputs rounded up to the blocks, zero past the end
};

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
    packed_filter m_filter;
    float m_lo, m_hi;
};

struct window_shape {
    int batches = 1;
    int in_h = 0, in_w = 0, in_c = 0, out_h = 0, out_w = 0, out_c = 0;
    int filter_h = 1, filter_w = 1;
    int stride_h = 1, stride_w = 1, dilation_h = 1, dilation_w = 1;
    int pad_top = 0, pad_left = 0;
};

class window_conv {
public:
    /// `filter` is [out_c][filter_h][filter_w][in_c] float32; `bias` has out_c values or is null.
    window_conv(const float* filter, const float* bias, const window_shape& shape, float lo, float hi);

    /// out [batches][out_h][out_w][out_c] from in [batches][in_h][in_w][in_c]; no overlap.
    void run(const float* in, float* out, pthreadpool_t pool) const;

    /// Output row `row` of all rows (batch-major) of `run`.
    void run_row(const float* in, float* out, std::size_t row) const;

private:
    window_shape m_shape;
    packed_filter m_filter;
    float m_lo, m_hi;
    std::vector<int> m_offsets; // per tap: its place in the input from the window's first cell
};

} // namespace vnt::tfl::internal
