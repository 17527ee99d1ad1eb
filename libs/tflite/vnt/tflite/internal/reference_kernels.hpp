#pragma once
// Naive but exact float32 kernels for every operator of the prepared graph: what runs where the
// XNNPACK backend lacks an operator or refuses a node, and everything in a reference-only
// interpreter. Shapes were checked by the reader, so kernels only read the parsed options; none
// allocates. Accumulation is in float, in the order the loops state.
#include <cstddef>
#include <string>

#include "vnt/tflite/internal/graph.hpp"

namespace vnt::tfl::internal {

/// Runs one operator over the interpreter's arena. False plus `error` for an operator kind it does
/// not know.
bool run_reference_op(const graph& g, const op& o, std::byte* arena, std::string& error);

} // namespace vnt::tfl::internal
