/*
 * Exercises a mutex that its exclusive owner may lock again, in exclusive or shared mode, while
 * other threads see ordinary reader and writer locking. The blocking tests put a contender on a
 * second thread, wait for the settle time, check that it has not got through, then release the
 * lock and join. The last test runs nested locking under load and looks for a half-finished
 * update.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "vnt/utils/shared_recursive_mutex.hpp"

namespace {

using namespace std::chrono_literals;

// Time a blocked thread is given to show that it is still blocked.
constexpr auto settle = 50ms;

// Runs `take` on another thread and records when it has returned.
class contender {
public:
    template <typename Take>
    explicit contender(Take take)
        : m_thread([this, take] {
              take();
              m_entered = true;
          }) {}
    // Destroying a joinable std::thread ends the program, so a test that leaves early still has to
    // join here.
    ~contender() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool entered() const { return m_entered; }
    void join() { m_thread.join(); }

private:
    // Declared before m_thread because members are initialised in this order: the flag must exist
    // before the new thread can set it.
    std::atomic<bool> m_entered{false};
    std::thread m_thread;
};

TEST(shared_recursive_mutex, the_owner_releases_only_with_its_last_unlock) {
    vnt::shared_recursive_mutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.lock();
    contender reader([&] {
        mutex.lock_shared();
        mutex.unlock_shared();
    });
    // Two unlocks against three locks leave one level held, so the reader must still be waiting.
    mutex.unlock();
    mutex.unlock();
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(reader.entered());
    mutex.unlock();
    reader.join();
    EXPECT_TRUE(reader.entered());
}

TEST(shared_recursive_mutex, the_owner_passes_through_shared_locks) {
    vnt::shared_recursive_mutex mutex;
    {
        std::unique_lock exclusive(mutex);
        std::shared_lock shared(mutex); // would deadlock on a plain shared_mutex
        // The guards unlock in reverse order: again, shared, then exclusive. The first two must
        // leave the mutex owned.
        std::unique_lock again(mutex);
    }
    // Free again: another thread gets the exclusive lock at once.
    contender writer([&] { std::unique_lock lock(mutex); });
    writer.join();
    EXPECT_TRUE(writer.entered());
}

TEST(shared_recursive_mutex, a_writer_waits_for_every_reader) {
    vnt::shared_recursive_mutex mutex;
    std::atomic<int> readers_in{0};
    std::atomic<bool> release_first{false}, release_second{false};
    auto reader = [&](std::atomic<bool>& release) {
        std::shared_lock lock(mutex);
        ++readers_in;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    std::thread first(reader, std::ref(release_first));
    std::thread second(reader, std::ref(release_second));
    while (readers_in < 2) std::this_thread::sleep_for(1ms); // readers share the mutex

    contender writer([&] { std::unique_lock lock(mutex); });
    std::this_thread::sleep_for(settle);
    // EXPECT lets the test carry on to the joins. An early return would destroy first and second
    // while joinable and end the program.
    EXPECT_FALSE(writer.entered());
    // Readers leave one at a time: with the count down from two to one, the writer must stay
    // blocked.
    release_first = true;
    first.join();
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(writer.entered());
    release_second = true;
    second.join();
    writer.join();
    EXPECT_TRUE(writer.entered());
}

TEST(shared_recursive_mutex, a_former_owner_takes_real_shared_locks) {
    vnt::shared_recursive_mutex mutex;
    mutex.lock();
    mutex.unlock();
    // The earlier ownership by this same thread must be forgotten. If it were still taken for the
    // owner, this call would pass through without a real lock and the writer would get in.
    mutex.lock_shared();
    contender writer([&] { std::unique_lock lock(mutex); });
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(writer.entered());
    mutex.unlock_shared();
    writer.join();
    EXPECT_TRUE(writer.entered());
}

TEST(shared_recursive_mutex, nested_writers_and_readers_on_many_threads_keep_the_data_consistent) {
    vnt::shared_recursive_mutex mutex;
    // Plain longs on purpose: the mutex alone orders access to them.
    long a = 0, b = 0; // written together under the exclusive lock
    std::atomic<bool> torn{false};
    constexpr int writers = 4, readers = 4, rounds = 2000;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                std::unique_lock outer(mutex);
                // From here until ++b the two values differ. A reader let in by mistake during the
                // nested locks could see, for example, a = 5 and b = 4.
                ++a;
                {
                    std::unique_lock inner(mutex);
                    std::shared_lock look(mutex);
                    ++b;
                }
                if (a != b) torn = true;
            }
        });
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                std::shared_lock lock(mutex);
                if (a != b) torn = true;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    // Four writers with 2000 rounds make 8000; a lost increment would give less.
    EXPECT_EQ(a, long{writers} * rounds);
    EXPECT_EQ(b, long{writers} * rounds);
}

} // namespace
