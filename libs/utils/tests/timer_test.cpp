/*
 * Tests a timer that counts up in seconds and one that wraps at a given period. Real sleeps are
 * used, so most checks are lower bounds or compare two timers, which a slow machine can't upset.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "vnt/utils/timer.hpp"

namespace {

using namespace std::chrono_literals;

TEST(simple_timer, counts_seconds_since_start_and_restarts_on_reset) {
    vnt::timer::simple timer;
    std::this_thread::sleep_for(30ms);
    const double before_reset = timer.time();
    EXPECT_GE(before_reset, 0.030);
    EXPECT_LT(before_reset, 10.0); // seconds, not milliseconds
    vnt::timer::simple total;      // started before the reset
    timer.reset();
    const double after = timer.time();
    EXPECT_GE(after, 0.0);
    // total began earlier and is read later, so it can't be behind a timer that was truly reset.
    EXPECT_LE(after, total.time());
}

TEST(periodic_timer, reads_the_position_within_the_period) {
    constexpr double period = 0.02;
    vnt::timer::periodic timer(period);
    vnt::timer::simple elapsed;
    double previous = timer.time();
    bool wrapped = false;
    // The two-second cap, a hundred periods of 0.02 s, ends the loop if the position never wraps.
    while (!wrapped && elapsed.time() < 2.0) {
        const double now = timer.time();
        ASSERT_GE(now, 0.0);
        ASSERT_LT(now, period);
        // A reading below the previous one, such as 0.001 after 0.019, means a new period began.
        if (now < previous) wrapped = true;
        previous = now;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(wrapped) << "the time never went back to the start of a period";
}

TEST(periodic_timer, set_period_stores_the_period_and_restarts) {
    vnt::timer::simple total;
    vnt::timer::periodic timer(0.05);
    std::this_thread::sleep_for(30ms);
    timer.set_period(1000.0);
    // Read before total, so the difference holds at least the 30 ms slept before the restart.
    const double after = timer.time();
    // The 30 ms before set_period are not counted.
    EXPECT_GE(total.time() - after, 0.03);
    std::this_thread::sleep_for(60ms);
    // Past the old period of 0.05 s the position keeps growing under the new period.
    EXPECT_GE(timer.time(), 0.06);
}

TEST(periodic_timer, reset_restarts_the_period) {
    vnt::timer::simple total;
    vnt::timer::periodic timer(1000.0);
    std::this_thread::sleep_for(30ms);
    timer.reset();
    const double after = timer.time();
    EXPECT_GE(total.time() - after, 0.03);
}

TEST(periodic_timer, a_zero_period_gives_nan) {
    vnt::timer::periodic timer(0.0);
    // NaN compares unequal even to itself, so an equality check could not work here.
    EXPECT_TRUE(std::isnan(timer.time()));
}

} // namespace
