/*
 * Orders tensors by size, then gives each the first gap among placed blocks whose lifetimes meet
 * its own. Placed blocks never move, so checking against them is enough. An overflow returns
 * midway, leaving tensors not yet placed at no_offset.
 */
#include "vnt/tflite/internal/arena_planner.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vnt/tflite/internal/backend.hpp"

namespace vnt::tfl::internal {
namespace {

// False means the rounding would wrap; otherwise 65 gives 128 and 0 stays 0.
bool align_up(std::size_t v, std::size_t& out) {
    if (v > SIZE_MAX - (arena_alignment - 1)) return false;
    out = (v + arena_alignment - 1) / arena_alignment * arena_alignment;
    return true;
}

bool overlaps(const tensor_info& a, const tensor_info& b) {
    return a.first_use <= b.last_use && b.first_use <= a.last_use;
}

} // namespace

std::size_t plan_arena(graph& g) {
    std::vector<int> order;
    for (std::size_t i = 0; i < g.tensors.size(); ++i) {
        tensor_info& t = g.tensors[i];
        t.arena_offset = no_offset;
        if (!t.is_const) order.push_back(static_cast<int>(i));
    }
    // Stable, so equal sizes keep graph order and the layout is reproducible.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return g.tensors[a].bytes > g.tensors[b].bytes; });

    struct placed {
        std::size_t begin, end;
        int tensor;
    };
    std::vector<placed> done;
    std::vector<placed> live;
    std::size_t total = 0;
    for (int index : order) {
        tensor_info& t = g.tensors[index];
        std::size_t size;
        if (!align_up(t.bytes, size)) return SIZE_MAX;
        live.clear();
        for (const placed& p : done)
            if (overlaps(t, g.tensors[p.tensor])) live.push_back(p);
        std::sort(live.begin(), live.end(), [](const placed& a, const placed& b) { return a.begin < b.begin; });
        std::size_t offset = 0;
        for (const placed& p : live) {
            // Live blocks may share bytes with one another, so begin can lie below offset; testing
            // that first keeps the unsigned subtraction from wrapping.
            if (p.begin >= offset && p.begin - offset >= size) break;
            // After [0, 192), a nested [64, 128) must not pull offset back to 128.
            offset = std::max(offset, p.end);
        }
        std::size_t end;
        if (__builtin_add_overflow(offset, size, &end)) return SIZE_MAX;
        t.arena_offset = offset;
        done.push_back({offset, end, index});
        total = std::max(total, end);
    }
    return total;
}

} // namespace vnt::tfl::internal
