/*
 * Both timers store only a start point and work out the time when asked, so nothing runs between
 * calls. The steady clock never goes back, so changes to the system time do not disturb them.
 */
#include "vnt/utils/timer.hpp"

#include <cmath>

namespace vnt::timer {

namespace {
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

simple::simple() : m_start(std::chrono::steady_clock::now()) {}

void simple::reset() { m_start = std::chrono::steady_clock::now(); }

double simple::time() const { return seconds_since(m_start); }

periodic::periodic(double period_seconds) : m_start(std::chrono::steady_clock::now()), m_period(period_seconds) {}

void periodic::reset() { m_start = std::chrono::steady_clock::now(); }

void periodic::set_period(double period_seconds) {
    m_period = period_seconds;
    // Restarting puts the position at 0 instead of somewhere inside the new period.
    reset();
}

// With a period of 2, 5.5 seconds after the start give 1.5.
double periodic::time() const { return std::fmod(seconds_since(m_start), m_period); }

} // namespace vnt::timer
