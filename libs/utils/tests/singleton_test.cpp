/*
 * Races eight threads to the first instance() call and checks that one construction served them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vnt/utils/singleton.hpp"

namespace {

std::atomic<int> constructions{0};

class counted : public vnt::singleton<counted> {
    friend class vnt::singleton<counted>;
    counted() { ++constructions; }
};

TEST(singleton, creates_one_object_on_first_use_across_threads) {
    EXPECT_EQ(constructions, 0);
    std::vector<std::thread> threads;
    std::vector<counted*> seen(8, nullptr);
    // Each thread writes its own element, so the vector needs no lock; i is copied because the
    // loop changes it.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &counted::instance(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(constructions, 1);
    for (counted* object : seen) EXPECT_EQ(object, &counted::instance());
}

} // namespace
