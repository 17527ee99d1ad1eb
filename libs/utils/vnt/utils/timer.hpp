#pragma once
// Steady-clock timers: `simple` measures the seconds since its start, `periodic` the position
// within the current period.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <chrono>

namespace vnt::timer {

class simple {
public:
    simple();
    void reset();
    // Seconds elapsed since construction or the last reset.
    double time() const;

private:
    std::chrono::steady_clock::time_point m_start;
};

class periodic {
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
