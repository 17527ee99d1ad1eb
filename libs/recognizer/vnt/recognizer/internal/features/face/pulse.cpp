/*
 * Estimates the pulse rate from small colour changes of the facial skin. For each frame
 * postprocess_impl projects a fixed set of mesh vertices into the image, reduces their colours to
 * one number and passes it with its time to pulse_detector::update. The detector correlates the
 * samples of a sliding window with a cosine and a sine for every whole rate in its range, and
 * follow_peak moves the reported rate towards the strongest one. Losing the face or the image
 * drops the detector, so the window must fill again. Detector times are milliseconds.
 */
#include "vnt/recognizer/internal/features/face/pulse.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vnt/head_model/pulse_tables.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

// There is one bin per whole beat per minute, so 50 to 130 gives 81 bins, and the smoothing in
// update needs at least two. omega is in radians per millisecond: 60 beats give 0.00628, one turn
// per second. Starting the mean at the first sample makes the first deviation 0.
pulse_detector::pulse_detector(int window, int min_rate, int max_rate, double first_sample)
    : min_bpm(min_rate), max_bpm(max_rate), bin_count(max_rate - min_rate + 1), window_ms(window), mean(first_sample) {
    const auto n = static_cast<std::size_t>(bin_count);
    omega.resize(n);
    for (std::size_t i = 0; i < n; ++i) omega[i] = static_cast<double>(static_cast<int>(i) + min_bpm) * 6.28 / 60000.0;
    for (auto* v : {&sum_x_cos, &sum_x_sin, &sum_cos, &sum_sin, &sum_cos2, &sum_sin2, &power, &smoothed})
        v->assign(n, 0.0);
}

// Times must not decrease, since old samples leave from the front. Returns -2 until the window has
// filled once, -1 when no peak stands out, otherwise the rate.
int pulse_detector::update(double t, double x) {
    const auto n = static_cast<std::size_t>(bin_count);
    // The terms of each sample are kept so that exactly the same values can be subtracted when it
    // leaves; the sums then never need a pass over the whole window.
    weighted_terms.push_back({t, std::vector<double>(n), std::vector<double>(n)});
    basis_terms.push_back({t, std::vector<double>(n), std::vector<double>(n)});
    squared_terms.push_back({t, std::vector<double>(n), std::vector<double>(n)});
    ++sample_count;
    // The mean follows the signal exponentially, and its step d is what gets correlated, so the
    // slow drift of the skin colour largely drops out.
    const double d = (x - mean) * alpha;
    mean += d;
    auto& w = weighted_terms.back();
    auto& b = basis_terms.back();
    auto& s = squared_terms.back();
    for (std::size_t i = 0; i < n; ++i) {
        const double theta = t * omega[i];
        const double c = std::cos(theta), sn = std::sin(theta);
        w.first[i] = c * d;
        w.second[i] = sn * d;
        b.first[i] = c;
        b.second[i] = sn;
        s.first[i] = c * c;
        s.second[i] = sn * sn;
        sum_x_cos[i] += w.first[i];
        sum_x_sin[i] += w.second[i];
        sum_cos[i] += c;
        sum_sin[i] += sn;
        sum_cos2[i] += s.first[i];
        sum_sin2[i] += s.second[i];
    }
    // The newest sample has age 0 and always stays, so the queues can't run empty here.
    // window_full remains set after the first removal.
    while (t - weighted_terms.front().time > window_ms) {
        window_full = true;
        const auto& ow = weighted_terms.front();
        const auto& ob = basis_terms.front();
        const auto& os = squared_terms.front();
        for (std::size_t i = 0; i < n; ++i) {
            sum_x_cos[i] -= ow.first[i];
            sum_x_sin[i] -= ow.second[i];
            sum_cos[i] -= ob.first[i];
            sum_sin[i] -= ob.second[i];
            sum_cos2[i] -= os.first[i];
            sum_sin2[i] -= os.second[i];
        }
        weighted_terms.pop_front();
        basis_terms.pop_front();
        squared_terms.pop_front();
        --sample_count;
    }
    if (!window_full) return -2;

    const double count = static_cast<double>(sample_count);
    for (std::size_t i = 0; i < n; ++i) {
        // Mean square minus squared mean is the variance of the cosine or sine over the window;
        // dividing by it puts rates whose waves are unevenly covered on a comparable scale.
        const double var_c = sum_cos2[i] > 0 ? sum_cos2[i] / count - std::pow(sum_cos[i] / count, 2) : 1.0;
        const double var_s = sum_sin2[i] > 0 ? sum_sin2[i] / count - std::pow(sum_sin[i] / count, 2) : 1.0;
        power[i] = sum_x_cos[i] * sum_x_cos[i] * std::pow(1.0 - sum_cos[i] / count, 2) / var_c +
                   sum_x_sin[i] * sum_x_sin[i] * std::pow(1.0 - sum_sin[i] / count, 2) / var_s;
    }
    // The edge bins have one neighbour each and average with it. Results go to a separate array so
    // that smoothed values don't feed into the next bin: powers 2, 4, 6 give (2 + 6) * 0.5 + 4 *
    // 0.5 = 6 in the middle.
    smoothed[0] = (power[0] + power[1]) * 0.5;
    smoothed[n - 1] = (power[n - 2] + power[n - 1]) * 0.5;
    for (std::size_t i = 1; i + 1 < n; ++i) smoothed[i] = (power[i - 1] + power[i + 1]) * 0.5 + power[i] * 0.5;
    return follow_peak(t);
}

