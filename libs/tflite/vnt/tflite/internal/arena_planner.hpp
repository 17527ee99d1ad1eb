#pragma once
// The arena planner: places every non-constant tensor of a prepared graph in one block of memory so
// that tensors whose lifetimes (first to last operator using them, inclusive) overlap never share
// bytes, and tensors that are never alive together do. Largest tensors are placed first, each at
// the lowest 64-byte aligned offset free during its whole lifetime.
#include <cstddef>

#include "vnt/tflite/internal/graph.hpp"

namespace vnt::tfl::internal {

/// Sets arena_offset of every non-constant tensor and returns the arena's size in bytes (without
/// the spare tail); SIZE_MAX when the sizes overflow.
std::size_t plan_arena(graph& g);

} // namespace vnt::tfl::internal
