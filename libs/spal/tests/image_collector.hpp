#pragma once
// Collects the images a camera delivers; lets a test wait for a count.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "vnt/types/full_image.hpp"

namespace vnt::test {

struct image_collector {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<full_image_t> images;

    std::function<void(full_image_t)> callback() {
        return [this](full_image_t image) {
            std::lock_guard<std::mutex> guard(lock);
            images.push_back(std::move(image));
            arrived.notify_all();
        };
    }
    // Width and height of the first image.
    std::pair<uint32_t, uint32_t> first_size() {
        std::lock_guard<std::mutex> guard(lock);
        const auto format = images.at(0).get_format();
        return {format.width, format.height};
    }
    bool wait_for(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, limit, [&] { return images.size() >= count; });
    }
};

} // namespace vnt::test
