/*
 * Turns a frame's hand skeleton and segmented nails into a model matrix for each finger with a
 * usable nail, plus one projection they share. process_impl needs the skeleton, picture and nail
 * result already in the frame; it refuses awkward poses, assigns nails to fingertips, fits a strip
 * to each nail's pixels and smooths the fit before publishing. State kept between frames is one
 * set of filters per finger and a frame rate measured once, which tunes those filters and drives
 * their clock.
 */
#include "vnt/recognizer/internal/features/nails/textured_nails.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <Eigen/Geometry>

#include "vnt/recognizer/internal/features/nails/nail_pose.hpp"
#include "vnt/recognizer/internal/features/nails/nail_tables.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/internal/filters/one_euro.hpp"
#include "vnt/utils/internal/filters/orientation_filter.hpp"

namespace vnt::features {

namespace {

// Entry k is 4k + 4; process_impl relies on the same rule when it takes a finger's last segment.
constexpr std::array<int, 5> tips{4, 8, 12, 16, 20};

// Holds two hand models built with opposite flags, so a call only has to pick one by `mirrored`.
class hand_model_rotations : public nail_rotation_source {
public:
    hand_model_rotations() : m_hand(true), m_mirrored(false) {}
    hand_model::nail_rotations rotations(const hand_model::landmark_matrix& landmarks, bool mirrored) const override {
        return (mirrored ? m_mirrored : m_hand).get_nail_rotations(landmarks, tips);
    }

private:
    hand_model::hand m_hand;
    hand_model::hand m_mirrored;
};

using euro = filters::one_euro_filter<double>;

struct alignas(16) nail_smoothing_state {
    filters::orientation_filter orientation{0.4f, 0.6f};
    // The double(0.8f) forms keep single-precision rounding (about 0.800000012); plain 0.8 would
    // be a slightly different constant.
    euro size{1.0, double(0.001f), double(0.8f), 1.0};
    euro centre_x{1.0, double(0.001f), double(0.7f), 1.0};
    euro centre_y{1.0, double(0.001f), double(0.7f), 1.0};

    void set_frequency(double f) {
        size.set_frequency(f);
        centre_x.set_frequency(f);
        centre_y.set_frequency(f);
    }
    void set_min_cutoff(double s, double x, double y) {
        size.set_min_cutoff(s);
        centre_x.set_min_cutoff(x);
        centre_y.set_min_cutoff(y);
    }
    void set_beta(double s, double x, double y) {
        size.set_beta(s);
        centre_x.set_beta(x);
        centre_y.set_beta(y);
    }
    void reset() {
        size.reset();
        centre_x.reset();
        centre_y.reset();
        orientation.reset();
    }
};

// Gives zero instead of NaN for a zero-length vector, so coincident landmarks lead to dot products
// of 0.
Eigen::Vector3f unit(const Eigen::Vector3f& v) {
    const float n = v.norm();
    return n > 0.f ? Eigen::Vector3f(v / n) : Eigen::Vector3f::Zero();
}

// Compares the segments ending at p and q: below 0.7 they differ by more than about 45 degrees.
// Coincident landmarks give 0 and so count as bent.
bool finger_bent(const hand_model::landmark_matrix& m, int p, int q) {
    const Eigen::Vector3f d1 = unit(m.col(p) - m.col(p - 1)), d2 = unit(m.col(q) - m.col(q - 1));
    return d1.dot(d2) < 0.7f;
}

// True when the hand hangs too far over an image edge, is turned too far or bends a finger.
bool hand_pose_unusable(const hand_model::landmark_matrix& m, const pixel_rect& rect, const image_format& format,
                        bool mirrored) {
    const int64_t x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    const int64_t width = format.width, height = format.height;
    // Each overhang is a share of the rectangle's own size: x = -30 with w = 200 gives 0.15, over
    // the left limit of 0.13, while x = -20 gives 0.1 and passes.
    const float left = x <= 0 ? float(-x) / float(w) : 0.f;
    const float top = y <= 0 ? float(-y) / float(h) : 0.f;
    const float right = x + w >= width ? float(x + w - width) / float(w) : 0.f;
    const float bottom = y + h >= height ? float(y + h - height) / float(h) : 0.f;
    if (left > 0.13f || top > 0.32f || right > 0.2f || bottom > 0.3f) return true;

    const Eigen::Vector3f u = unit(m.col(10) - m.col(9));
    const Eigen::Vector3f v = unit(m.col(5) - m.col(9));
    // u x (v x u) is the part of v perpendicular to u, so a and b measure the depth tilt of two
    // directions at right angles.
    const Eigen::Vector3f n = unit(u.cross(v.cross(u)));
    const float b = u.z(), a = n.z();
    // In order: highest and lowest b, highest and lowest a, highest |a| + b.
    const std::array<float, 5> l = mirrored ? std::array<float, 5>{0.45f, -0.75f, 0.6f, -0.6f, 0.9f}
                                            : std::array<float, 5>{0.75f, -0.75f, 0.75f, -0.7f, 1.3f};
    if (b > l[0] || b < l[1] || a > l[2] || a < l[3]) return true;
    for (const auto& [p, q] : {std::pair{20, 18}, {16, 14}, {12, 10}, {8, 6}, {4, 3}})
        if (finger_bent(m, p, q)) return true;
    // Tilts that pass singly can fail together: unmirrored, a = 0.7 and b = 0.7 sum to 1.4, over
    // 1.3.
    return std::abs(a) + b > l[4];
}

// With more than three nails: the first gets 0.9, every later one at least the third smallest of
// the later sizes gets that size over its own.
void equalise_nail_sizes(const std::vector<float>& sizes, std::vector<float>& factors) {
    // `factors` must come in as long as `sizes` and filled with 1. Sizes 10, 8, 9, 7, 12 give m =
    // 9, so the last gets 9 / 12 = 0.75, the first 0.9, and the others keep 1.
    if (sizes.size() <= 3) return;
    std::vector<float> later(sizes.begin() + 1, sizes.end());
    std::nth_element(later.begin(), later.begin() + 2, later.end());
    const float m = later[2];
    for (std::size_t i = 1; i < sizes.size(); ++i)
        if (sizes[i] >= m) factors[i] = m / sizes[i];
    factors[0] = 0.9f;
}

bool finite(const nail_pose::nail_fit& fit) {
    return std::isfinite(fit.size) && std::isfinite(fit.stretch) && fit.centre.allFinite();
}

} // namespace

std::unique_ptr<nail_rotation_source> make_hand_model_rotations() { return std::make_unique<hand_model_rotations>(); }

struct textured_nails<nn::tflite_runner>::impl {
    std::vector<float> skelet_landmarks2d = std::vector<float>(42, 0.f);
    std::unique_ptr<nail_rotation_source> rotations;
    // Filter time in seconds: 0 until the rate is known, then one nominal frame period more per
    // frame that reaches the filters.
    float time = 0.f;
    int64_t previous_time_value = 0;
    int64_t time_value = 0;
    bool rate_measured = false;
    // Running total over frames; fits rejected as not finite count too.
    int32_t matched_nails = 0;
    double frame_rate = 0.0;
    std::array<std::unique_ptr<nail_smoothing_state>, 5> nail_smoothing;

