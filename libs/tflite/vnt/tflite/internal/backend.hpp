#pragma once
// The seam between the executor and an execution backend (XNNPACK). At allocation the executor
// offers the backend the prepared graph; the backend claims runs of consecutive operators it will
// execute as one unit, and is then asked to build each unit over the interpreter's tensor memory.
// A unit the backend cannot build (it refuses a node only then) runs on the reference kernels, as
// do all operators no run claims. A reference-only interpreter makes no backend at all.
//
// Memory: every non-constant tensor lives in the interpreter's arena at its planned offset
// (tensor_info::arena_offset); constants stay in the model's bytes (tensor_info::data). The arena
// is 64-byte aligned and has `arena_tail_bytes` spare bytes after its last tensor, so kernels that
// read a little past a buffer's end stay inside it. Its address never changes after allocation.
//
// Threads: a backend and its units belong to one interpreter and run on its thread; a backend may
// own a thread pool of the interpreter's thread count.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vnt/tflite/internal/graph.hpp"

namespace vnt::tfl::internal {

/// Spare bytes after the arena's last tensor.
inline constexpr std::size_t arena_tail_bytes = 16;
/// Alignment of the arena and of every tensor in it.
inline constexpr std::size_t arena_alignment = 64;

/// Operators first, first + 1, …, first + count - 1 of graph::ops.
struct op_run {
    std::size_t first = 0;
    std::size_t count = 0;
};

/// One claimed run, built and ready to execute.
class backend_unit {
public:
    virtual ~backend_unit() = default;
    /// Executes the run on the current tensor contents. False plus `error` on failure.
    virtual bool invoke(std::string& error) = 0;
};

class backend {
public:
    virtual ~backend() = default;
    /// The runs this backend would execute, in increasing order, not overlapping.
    virtual std::vector<op_run> claim(const graph& g) = 0;
    /// Builds one claimed run over the arena at `arena` (planned offsets in `g`). Null when the
    /// backend refuses the run after all (`why` says why, for the log); its operators then run on
    /// the reference kernels.
    virtual std::unique_ptr<backend_unit> build(const graph& g, op_run run, std::byte* arena, std::string& why) = 0;
};

/// The XNNPACK backend with `threads` threads (1: no pool). Null when XNNPACK cannot be
/// initialised on this machine; the interpreter then runs everything on the reference kernels.
std::unique_ptr<backend> make_xnnpack_backend(int threads);

/// Address of a tensor's data: the constant's bytes or its place in the arena.
inline const void* tensor_address(const tensor_info& t, const std::byte* arena) {
    return t.is_const ? t.data : static_cast<const void*>(arena + t.arena_offset);
}
inline void* tensor_address(const tensor_info& t, std::byte* arena) {
    return t.is_const ? const_cast<void*>(t.data) : static_cast<void*>(arena + t.arena_offset);
}

} // namespace vnt::tfl::internal
