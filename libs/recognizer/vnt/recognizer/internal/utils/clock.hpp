#pragma once
// The steady clock as the recognizer reads it: its frame timing and the performance meters go through
// this one seam, which tests replace with a clock of their own.
#include <chrono>
#include <cstdint>

namespace vnt::utils {

using steady_time = std::chrono::steady_clock::time_point;
using clock_source = steady_time (*)();

// std::chrono::steady_clock::now(), or the installed source.
steady_time steady_now() noexcept;
// Nanoseconds of steady_now() since the clock's epoch.
uint64_t steady_now_ns() noexcept;

// Tests only: every later reading comes from `source`; nullptr restores the steady clock. Any thread.
void set_clock_source(clock_source source) noexcept;

} // namespace vnt::utils
