#pragma once
// Helpers of the recognizer's tests: frames with a small image, registry entries of test features,
// a settable clock, and access to a recognizer's state.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

#include "vnt/recognizer/internal/recognizer_impl.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/recognizer/recognizer.hpp"
#include "vnt/recognizer/testing/test_features.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::test {

// A 4x2 RGB image, turned by `orientation`.
inline full_image_t small_image(camera_orientation orientation = camera_orientation::deg_0) {
    std::shared_ptr<unsigned char> pixels(new unsigned char[4 * 2 * 3](), std::default_delete<unsigned char[]>());
    return full_image_t(
        bpc8_image_t(pixels, interfaces::pixel_format::rgb, image_format(4, 2, orientation, false, 0, std::nullopt)));
}

inline frame_data make_frame(uint64_t number, bool with_image = true) {
    frame_data frame;
    frame.frame_number = number;
    if (with_image) frame.add_new_data<full_image_t>(small_image());
    return frame;
}

// A registry entry of test_feature<N> with the script and dependencies.
template <int N>
feature_entry test_entry(feature_script script, std::initializer_list<uint64_t> dependencies = {}) {
    feature_entry entry;
    entry.id = test_feature<N>::class_id();
    entry.name = feature_name(N);
    entry.factory = [script](features::options_storage&) -> std::shared_ptr<interfaces::feature> {
        return std::make_shared<test_feature<N>>(script);
    };
    std::size_t i = 0;
    for (auto d : dependencies) entry.dependencies[i++] = d;
    return entry;
}

template <int N>
unsigned int id() {
    return test_feature<N>::class_id();
}

// The clock of the recognizer's timing and meters, moved by hand while it lives.
class fake_clock {
public:
    fake_clock() {
        now_ns() = 1'000'000'000;
        utils::set_clock_source(&read);
    }
    ~fake_clock() { utils::set_clock_source(nullptr); }
    fake_clock(const fake_clock&) = delete;
    fake_clock& operator=(const fake_clock&) = delete;

    static void advance(std::chrono::nanoseconds d) { now_ns() += d.count(); }
    static void advance_ms(int64_t ms) { advance(std::chrono::milliseconds(ms)); }

private:
    static std::atomic<int64_t>& now_ns() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    static utils::steady_time read() { return utils::steady_time(std::chrono::nanoseconds(now_ns().load())); }
};

// Waits for every scheduled cycle of the recognizer to end.
inline void wait_cycles(recognizer& r) { r.get_impl().current_task().wait(); }

} // namespace vnt::test
