#pragma once
// Steady-clock timers: `simple` measures the seconds since its start, `periodic` the position
// within the current period.
#include <chrono>

#include "vnt/utils/export.hpp"

namespace vnt::timer {

class VNT_EXPORT simple {
public:
    simple();
    void reset();
    // Seconds elapsed since construction or the last reset.
    double time() const;

private:
    std::chrono::steady_clock::time_point m_start;
};

class VNT_EXPORT periodic {
public:
    explicit periodic(double period_seconds);
    void reset();
    // Stores the new period and restarts the timer.
    void set_period(double period_seconds);
    // Elapsed seconds modulo the period (NaN for a period of zero).
    double time() const;

private:
    std::chrono::steady_clock::time_point m_start;
    double m_period;
};

} // namespace vnt::timer