    explicit impl(std::unique_ptr<nail_rotation_source> source) : rotations(std::move(source)) {
        const nail_smoothing_state prototype;
        for (auto& state : nail_smoothing) state = std::make_unique<nail_smoothing_state>(prototype);
    }

    // Measures the rate once, from the gap between two successive calls, when at least 20 nails
    // have been matched. With five nails a frame, the fifth call is the first that can. A gap of
    // 33,333,333 ns gives about 30 frames per second; equal stamps are skipped because they would
    // divide by zero.
    void measure_rate() {
        if (rate_measured || previous_time_value == 0 || matched_nails <= 19 || time_value == previous_time_value) {
            previous_time_value = time_value;
            return;
        }
        rate_measured = true;
        frame_rate = 1e9 / double(time_value - previous_time_value);
        // The tables tune only the centre filters; size gets 0.5 for both settings at any rate.
        const double c = look_up_by_frame_rate(nail_filter_table_a, float(frame_rate), nail_filter_default_a);
        const double b = look_up_by_frame_rate(nail_filter_table_b, float(frame_rate), nail_filter_default_b);
        for (auto& state : nail_smoothing) {
            state->set_frequency(frame_rate);
            state->set_min_cutoff(0.5, c, c);
            state->set_beta(0.5, b, b);
        }
        previous_time_value = time_value;
    }
};

textured_nails<nn::tflite_runner>::textured_nails() : textured_nails(make_hand_model_rotations()) {}

textured_nails<nn::tflite_runner>::textured_nails(std::unique_ptr<nail_rotation_source> rotations)
    : base("NailsTFL"), m_impl(std::make_unique<impl>(std::move(rotations))) {}

textured_nails<nn::tflite_runner>::~textured_nails() = default;

std::optional<double> textured_nails<nn::tflite_runner>::frame_rate() const {
    if (!m_impl->rate_measured) return std::nullopt;
    return m_impl->frame_rate;
}

void textured_nails<nn::tflite_runner>::process_impl(frame_data& frame) {
    impl& s = *m_impl;
    const auto* skeleton = frame.try_get_data<hand_skelet_result>();
    const auto* image = frame.try_get_data<full_image_t>();
    const auto* nails = frame.try_get_data<nails_segm_result>();
    // Leaving here or on an unusable pose adds no result, whereas a usable pose without matched
    // nails still adds an empty one.
    if (!skeleton || !image || !nails) return;

    // Landmarks in stored-image pixels, where the nails' centroids are: the skeleton's basis space
    // is the camera image's own, mirror included (as the hand skeleton publishes it).
    const transformation to_image = skeleton->basis_transform.inverse() >> image->basis_transform;
    for (std::size_t j = 0; j < 21; ++j) {
        const point2d p = to_image * skeleton->landmarks_2d[j];
        s.skelet_landmarks2d[2 * j] = p.x;
        s.skelet_landmarks2d[2 * j + 1] = p.y;
    }
    const image_format format = image->get_format();
    const float height = float(format.height);
    hand_model::landmark_matrix m;
    // Depth is scaled by the image height so that z is comparable with the pixel x and y in the
    // pose checks.
    for (int j = 0; j < 21; ++j)
        m.col(j) =
            Eigen::Vector3f(s.skelet_landmarks2d[std::size_t(2 * j)], s.skelet_landmarks2d[std::size_t(2 * j + 1)],
                            height * skeleton->normalized_landmarks_3d[std::size_t(j)][2]);
    const pixel_rect hand_rect = transform(skeleton->roi, image->basis_transform);
    // Compares the little finger's tip with the thumb's in the skeleton's own space, not in
    // stored-image pixels.
    const bool mirrored = skeleton->landmarks_2d[20].x - skeleton->landmarks_2d[4].x > 0.f;
    if (hand_pose_unusable(m, hand_rect, format, mirrored)) return;

    // At most one nail per finger: the nearest tip, a later nail replacing an earlier one.
    std::array<int, 5> nail_of_finger{-1, -1, -1, -1, -1};
    for (std::size_t i = 0; i < nails->centroids.size(); ++i) {
        const Eigen::Vector2f c(nails->centroids[i].x, nails->centroids[i].y);
        int best = 0;
        float distance = std::numeric_limits<float>::infinity();
        for (int k = 0; k < 5; ++k) {
            const float d = (m.col(tips[std::size_t(k)]).head<2>() - c).norm();
            if (d < distance) {
                distance = d;
                best = k;
            }
        }
        const std::size_t points = i < nails->nail_pixels.size() ? nails->nail_pixels[i].size() : 0;
        // The reach grows with the nail: 400 pixels accept a distance below 40. A nail without
        // listed pixels has reach 0 and is never assigned.
        if (2.f * std::sqrt(float(points)) > distance) nail_of_finger[std::size_t(best)] = int(i);
    }

    // Frame time: the host's stamp, else the recognizer's clock.
    s.time_value = frame.timestamp_us >= 0 ? frame.timestamp_us * 1000 : int64_t(utils::steady_now_ns());
    // Must run before the clock moves, so that the frame that measures the rate already advances
    // it.
    s.measure_rate();
    if (s.rate_measured) s.time = float(double(s.time) + 1.0 / s.frame_rate);
    const hand_model::nail_rotations rotations = s.rotations->rotations(m, mirrored);

    auto result = make_unique_event<textured_nails_transforms>();
    std::vector<float> sizes;
    for (int k = 0; k < 5; ++k) {
        const int n = nail_of_finger[std::size_t(k)];
        if (n < 0) continue;
        ++s.matched_nails;
        const Eigen::Vector2f direction = (m.col(4 * k + 4) - m.col(4 * k + 3)).head<2>();
        const nail_pose::nail_fit fit =
            nail_pose::fit_nail(rotations[std::size_t(k)], nail_pose::strip_vertices(),
                                nails->nail_pixels[std::size_t(n)], direction, nail_strip_indices);
        // A degenerate fit would poison the filters: that nail is left out.
        if (!finite(fit)) continue;
        // Chosen by finger, not by place in the result, so each history stays with its finger when
        // others go missing.
        auto& state = *s.nail_smoothing[std::size_t(k)];
        const double t = double(s.time);
        const float size = float(state.size.filter(double(fit.size), t));
        const Eigen::Vector2f centre(float(state.centre_x.filter(double(fit.centre.x()), t)),
                                     float(state.centre_y.filter(double(fit.centre.y()), t)));
        const Eigen::Matrix3f smoothed = state.orientation.run(rotations[std::size_t(k)]);
        // The per-nail lists and `sizes` must grow together, as equalise_nail_sizes pairs them by
        // index. The stretch goes in unsmoothed.
        result->nail_transforms.push_back(nail_pose::model_matrix(smoothed, format, size, centre, fit.stretch));
        result->basis_transform = image->basis_transform;
        result->rect = pixel_rect(0, 0, int32_t(format.width), int32_t(format.height));
        result->tex_st_a.push_back(fit.stretch);
        result->tex_st_b.push_back(1.f);
        result->finger_indices.push_back(uint32_t(k));
        sizes.push_back(size);
    }
    // The largest size serves the shared projection; without nails there is no maximum to read.
    if (!sizes.empty())
        result->projection = nail_pose::projection_matrix(format, *std::max_element(sizes.begin(), sizes.end()));
    equalise_nail_sizes(sizes, result->tex_st_b);
    frame.add_data(std::move(result));
}

// Clears the filter histories only; the clock, nail count and measured rate carry on.
void textured_nails<nn::tflite_runner>::clean_impl() {
    for (auto& state : m_impl->nail_smoothing) state->reset();
}

} // namespace vnt::features