int pulse_detector::follow_peak(double t) {
    double peak = smoothed[0], total = 0.0;
    std::size_t best = 0;
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        total += smoothed[i];
        if (smoothed[i] > peak) {
            peak = smoothed[i];
            best = i;
        }
    }
    // Total over peak tells how sharp the peak is: a flat spectrum of 81 bins gives 81 and is
    // rejected, as is a peak too small to divide by. last_time still advances, so the next
    // accepted step doesn't cover the rejected time.
    const double ratio = peak > 1e-6 ? total / peak : 100.0;
    if (!(ratio <= 15.0)) { // also NaN
        last_time = t;
        return -1;
    }
    const double g = static_cast<double>(static_cast<int>(best) + min_bpm);
    // The first peak, or one within about 0.22 beats, is taken over directly. Otherwise the
    // estimate moves by 0.005 per millisecond: from 70 towards 80 it reaches 70.165 after 33 ms,
    // returned as 70.
    if ((g - estimate) * (g - estimate) < 0.05 || (g > 0 && estimate == -1.0))
        estimate = g;
    else if (g > estimate)
        estimate += 0.005 * (t - last_time);
    else if (g < estimate)
        estimate -= 0.005 * (t - last_time);
    last_time = t;
    return static_cast<int>(estimate);
}

// Returns one row with one RGB pixel per point, in the order of the points. The points must lie
// inside the image; postprocess_impl filters them before the call.
cv::Mat sample_image_rgb(const full_image_t& image, const std::vector<cv::Point>& pixels) {
    cv::Mat out(1, static_cast<int>(pixels.size()), CV_8UC3);
    if (pixels.empty()) return out;
    const auto format = image.get_format();
    const int w = static_cast<int>(format.width), h = static_cast<int>(format.height);
    if (image.has_data<bpc8_image_t>()) {
        const auto& rgb = image.get_data<bpc8_image_t>();
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const auto [r, g, b] = rgb.rgb_pixel_at(unsigned(pixels[i].x), unsigned(pixels[i].y));
            out.at<cv::Vec3b>(0, int(i)) = {r, g, b};
        }
        return out;
    }
    cv::Mat region;
    cv::Point origin(0, 0);
    // The cropped path relies on each chroma sample covering exactly 2 x 2 luma pixels, so odd
    // sizes convert the whole image.
    if (w % 2 || h % 2) {
        region = nn::full_image_to_mat(image);
    } else {
        // The chroma around the points' box, one chroma sample of margin, upsampled as the whole
        // frame's would be: inside the margin the bilinear weights and neighbours are the same.
        int x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (const auto& p : pixels) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        // The upper bounds are exclusive. For x from 101 to 120 in a 640 wide image, chroma
        // columns 49 to 61 are taken, which is luma 98 to 123.
        const int cx0 = std::max(x0 / 2 - 1, 0), cy0 = std::max(y0 / 2 - 1, 0);
        const int cx1 = std::min(x1 / 2 + 2, w / 2), cy1 = std::min(y1 / 2 + 2, h / 2);
        const cv::Rect chroma(cx0, cy0, cx1 - cx0, cy1 - cy0);
        const cv::Rect luma(2 * cx0, 2 * cy0, 2 * chroma.width, 2 * chroma.height);
        const auto [y, uv] = nn::yuv_image_to_mats(image);
        const cv::Mat uv_part = uv(chroma);
        cv::Mat vu(uv_part.size(), CV_8UC2);
        // The pairs send channel 0 to 1 and 1 to 0, since the conversion below expects Cr before
        // Cb.
        const int swap[] = {0, 1, 1, 0};
        cv::mixChannels(&uv_part, 1, &vu, 1, swap, 2);
        cv::Mat vu_full;
        cv::resize(vu, vu_full, luma.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat ycrcb;
        const cv::Mat parts[] = {y(luma), vu_full};
        cv::merge(parts, 2, ycrcb);
        cv::cvtColor(ycrcb, region, cv::COLOR_YCrCb2RGB);
        origin = luma.tl();
    }
    for (std::size_t i = 0; i < pixels.size(); ++i)
        out.at<cv::Vec3b>(0, int(i)) = region.at<cv::Vec3b>(pixels[i] - origin);
    return out;
}

