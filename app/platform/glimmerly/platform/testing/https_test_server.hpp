#pragma once
// The HTTPS server of the web view tests, and helpers that run the GLib main loop of the test's
// thread until something happens.
#include "glimmerly/platform/https_server.hpp"

namespace glimmerly::test {

using https_test_server = glimmerly::https_server;

// Runs the default GLib main context until the condition holds or the time is up; returns the
// condition's last value.
template <typename Condition>
bool run_until(Condition condition, int timeout_ms = 10000);

bool iterate_main_context_for(int milliseconds);

} // namespace glimmerly::test

#include <chrono>

namespace glimmerly::test {

void iterate_main_context_once();

template <typename Condition>
bool run_until(Condition condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        iterate_main_context_once();
    }
    return true;
}

} // namespace glimmerly::test
