#pragma once
// The video tracks' clock for tests: while a stepped_clock lives, the tracks read its time, in
// microseconds, and only the test moves it. One at a time.
#include <atomic>
#include <cstdint>

#include "vnt/video_player/video_track.hpp"

namespace vnt::test {

class stepped_clock {
public:
    stepped_clock() { video_clock::set_source(&read); }
    ~stepped_clock() { video_clock::set_source(nullptr); }
    stepped_clock(const stepped_clock&) = delete;
    stepped_clock& operator=(const stepped_clock&) = delete;
    void set(std::int64_t us) { now().store(us); }
    void advance(std::int64_t us) { now().fetch_add(us); }

private:
    static std::atomic<std::int64_t>& now() {
        static std::atomic<std::int64_t> value{1'000'000};
        return value;
    }
    static std::int64_t read() { return now().load(); }
};

} // namespace vnt::test