namespace {

int64_t steady_microseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(utils::steady_now().time_since_epoch()).count();
}

// P x M of column-major 4 x 4 matrices.
std::array<float, 16> multiply(const std::array<float, 16>& p, const std::array<float, 16>& m) {
    // Element (row, c) sits at c * 4 + row, the same layout the vertex loop in postprocess_impl
    // reads.
    std::array<float, 16> r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0.f;
            for (int k = 0; k < 4; ++k) s += p[std::size_t(k * 4 + row)] * m[std::size_t(c * 4 + k)];
            r[std::size_t(c * 4 + row)] = s;
        }
    return r;
}

} // namespace

pulse::pulse() : pulse(steady_microseconds) {}

pulse::pulse(clock_us clock) : base("pulse"), m_clock(std::move(clock)) {}

void pulse::postprocess_impl(frame_data& frame, frame_data&) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    const auto* image = frame.try_get_data<full_image_t>();
    if (!result || result->faces.empty() || result->faces.front().face_rect.valid == 0 || !image) {
        // No event is added for such a frame, and the next usable one starts with a new detector
        // and a cleared last_pulse.
        detector.reset();
        return;
    }
    const auto& face = result->faces.front();
    const auto format = image->get_format();
    const double w = format.width, h = format.height;
    const auto pm = multiply(face.camera_position.projection_m, face.camera_position.model_view_m);

    std::vector<cv::Point> points;
    points.reserve(pulse_sample_count);
    for (const auto k : pulse_sample_vertices) {
        const std::size_t at = std::size_t(k) * 3;
        if (at + 2 >= face.vertices.size()) continue;
        const float v[4] = {face.vertices[at], face.vertices[at + 1], face.vertices[at + 2], 1.f};
        float c[4];
        for (int row = 0; row < 4; ++row) {
            float s = 0.f;
            for (int col = 0; col < 4; ++col) s += pm[std::size_t(col * 4 + row)] * v[col];
            c[row] = s;
        }
        // Normalised coordinates from -1 to 1 become pixels, with y flipped because image rows run
        // downwards: at 640 x 480, (0.5, 0.5) lands on (480, 120).
        const double u = w - w * (0.5 - (double(c[0]) / double(c[3])) / 2.0);
        const double r = h * (0.5 - (double(c[1]) / double(c[3])) / 2.0);
        if (!(u >= 0.0 && r >= 0.0 && u < w && r < h)) continue; // also NaN
        points.emplace_back(static_cast<int>(u), static_cast<int>(r));
    }
    double sum = 0.0;
    if (!points.empty()) {
        cv::Mat lab;
        cv::cvtColor(sample_image_rgb(*image, points), lab, cv::COLOR_RGB2Lab);
        for (int i = 0; i < lab.cols; ++i) {
            const auto p = lab.at<cv::Vec3b>(0, i);
            // The angle of the a and b channels follows hue rather than lightness. In 8-bit Lab
            // both are offset by 128, so neutral grey gives atan2(128, 128), about 0.785.
            sum += std::atan2(static_cast<double>(p[2]), static_cast<double>(p[1]));
        }
    }
    // Dividing by the fixed table size keeps a frame without any usable point at 0 instead of 0 /
    // 0.
    const double sample = sum / static_cast<double>(pulse_sample_count);

    const double now = static_cast<double>(m_clock()) / 1000.0;
    if (!detector) {
        // The window of 10000 ms must agree with the divisor of the progress value below.
        detector = std::make_unique<pulse_detector>(10000, 50, 130, sample);
        detector->start_time = now;
        last_pulse = 0.f;
    }
    const double t = now - detector->start_time;
    const int r = detector->update(t, sample);
    // The negative codes leave the last rate in place, so a briefly unclear signal doesn't blank
    // the output.
    if (r > 0) last_pulse = static_cast<float>(r);

    pulse_value value;
    // Progress follows elapsed time, 25 after 2500 ms, and is held at 99 until a rate exists; only
    // then does it become 100.
    value.detection_progress =
        last_pulse != 0.f ? int16_t(100) : static_cast<int16_t>(std::min(99.0, std::trunc(100.0 * t / 10000.0)));
    value.pulse = last_pulse;
    frame.add_new_data<pulse_event>(value);
}

} // namespace vnt::features
