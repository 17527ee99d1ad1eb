/*
 * Checks that a lock on a file belongs to one lock object at a time and is freed by that object's
 * destructor, and that failures are reported as a state to read from result().
 */
#include "glimmerly/services/instance_lock.hpp"

#include <vnt/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using glimmerly::instance_lock;

TEST(InstanceLock, ASecondTakerFindsTheFirstUntilItLetsGo) {
    vnt::test::temp_dir dir;
    {
        instance_lock first(dir / "share" / "Glimmerly.lock");
        ASSERT_EQ(first.result(), instance_lock::state::taken);
        // Refused although both objects live in one process, so the holder reported is this test's
        // own process id.
        instance_lock second(dir / "share" / "Glimmerly.lock");
        EXPECT_EQ(second.result(), instance_lock::state::held_elsewhere);
        EXPECT_EQ(second.holder(), ::getpid());
    }
    instance_lock again(dir / "share" / "Glimmerly.lock");
    EXPECT_EQ(again.result(), instance_lock::state::taken);
}

TEST(InstanceLock, AFolderThatCannotBeMadeGivesNoLock) {
    vnt::test::temp_dir dir;
    const auto file = dir.write("file", "x");
    // The parent of the lock path is a regular file, so no folder can be created there.
    instance_lock lock(file / "Glimmerly.lock");
    EXPECT_EQ(lock.result(), instance_lock::state::unavailable);
}

TEST(InstanceLock, OnlyThisProgramCountsAsItself) {
    EXPECT_TRUE(glimmerly::runsThisProgram(::getpid()));
    EXPECT_FALSE(glimmerly::runsThisProgram(1));
    EXPECT_FALSE(glimmerly::runsThisProgram(0));
}

} // namespace
