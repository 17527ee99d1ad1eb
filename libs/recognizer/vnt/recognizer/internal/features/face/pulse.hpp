#pragma once
// The pulse feature: the heart rate, in beats per minute, from the slow periodic change of skin
// colour on the first tracked face. Each frame with a fitted face samples the colour of the 377
// pulse vertices of the head mesh (projected with the face's camera record), reduces them to one
// number (the mean Lab hue angle, skipped points counted as 0) and feeds it with its time into
// pulse_detector, which looks for the strongest rate between 50 and 130 over the last 10 seconds.
// Published in the postprocess step as a vnt::pulse_event: warm-up progress in percent and the
// last rate found. A frame without a face drops the detector, so the next face starts afresh.
//
// Time comes from a clock seam returning whole microseconds (the steady clock by default).
// Threads: touched only from the feature's postprocess step.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::features {

// Least-squares sine fit of the detrended samples in a sliding window, one bin per whole rate.
class pulse_detector {
public:
    pulse_detector(int window_ms, int min_bpm, int max_bpm, double first_sample);

    // The estimate in whole beats per minute; -2 while the window is not yet full; -1 when the
    // spectrum has no distinct peak.
    int update(double t_ms, double sample);
    // Steps 8 on of update over `smoothed`: the ratio test, then the estimate follows the peak.
    int follow_peak(double t_ms);

    struct window_entry {
        double time = 0.0;
        std::vector<double> first;
        std::vector<double> second;
    };

    double last_time = 0.0;
    int32_t min_bpm;
    int32_t max_bpm;
    int32_t bin_count;
    int32_t sample_count = 0;
    std::vector<double> omega;
    std::vector<double> sum_x_cos, sum_x_sin, sum_cos, sum_sin, sum_cos2, sum_sin2;
    double window_ms;
    std::deque<window_entry> weighted_terms, basis_terms, squared_terms;
    bool window_full = false;
    double mean;
    double alpha = 0.25;
    std::vector<double> power;
    std::vector<double> smoothed;
    double estimate = -1.0;
    double start_time = 0.0;
};

// The RGB bytes of the given pixels (inside the image) as 1 x N 3-channel bytes, equal to those of
// nn::full_image_to_mat at the same places; only the pixels' neighbourhood is converted.
cv::Mat sample_image_rgb(const full_image_t& image, const std::vector<cv::Point>& pixels);

class pulse : public base<pulse> {
public:
    using clock_us = std::function<int64_t()>;

    pulse();
    explicit pulse(clock_us clock);

    void postprocess_impl(frame_data& frame, frame_data& previous) override;

    std::unique_ptr<pulse_detector> detector;
    float last_pulse = 0.f;

private:
    clock_us m_clock;
};

} // namespace vnt::features
