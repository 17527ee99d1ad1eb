#pragma once
// Two smoothers of point sets that a network or a fit produces anew every frame, in one object:
//
// - `filter`: an adaptive one-step smoother of interleaved x, y coordinates. Each coordinate moves
//   towards its input by a factor that grows with the speed it moved at the previous step, measured
//   against the size of the point set, so slow jitter is damped and real motion passes. After
//   construction or reset the first call takes its input as the state, the next four smooth without
//   changing their input (warm-up), later calls return smoothed values. A call with another length
//   re-initialises (unchanged output) and smoothing resumes after it without a new warm-up.
// - `filter_with_prior`: the mean of the last three landmark vectors and of the matching latent
//   vectors; false (both unchanged) for the first three calls after a reset.
//
// Time comes from a clock of whole microseconds (the steady clock unless the owner gives another);
// a step that the clock says took no time counts as 1 us, and a point set without extent gives the
// rest factor 1/3, so no step yields a NaN. Not thread-safe; held by value by its owner.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace vnt {

class landmarks_filter {
public:
    using clock_us = std::function<int64_t()>;

    landmarks_filter();
    explicit landmarks_filter(clock_us clock);

    // Speeds and previous values to 0 (lengths kept), both state machines back to their start.
    void reset();
    void filter(std::vector<float>& points);
    bool filter_with_prior(std::vector<float>& landmarks, std::vector<float>& latents);

    static int64_t steady_now_us();

private:
    void smooth(const std::vector<float>& in, std::vector<float>& out);

    clock_us m_clock;
    bool m_first_frame = true;
    std::vector<float> m_speed;
    std::vector<float> m_prev;
    std::vector<float> m_scratch;
    int64_t m_last_time_us = 0;
    uint32_t m_warmup = 0;
    std::array<std::vector<float>, 3> m_lms_prior;
    std::array<std::vector<float>, 3> m_lats_prior;
    uint32_t m_prior_count = 0;
};

} // namespace vnt
