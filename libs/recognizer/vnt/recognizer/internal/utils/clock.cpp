/*
 * Every reading goes through one atomic function pointer: while it is null the standard steady
 * clock answers, otherwise the installed function is called on the reader's own thread.
 */
#include "vnt/recognizer/internal/utils/clock.hpp"

#include <atomic>

namespace vnt::utils {

namespace {
std::atomic<clock_source> g_source{nullptr};
} // namespace

steady_time steady_now() noexcept {
    // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
    // call.
    const auto source = g_source.load(std::memory_order_acquire);
    return source ? source() : std::chrono::steady_clock::now();
}

uint64_t steady_now_ns() noexcept {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady_now().time_since_epoch()).count());
}

void set_clock_source(clock_source source) noexcept { g_source.store(source, std::memory_order_release); }

} // namespace vnt::utils
