/*
 * Adapts the task library's schedulers to the virtual i_task_scheduler interface: each schedule
 * call moves its handle on to the default pool, the inline scheduler or an owned pool, and keeps
 * no state of its own. The two getters share one object each across the process. The version
 * strings are fixed in the code.
 */
#include "vnt/utils/task_scheduler.hpp"

#include "vnt/utils/version.hpp"

namespace vnt {

void default_scheduler::schedule(async::task_run_handle t) {
    async::default_threadpool_scheduler().schedule(std::move(t));
}

void inline_scheduler::schedule(async::task_run_handle t) { async::inline_scheduler().schedule(std::move(t)); }

threadpool_scheduler::threadpool_scheduler(std::size_t thread_count) : m_pool(thread_count) {}

void threadpool_scheduler::schedule(async::task_run_handle t) { m_pool.schedule(std::move(t)); }

i_task_scheduler& get_default_scheduler() {
    // Initialisation of a local static is thread-safe, so the first callers may race.
    static default_scheduler scheduler;
    return scheduler;
}

inline_scheduler& get_inline_scheduler() {
    static inline_scheduler scheduler;
    return scheduler;
}

namespace utils {

std::string get_vantor_sdk_version() { return "1.12.1-g8d30c23afd"; }

std::string get_vantor_sdk_resources_version() { return "5.0.0"; }

std::string sdk_version_string() { return get_vantor_sdk_version(); }

std::string resources_version_string() { return get_vantor_sdk_resources_version(); }

} // namespace utils
} // namespace vnt
