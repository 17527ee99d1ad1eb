/*
 * Follows one hand through successive frames, using each skeleton to place the crop for the next
 * one. A frame first gets its crop, from a palm detection while searching or from the stored
 * square while tracking; the landmark network then reads that crop, and its points are mapped back
 * into the frame. From these points come the next crop and the values for the stability test,
 * which decides only whether the skeleton is published, not whether tracking goes on. The search
 * flag, crop, angle and previous skeleton carry over between calls, so frames have to arrive in
 * order.
 */
#include "vnt/recognizer/internal/features/hands/hand_skelet.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/features/hands/hand_detector.hpp"
#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/recognizer/internal/utils/palm_decoding.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

namespace {

constexpr double degrees_per_radian = 57.29577951308232;
constexpr float presence_threshold = 0.6f;
constexpr int64_t detection_interval_ms = 200;
constexpr float z_scale = 0.4f;

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(utils::steady_now().time_since_epoch()).count();
}

bool valid(const pixel_rect& r) { return r.width > 0 && r.height > 0; }

// The correlation of two fingers' coordinates (axis 0 x, 1 y) is not negative.
bool fingers_agree(const std::array<float, 63>& s, int f, int g, int axis) {
    std::array<float, 4> a{}, b{};
    for (int k = 0; k < 4; ++k) {
        // The four fingers start at landmark 5 and the thumb is not compared: f = 1, k = 2 reads
        // landmark 11, whose x is at index 33.
        a[std::size_t(k)] = s[std::size_t(3 * (5 + 4 * f + k) + axis)];
        b[std::size_t(k)] = s[std::size_t(3 * (5 + 4 * g + k) + axis)];
    }
    const float ma = (a[0] + a[1] + a[2] + a[3]) / 4.f, mb = (b[0] + b[1] + b[2] + b[3]) / 4.f;
    float va = 0.f, vb = 0.f, cov = 0.f;
    for (std::size_t k = 0; k < 4; ++k) {
        va += (a[k] - ma) * (a[k] - ma);
        vb += (b[k] - mb) * (b[k] - mb);
        cov += (a[k] - ma) * (b[k] - mb);
    }
    const float r = cov / 4.f / std::sqrt(va / 4.f) / std::sqrt(vb / 4.f);
    // A finger with no spread along the axis makes r 0 / 0, a NaN. The negated comparison lets
    // that count as agreement, where r >= 0 would reject it.
    return !(r < 0.f);
}

} // namespace

skeleton_roi roi_from_skeleton(const std::array<float, 42>& p) {
    const auto X = [&](int i) { return p[std::size_t(2 * i)]; };
    const auto Y = [&](int i) { return p[std::size_t(2 * i + 1)]; };
    // Landmark 9 carries half the weight, 5 and 13 a quarter each.
    const float cx = ((X(5) + X(13)) / 2.f + X(9)) / 2.f, cy = ((Y(5) + Y(13)) / 2.f + Y(9)) / 2.f;
    // Image y grows downwards, hence the minus sign. Knuckles up and to the right of the wrist by
    // equal amounts give atan2 = 45 degrees and theta = 90 - 45 = 45 degrees.
    const float theta = utils::normalize_radians(
        double(float(1.5707963267948966 - std::atan2(double(-(cy - Y(0))), double(cx - X(0))))));
    const float rho = utils::normalize_radians(-double(theta));
    // The thumb's tip and the two outer landmarks of each other finger are left out, so they do
    // not influence the size of the crop.
    static constexpr int used[] = {0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18};
    float minx = std::numeric_limits<float>::max(), maxx = -minx, miny = minx, maxy = -minx;
    for (const int i : used) {
        minx = std::min(minx, X(i)), maxx = std::max(maxx, X(i));
        miny = std::min(miny, Y(i)), maxy = std::max(maxy, Y(i));
    }
    const float ax = (maxx + minx) / 2.f, ay = (maxy + miny) / 2.f;
    // The points are turned by -theta about the centre of their upright box, so that width and
    // height are measured along the hand's own axes.
    const float cr = std::cos(rho), sr = std::sin(rho);
    float tminx = std::numeric_limits<float>::max(), tmaxx = -tminx, tminy = tminx, tmaxy = -tminx;
    for (const int i : used) {
        const float dx = X(i) - ax, dy = Y(i) - ay;
        const float tx = dx * cr - dy * sr, ty = dx * sr + dy * cr;
        tminx = std::min(tminx, tx), tmaxx = std::max(tmaxx, tx);
        tminy = std::min(tminy, ty), tmaxy = std::max(tmaxy, ty);
    }
    const float w = tmaxx - tminx, h = tmaxy - tminy;
    const float qx = (tmaxx + tminx) / 2.f, qy = (tmaxy + tminy) / 2.f;
    const float ct = std::cos(theta), st = std::sin(theta);
    // The centre of the turned box goes back by +theta into the frame's space.
    float centre_x = qx * ct - qy * st + ax, centre_y = qx * st + qy * ct + ay;
    // Shifts by a tenth of the height along the hand's direction (st, -ct): straight up at theta
    // 0, to the right at 90 degrees. An upright box of 80 x 100 moves up by 10 and gets a side of
    // 200.
    centre_x += 0.1f * h * st;
    centre_y -= 0.1f * h * ct;
    const float side = 2.f * std::max(w, h);
    skeleton_roi roi;
    // The casts drop the fraction, so a side below 1 becomes 0; process_impl then goes back to
    // searching.
    roi.rect = pixel_rect(int32_t(centre_x - side / 2.f), int32_t(centre_y - side / 2.f), int32_t(side), int32_t(side));
    roi.angle = float(double(theta) * degrees_per_radian);
    return roi;
}

