#pragma once
// The bounds the engine puts on what one effect may take: the time of one script call, the memory
// of its scripts, and the size of its configuration. Effects are untrusted, so every bound has a
// default well above any real effect; "vantor.config" may set them (see vnt::config).
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <chrono>
#include <cstddef>

namespace vnt {

struct engine_limits {
    // Every call into a script ends after this long (the stopped call is reported as terminated).
    std::chrono::milliseconds script_time_limit{250};
    // The memory an effect's scripts may hold; past it the effect's script is stopped.
    std::size_t script_heap_budget = std::size_t{512} << 20;
    // An effect configuration with more entities, parameters or bytes is refused.
    std::size_t max_entities = 50'000;
    std::size_t max_parameters = 50'000;
    std::size_t max_config_bytes = std::size_t{50} << 20;

    // The process-wide limits (defaults until `set`).
    static engine_limits current();
    static void set(const engine_limits& limits);
};

} // namespace vnt
