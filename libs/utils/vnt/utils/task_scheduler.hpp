#pragma once
// Where engine tasks run. Code that creates tasks receives an i_task_scheduler, so the same code
// runs on the task library's default thread pool or at once on the calling thread:
//   async::spawn(vnt::get_default_scheduler(), work);
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <cstddef>

#include <vnt/async/async.hpp>

namespace vnt {

class i_task_scheduler {
public:
    virtual ~i_task_scheduler() = default;
    // Runs the task at some point (the task library calls this).
    virtual void schedule(async::task_run_handle t) = 0;
};

// Hands each task to the task library's default thread pool.
class default_scheduler : public i_task_scheduler {
public:
    void schedule(async::task_run_handle t) override;
};

// Runs each task at once on the calling thread, before schedule returns.
class inline_scheduler : public i_task_scheduler {
public:
    void schedule(async::task_run_handle t) override;
};

// Owns a pool of its own with a fixed number of worker threads and hands each task to it. The
// destructor lets the workers finish every queued task and joins them; it must not run on one of
// those workers.
class threadpool_scheduler : public i_task_scheduler {
public:
    explicit threadpool_scheduler(std::size_t thread_count);
    void schedule(async::task_run_handle t) override;

private:
    async::threadpool_scheduler m_pool;
};

// The process-wide schedulers, created on first use.
i_task_scheduler& get_default_scheduler();
inline_scheduler& get_inline_scheduler();

} // namespace vnt
