#pragma once
// Expansion of a sparse constant (the file's sparsity parameters: a traversal order over the
// tensor's dimensions and its block dimensions, a block map, and per traversed dimension either a
// dense size or CSR segments and indices) into its dense row-major form.
//
// sparse_layout holds the parameters already read from the file; check() validates them against
// the dense shape and counts the stored values, expand() writes the dense tensor. Every index is
// range-checked before use, so a hostile layout yields an error, never an access out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vnt::tfl::internal {

struct sparse_dimension {
    bool dense = true;
    int dense_size = 0;
    std::vector<int32_t> segments; // CSR: segments[i]..segments[i+1] index into indices
    std::vector<int32_t> indices;  // CSR: coordinates along this dimension
};

struct sparse_layout {
    std::vector<int32_t> shape;           // the dense shape (n dimensions)
    std::vector<int32_t> traversal_order; // n + k entries, a permutation of 0..n+k-1
    std::vector<int32_t> block_map;       // k entries: the dense dimension each block dimension splits
    std::vector<sparse_dimension> dims;   // n + k entries, indexed by traversal position
};

/// Checks the layout; returns the number of stored values, or fills `error` and returns -1.
long long check_sparse_layout(const sparse_layout& layout, std::string& error);

/// Writes the dense tensor (product of the shape elements of `element_bytes` each) into `dense`,
/// zero-filled first, from `values` (check_sparse_layout's count of elements). The layout must have
/// passed check_sparse_layout.
void expand_sparse(const sparse_layout& layout, const void* values, std::size_t element_bytes, void* dense);

} // namespace vnt::tfl::internal