bool fingers_in_order(const std::array<float, 63>& s) {
    // Compares all six pairs of fingers on both axes; one negative correlation is enough to fail.
    for (int f = 0; f < 4; ++f)
        for (int g = f + 1; g < 4; ++g)
            if (!fingers_agree(s, f, g, 0) || !fingers_agree(s, f, g, 1)) return false;
    return true;
}

bool skeleton_moved_little(const std::array<float, 63>& previous, const std::array<float, 63>& current, float m) {
    float sum = 0.f;
    // Only x and y count. With m = 720 the mean shift has to stay below 40; a NaN anywhere fails
    // the comparison.
    for (std::size_t j = 0; j < 21; ++j)
        sum += std::hypot(previous[3 * j] - current[3 * j], previous[3 * j + 1] - current[3 * j + 1]);
    return sum / 21.f < m / 18.f;
}

bool skeleton_is_stable(const std::array<float, 63>& previous, const std::array<float, 63>& current, float m) {
    // Only the wrist's x is tested here, and the finger order is judged on the previous skeleton,
    // not on the current one.
    if (std::abs(current[0]) < 1e-7f) return fingers_in_order(previous);
    return skeleton_moved_little(previous, current, m);
}

struct hand_skelet<nn::tflite_runner>::impl {
    // Not owned: the options are read again on each search and must outlive this object.
    options_storage* options = nullptr;
    clock_ms clock;
    std::unique_ptr<nn::tflite_runner> runner;
    nn::tensor_dims dims_in;
    std::array<nn::tensor_dims, 3> dims_out;
    std::vector<float> input;
    std::array<std::vector<float>, 3> outputs;
    std::vector<uint8_t> crop;
    std::unique_ptr<hand_detector<nn::tflite_runner>> detector;
    // The crop for the coming frame, in the frame's basis space; angle below is its turn in
    // degrees.
    pixel_rect roi;
    // Replaced after each frame that passes the presence test, even if its skeleton was not
    // published.
    std::array<float, 63> previous_skeleton{};
    bool need_detection = true;
    float angle = 0.f;
    int64_t last_detection_ms = 0;
};

hand_skelet<nn::tflite_runner>::hand_skelet(options_storage& options) : hand_skelet(options, steady_ms) {}

hand_skelet<nn::tflite_runner>::hand_skelet(options_storage& options, clock_ms clock)
    : base("HandSkeletTFL"), m_impl(std::make_unique<impl>()) {
    impl& d = *m_impl;
    d.options = &options;
    d.clock = std::move(clock);
    const std::string path =
        resource_manager::instance().get_absolute_url("flow/hand_landmark.tflite", false, true).path();
    d.runner = std::make_unique<nn::tflite_runner>(path, "TFLiteHandSkelet", nn::tflite_runner::mode::xnnpack, 1);
    d.dims_in = d.runner->input_tensor(0);
    for (std::size_t i = 0; i < 3; ++i) d.dims_out[i] = d.runner->output_tensor(i);
    VNT_CHECK_MSG(d.dims_in.channels == 3 && d.dims_in.width > 0 && d.dims_in.height > 0,
                  "the hand landmark network reads RGB");
    // process_impl reads 63 values from the first output and element 0 of the second without
    // further checks, so the sizes are settled here.
    VNT_CHECK_MSG(d.dims_out[0].total() == 63 && d.dims_out[1].total() >= 1,
                  "the hand landmark network answers 21 x 3 values and a presence");
    d.input.assign(std::size_t(d.dims_in.total()), 0.f);
    for (std::size_t i = 0; i < 3; ++i) d.outputs[i].assign(std::size_t(d.dims_out[i].total()), 0.f);
    d.crop.assign(std::size_t(d.dims_in.width) * std::size_t(d.dims_in.height) * 7, 0);
    d.detector = std::make_unique<hand_detector<nn::tflite_runner>>();
}

hand_skelet<nn::tflite_runner>::~hand_skelet() = default;

bool hand_skelet<nn::tflite_runner>::searching() const { return m_impl->need_detection; }

