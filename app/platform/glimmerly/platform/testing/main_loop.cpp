/*
 * Pumps the default GLib main context for tests, one blocking iteration at a time, each bounded by
 * a short timer so that run_until can test its condition again.
 */
#include "glimmerly/platform/testing/https_test_server.hpp"

#include <glib.h>

namespace glimmerly::test {

void iterate_main_context_once() {
    // Wakes at least every 10 ms so deadlines are noticed.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Detaches a tick that has not fired yet.
    g_source_destroy(tick);
    g_source_unref(tick);
}

bool iterate_main_context_for(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return run_until([&] { return std::chrono::steady_clock::now() >= deadline; }, milliseconds + 1000);
}

} // namespace glimmerly::test
