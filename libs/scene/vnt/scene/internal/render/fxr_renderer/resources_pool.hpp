#pragma once
// A handler-indexed pool of render resources of one kind (texture records, index sources,
// drawables) that the builders fill before the GPU device exists. A handler is a position in the
// resource vector; a released slot stays in place, reset to the factory's value, and its handler is
// handed out again, last released first.
//
// At the build a builder hands the resources over with hand_over: the pool empties but keeps
// numbering, so a resource allocated afterwards never gets the handler of a built one.
//
// Errors: get and release refuse a handler never issued ("handler < m_resources.size()") and a
// released one ("!m_resource_is_free_flags[handler]") with the engine's std::logic_error; a handler
// issued before hand_over is refused as never issued. One thread.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "vnt/utils/error.hpp"

namespace vnt {

template <typename T>
class resources_pool {
public:
    explicit resources_pool(std::function<T()> default_factory) : m_default_factory(std::move(default_factory)) {}

    // A slot for a new resource, value-initialised; its handler goes to `handler`.
    T& allocate(uint32_t& handler) {
        if (m_free_handlers.empty()) {
            handler = m_first_handler + static_cast<uint32_t>(m_resources.size());
            m_resource_is_free_flags.push_back(false);
            m_resources.emplace_back();
            return m_resources.back();
        }
        const uint32_t index = m_free_handlers.back();
        m_free_handlers.pop_back();
        m_resource_is_free_flags[index] = false;
        m_resources[index] = T{};
        handler = m_first_handler + index;
        return m_resources[index];
    }

    // Wide handlers are taken as they are, so one with upper bits set is refused rather than cut.
    T& get(uint64_t handler) { return m_resources[checked_index(handler)]; }
    const T& get(uint64_t handler) const { return m_resources[checked_index(handler)]; }

    void release(uint64_t handler) {
        const std::size_t index = checked_index(handler);
        m_resources[index] = m_default_factory();
        m_resource_is_free_flags[index] = true;
        m_free_handlers.push_back(static_cast<uint32_t>(index));
    }

    // True for a live handler: issued and not released.
    bool is_live(uint64_t handler) const {
        if (handler < m_first_handler) return false;
        const uint64_t index = handler - m_first_handler;
        return index < m_resources.size() && !m_resource_is_free_flags[index];
    }

    std::vector<T>& resources() { return m_resources; }
    const std::vector<T>& resources() const { return m_resources; }

    // Empties the pool; numbering starts again where it started before.
    void clear() {
        m_resources.clear();
        m_free_handlers.clear();
        m_resource_is_free_flags.clear();
    }

    // Moves the resources out (a resource's handler minus first_handler() is its position there)
    // and empties the pool; later handlers continue after the last one handed over.
    std::vector<T> hand_over() {
        std::vector<T> out = std::move(m_resources);
        m_first_handler += static_cast<uint32_t>(out.size());
        clear();
        return out;
    }

    // The handler of the pool's first slot: 0 until the first hand_over.
    uint32_t first_handler() const { return m_first_handler; }

private:
    std::size_t checked_index(uint64_t wide_handler) const {
        // Below the first slot, or with upper bits set, no slot holds the handler.
        const uint64_t handler = wide_handler >= m_first_handler ? wide_handler - m_first_handler : ~uint64_t(0);
        VNT_CHECK(handler < m_resources.size());
        VNT_CHECK(!m_resource_is_free_flags[handler]);
        return static_cast<std::size_t>(handler);
    }

    std::vector<T> m_resources;
    std::vector<uint32_t> m_free_handlers;
    std::vector<bool> m_resource_is_free_flags;
    std::function<T()> m_default_factory;
    uint32_t m_first_handler = 0;
};

} // namespace vnt
