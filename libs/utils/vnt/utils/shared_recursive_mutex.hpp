#pragma once
// A reader/writer mutex whose exclusive side is recursive for the thread that holds it; that thread
// also passes through shared locks without waiting. Use it through std::unique_lock and
// std::shared_lock.
//
// Rules for callers: only the owner unlocks, once per lock; a thread holding only a shared lock must
// not call lock (no upgrade); a thread that is not the owner takes at most one shared lock at a
// time; shared locks taken by the owner inside its exclusive section are released inside it.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <thread>

namespace vnt {

class shared_recursive_mutex {
public:
    shared_recursive_mutex() = default;
    shared_recursive_mutex(const shared_recursive_mutex&) = delete;
    shared_recursive_mutex& operator=(const shared_recursive_mutex&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    std::shared_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    // How often the owner holds the exclusive lock; touched only by the owner.
    std::uint32_t m_depth = 0;
};

} // namespace vnt
