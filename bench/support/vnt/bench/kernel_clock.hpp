#pragma once
// Time spent inside the network's kernels: xnn_invoke_runtime (vnt/bench/xnn_invoke_clock.hpp) and
// every kernel of the interpreter's own, which run between XNNPACK's runtimes and which a floor of
// XNNPACK's time alone leaves out: the AVX2 convolutions (pointwise, window and 3x3 depthwise), the
// per-pixel products of few channels, the narrow resize, the sparse dense layer and the masks'
// drawing step (the edge pool and the edge union). The interpreter's reference kernels are not
// among them: an operator on them is runner work a faster kernel could take over. Every call adds its
// duration to vnt::bench::xnn_time. A program that includes this header (in exactly one source
// file: it defines the wrappers) links with the wrap options of vnt_bench_time_network_kernels
// (bench/CMakeLists.txt). Benchmark threads only; the sum is not synchronised.
#include <pthreadpool.h>

#include <chrono>
#include <cstddef>

#include "vnt/bench/xnn_invoke_clock.hpp"

// The kernels' `run` members by their mangled names: the object comes first, as it does in the
// call.
#define VNT_BENCH_POINTWISE_RUN _ZNK3vnt3tfl8internal14pointwise_conv3runEPKfPfmP11pthreadpool
#define VNT_BENCH_WINDOW_RUN _ZNK3vnt3tfl8internal11window_conv3runEPKfPfP11pthreadpool
#define VNT_BENCH_DEPTHWISE_RUN _ZNK3vnt3tfl8internal17depthwise_conv3x33runEPKfPfP11pthreadpool
#define VNT_BENCH_NARROW_PRODUCT_RUN _ZNK3vnt3tfl8internal14narrow_product3runEPKfPfmP11pthreadpool
#define VNT_BENCH_NARROW_RESIZE_RUN _ZNK3vnt3tfl8internal13narrow_resize3runEPKfPfP11pthreadpool
#define VNT_BENCH_SPARSE_FC_RUN _ZNK3vnt3tfl8internal9sparse_fc3runEPKfPfm
#define VNT_BENCH_EDGE_POOL_RUN _ZNK3vnt3tfl8internal9edge_pool3runEPKfS4_PfP11pthreadpool
#define VNT_BENCH_EDGE_UNION_RUN _ZNK3vnt3tfl8internal10edge_union3runEPKfS4_PfP11pthreadpool
#define VNT_BENCH_JOIN(a, b) a##b
#define VNT_BENCH_REAL(name) VNT_BENCH_JOIN(__real_, name)
#define VNT_BENCH_WRAP(name) VNT_BENCH_JOIN(__wrap_, name)

namespace vnt::bench {
template <typename Call>
void add_kernel_time(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    xnn_time += std::chrono::steady_clock::now() - start;
}
} // namespace vnt::bench

extern "C" {
void VNT_BENCH_REAL(VNT_BENCH_POINTWISE_RUN)(const void* self, const float* in, float* out, std::size_t pixels,
                                             pthreadpool_t pool);
void VNT_BENCH_WRAP(VNT_BENCH_POINTWISE_RUN)(const void* self, const float* in, float* out, std::size_t pixels,
                                             pthreadpool_t pool) {
    vnt::bench::add_kernel_time([&] { VNT_BENCH_REAL(VNT_BENCH_POINTWISE_RUN)(self, in, out, pixels, pool); });
}
void VNT_BENCH_REAL(VNT_BENCH_WINDOW_RUN)(const void* self, const float* in, float* out, pthreadpool_t pool);
void VNT_BENCH_WRAP(VNT_BENCH_WINDOW_RUN)(const void* self, const float* in, float* out, pthreadpool_t pool) {
    vnt::bench::add_kernel_time([&] { VNT_BENCH_REAL(VNT_BENCH_WINDOW_RUN)(self, in, out, pool); });
}
void VNT_BENCH_REAL(VNT_BENCH_DEPTHWISE_RUN)(const void* self, const float* in, float* out, pthreadpool_t pool);
void VNT_BENCH_WRAP(VNT_BENCH_DEPTHWISE_RUN)(const void* self, const float* in, float* out, pthreadpool_t pool) {
    vnt::bench::add_kernel_time([&] { VNT_BENCH_REAL(VNT_BENCH_DEPTHWISE_RUN)(self, in, out, pool); });
}
void VNT_BENCH_REAL(VNT_BENCH_NARROW_PRODUCT_RUN)(const void* self, const float* in, float* out, std::size_t pixels,
                                                  pthreadpool_t pool);
void VNT_BENCH_WRAP(VNT_BENCH_NARROW_PRODUCT_RUN)(const void* self, const float* in, float* out, std::size_t pixels,
                                                  pthreadpool_t pool) {
    vnt::bench::add_kernel_time([&] { VNT_BENCH_REAL(VNT_BENCH_NARROW_PRODUCT_RUN)(self, in, out, pixels, pool); });
}
void VNT_BENCH_REAL(VNT_BENCH_NARROW_RESIZE_RUN)(const void* self, const float* in, float* out, pthreadpool_t pool);
void VNT_BENCH_WRAP(VNT_BENCH_NARROW_RESIZE_RUN)(const void* self, const float* in, float* out, pthreadpool_t pool) {
    vnt::bench::add_kernel_time([&] { VNT_BENCH_REAL(VNT_BENCH_NARROW_RESIZE_RUN)(self, in, out, pool); });
}
void VNT_BENCH_REAL(VNT_BENCH_SPARSE_FC_RUN)(const void* self, const float* in, float* out, std::size_t rows);
void VNT_BENCH_WRAP(VNT_BENCH_SPARSE_FC_RUN)(const void* self, const float* in, float* out, std::size_t rows) {
    vnt::bench::add_kernel_time([&] { VNT_BENCH_REAL(VNT_BENCH_SPARSE_FC_RUN)(self, in, out, rows); });
}
void VNT_BENCH_REAL(VNT_BENCH_EDGE_POOL_RUN)(const void* self, const float* along_columns, const float* along_rows,
                                             float* out, pthreadpool_t pool);
void VNT_BENCH_WRAP(VNT_BENCH_EDGE_POOL_RUN)(const void* self, const float* along_columns, const float* along_rows,
                                             float* out, pthreadpool_t pool) {
    vnt::bench::add_kernel_time([&] {
        VNT_BENCH_REAL(VNT_BENCH_EDGE_POOL_RUN)(self, along_columns, along_rows, out, pool);
    });
}
void VNT_BENCH_REAL(VNT_BENCH_EDGE_UNION_RUN)(const void* self, const float* along_columns, const float* along_rows,
                                              float* out, pthreadpool_t pool);
void VNT_BENCH_WRAP(VNT_BENCH_EDGE_UNION_RUN)(const void* self, const float* along_columns, const float* along_rows,
                                              float* out, pthreadpool_t pool) {
    vnt::bench::add_kernel_time([&] {
        VNT_BENCH_REAL(VNT_BENCH_EDGE_UNION_RUN)(self, along_columns, along_rows, out, pool);
    });
}
}