void hand_skelet<nn::tflite_runner>::process_impl(frame_data& frame) {
    impl& d = *m_impl;
    if (!d.runner || !d.runner->is_valid()) return;
    if (d.need_detection) {
        // A palm result already on the frame is used as it is, and the detector does not run.
        if (!frame.try_get_data<hand_rect_result>()) {
            const int64_t now = d.clock();
            // The comparison is strict: after a search at 1000 ms, a frame at 1200 does not search
            // and one at 1201 does.
            if (d.options->use_offline_mode || now - d.last_detection_ms > detection_interval_ms) {
                d.last_detection_ms = now;
                d.detector->process_impl(frame);
            }
        }
        const auto* palm = frame.try_get_data<hand_rect_result>();
        if (!palm || palm->rects.empty()) return;
        // Only the first palm is followed. Its corners 0 and 2 are taken as opposite corners of
        // the square.
        const detected_rect& quad = palm->rects.front();
        const pixel_rect square(int32_t(quad.corners[0].x), int32_t(quad.corners[0].y),
                                int32_t(quad.corners[2].x - quad.corners[0].x),
                                int32_t(quad.corners[2].y - quad.corners[0].y));
        // The rectangle is in the detector's space; the inverse brings it into the basis space in
        // which roi is kept.
        const pixel_rect mapped = transform(square, palm->basis_transform.inverse());
        if (!valid(mapped)) return;
        d.roi = mapped;
        d.angle = float(double(quad.angle) * degrees_per_radian);
    }
    if (!valid(d.roi)) {
        d.need_detection = true;
        return;
    }

    const int w = d.dims_in.width, h = d.dims_in.height;
    const transformation mirror_crop(d.roi, pixel_rect(0, 0, w, h), transformation::rotate_t::deg_0, true, false);
    // The turn comes after the crop, so its centre is the middle of the network's input. Turning
    // by -angle sets the hand upright.
    const transformation t = mirror_crop >> nn::rotation_transformation(-d.angle, float(w) / 2.f, float(h) / 2.f);
    // The buffer is reused from frame to frame, so it is cleared before the warp writes into it.
    std::fill(d.crop.begin(), d.crop.end(), uint8_t(0));
    cv::Mat rgb = nn::transform_fullimg_rgb_into_buf(frame, d.crop.data(), w, h, t, cv::BORDER_CONSTANT, 2);
    const uint8_t* bytes = rgb.data;
    const std::size_t count = std::size_t(w) * std::size_t(h) * 3;
    // The factor is about 1 / 255 and brings bytes into 0..1.
    for (std::size_t i = 0; i < count; ++i) d.input[i] = float(bytes[i]) * 0.003921569f;
    d.runner->input(d.input.data(), d.dims_in).run();
    for (std::size_t i = 0; i < 3; ++i) d.runner->output(d.outputs[i].data(), d.dims_out[i]);

    // A presence of exactly 0.6 still counts as a hand. Below it, the old crop is dropped and the
    // next frame searches.
    if (d.outputs[1][0] < presence_threshold) {
        d.need_detection = true;
        return;
    }
    d.need_detection = false;
    const full_image_t& image = frame.get_data<full_image_t>();

    hand_skelet_result result;
    std::vector<float> points(42);
    const float* lm = d.outputs[0].data();
    for (std::size_t i = 0; i < 21; ++i) {
        const float x = lm[3 * i], y = lm[3 * i + 1], z = lm[3 * i + 2];
        result.landmarks_2d[i] = {x, y};
        // z is divided by the input width like x, then by z_scale: a z of 0.4 * w becomes 1.
        result.normalized_landmarks_3d[i] = {x / float(w), y / float(h), z / float(w) / z_scale};
        points[2 * i] = x;
        points[2 * i + 1] = y;
    }
    utils::transform_landmarks(points, t.inverse(), 1.f);
    std::array<float, 42> basis_points{};
    // The copy stays in basis space, because the next crop must not depend on this image's pixels;
    // points itself goes on into image pixels for the stability test.
    std::copy(points.begin(), points.end(), basis_points.begin());
    const skeleton_roi next = roi_from_skeleton(basis_points);
    d.angle = next.angle;
    utils::transform_landmarks(points, image.basis_transform, 1.f);
    const image_format format = image.get_format();
    std::array<float, 63> current{};
    for (std::size_t i = 0; i < 21; ++i) {
        current[3 * i] = points[2 * i];
        current[3 * i + 1] = points[2 * i + 1];
        current[3 * i + 2] = float(format.width) * result.normalized_landmarks_3d[i][2];
    }
    // Must run before previous_skeleton is overwritten, or the skeleton would be compared with
    // itself.
    const bool accepted =
        skeleton_is_stable(d.previous_skeleton, current, float(std::min(format.width, format.height)));
    d.previous_skeleton = current;
    d.roi = next.rect;
    if (!valid(d.roi)) d.need_detection = true;
    // Returning here leaves the track alive: crop, angle and previous skeleton are already
    // updated, so the next frame can be accepted.
    if (!accepted) return;
    // landmarks_2d stay in crop pixels, so a reader needs the inverse of this transformation to
    // get back to the frame.
    result.basis_transform = t;
    result.roi = d.roi;
    frame.add_new_data<hand_skelet_result>(std::move(result));
}

void hand_skelet<nn::tflite_runner>::clean_impl() {
    // The stored crop needs no reset, since a searching frame replaces it before reading it.
    m_impl->need_detection = true;
    m_impl->angle = 0.f;
    m_impl->detector->clean();
    m_impl->last_detection_ms = 0;
}

} // namespace vnt::features
