#pragma once
// The executor: owns an interpreter's copy of the prepared graph, its arena and its execution plan,
// a list of steps each of which is either one operator on the reference kernels or one backend unit
// covering a run of operators. allocate() plans and allocates the arena and builds the plan; invoke()
// walks it without allocating.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vnt/tflite/internal/backend.hpp"
#include "vnt/tflite/internal/graph.hpp"

namespace vnt::tfl::internal {

/// The largest arena an interpreter plans.
inline constexpr std::size_t max_arena_bytes = std::size_t{1} << 31;

class executor {
public:
    /// `b` may be null: everything then runs on the reference kernels.
    executor(graph g, std::unique_ptr<backend> b);
    ~executor();
    executor(const executor&) = delete;
    executor& operator=(const executor&) = delete;

    /// Plans the arena (fails above max_arena_bytes), allocates it zero-filled, sets variable
    /// tensors to their initial contents and builds the plan. False plus `error` on failure.
    bool allocate(std::string& error);
    bool allocated() const { return m_arena != nullptr; }
    /// Runs every step in order. False plus `error` when a step fails; later steps do not run.
    bool invoke(std::string& error);
    void reset_variables();

    const graph& prepared() const { return m_graph; }
    std::byte* arena() { return m_arena; }
    std::size_t arena_bytes() const { return m_arena_bytes; }
    std::size_t backend_op_count() const { return m_backend_ops; }

private:
    struct step {
        std::size_t op = 0;           // reference step: index into the graph's ops
        backend_unit* unit = nullptr; // backend step
    };
    struct arena_deleter {
        void operator()(std::byte* p) const;
    };

    graph m_graph;
    std::unique_ptr<backend> m_backend;
    std::vector<std::unique_ptr<backend_unit>> m_units;
    std::vector<step> m_steps;
    std::unique_ptr<std::byte, arena_deleter> m_arena_owner;
    std::byte* m_arena = nullptr;
    std::size_t m_arena_bytes = 0;
    std::size_t m_backend_ops = 0;
};

} // namespace vnt::tfl::internal
