/*
 * Checks where tasks run and how their results come back, using the shared default and inline
 * schedulers and a locally owned pool. Tasks report their thread id, which is compared with the
 * caller's. A further test pins the version strings, which must be updated together with the
 * version.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "vnt/utils/task_scheduler.hpp"
#include "vnt/utils/version.hpp"

TEST(task_scheduler, process_wide_schedulers_are_single_objects) {
    EXPECT_EQ(&vnt::get_default_scheduler(), &vnt::get_default_scheduler());
    EXPECT_EQ(&vnt::get_inline_scheduler(), &vnt::get_inline_scheduler());
    // The cast brings both addresses to the common interface type so that they can be compared.
    EXPECT_NE(static_cast<vnt::i_task_scheduler*>(&vnt::get_inline_scheduler()), &vnt::get_default_scheduler());
}

TEST(task_scheduler, inline_finishes_before_returning_and_default_runs_elsewhere) {
    const auto caller = std::this_thread::get_id();
    std::thread::id inline_thread;
    auto done = async::spawn(vnt::get_inline_scheduler(), [&] { inline_thread = std::this_thread::get_id(); });
    // Nothing has waited on the task yet, so ready() shows that spawn itself ran it to the end.
    EXPECT_TRUE(done.ready());
    EXPECT_EQ(inline_thread, caller);

    auto pooled = async::spawn(vnt::get_default_scheduler(), [] { return std::this_thread::get_id(); });
    EXPECT_NE(pooled.get(), caller);
}

TEST(task_scheduler, a_failed_parent_carries_its_exception_through_continuations) {
    bool continued = false;
    auto chain = async::spawn(vnt::get_default_scheduler(), []() -> int {
                     throw std::runtime_error("feature failed");
                 }).then(vnt::get_inline_scheduler(), [&](int) {
                       continued = true;
                   }).then(vnt::get_default_scheduler(), [] { return 1; });
    try {
        chain.get();
        // Reached if get() returns normally, which would mean the exception was lost.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "feature failed");
    }
    EXPECT_FALSE(continued);
}

TEST(version, strings) {
    EXPECT_EQ(vnt::utils::get_vantor_sdk_version(), "1.12.1-g8d30c23afd");
    EXPECT_EQ(vnt::utils::get_vantor_sdk_resources_version(), "5.0.0");
    EXPECT_EQ(vnt::utils::sdk_version_string(), "1.12.1-g8d30c23afd");
    EXPECT_EQ(vnt::utils::resources_version_string(), "5.0.0");
}

TEST(task_scheduler, threadpool_scheduler_runs_on_its_one_worker_and_joins_it) {
    std::thread::id first;
    std::thread::id second;
    {
        vnt::threadpool_scheduler pool(1);
        // get() waits for the task, so the id is stored before the next spawn and before the pool
        // is destroyed.
        first = async::spawn(pool, [] { return std::this_thread::get_id(); }).get();
        second = async::spawn(pool, [] { return std::this_thread::get_id(); }).get();
    }
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_EQ(first, second);
}
