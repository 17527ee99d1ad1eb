/*
 * Keeps the id of the exclusive holder beside a std::shared_mutex. lock and both shared calls
 * compare the caller with it and reach the mutex only when they differ, while unlock goes by the
 * depth alone.
 */
#include "vnt/utils/shared_recursive_mutex.hpp"

namespace vnt {

void shared_recursive_mutex::lock() {
    const auto self = std::this_thread::get_id();
    // Only the calling thread ever stores its own id, so this comparison is reliable without
    // holding the mutex.
    if (m_owner.load() == self) {
        ++m_depth;
        return;
    }
    m_mutex.lock();
    m_owner.store(self);
    m_depth = 1;
}

void shared_recursive_mutex::unlock() {
    if (m_depth > 1) {
        --m_depth;
        return;
    }
    // Cleared before the release: a later store could wipe the id of the thread that locked next.
    m_owner.store(std::thread::id{});
    m_depth = 0;
    m_mutex.unlock();
}

void shared_recursive_mutex::lock_shared() {
    if (m_owner.load() != std::this_thread::get_id()) m_mutex.lock_shared();
}

void shared_recursive_mutex::unlock_shared() {
    if (m_owner.load() != std::this_thread::get_id()) m_mutex.unlock_shared();
}

} // namespace vnt
