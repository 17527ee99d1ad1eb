/*
 * Runs three networks in sequence on a camera frame and turns their answers into a model-view
 * matrix for a watch. The first network's points steer the crop of the second, whose points
 * replace them in one shared buffer; the third supplies angles. The smoothed points, size, centre
 * and angles then feed the pure helpers in watch_geometry, which build rotation and scale. The
 * filters and the key point buffer live in impl across frames, so frames must arrive in order and
 * one at a time.
 */
#include "vnt/recognizer/internal/features/hands/watch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/algorithms/face/landmarks_filter.hpp"
#include "vnt/recognizer/internal/features/other/segm_frame.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/nn/tensors.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/internal/filters/one_euro.hpp"

namespace vnt::features {

namespace watch_geometry {

namespace {

// Reads point i from the flat x, y list without a bounds check, so the list must hold at least 2i
// + 2 values.
Eigen::Vector2f pt(const std::vector<float>& k, int i) { return {k[std::size_t(2 * i)], k[std::size_t(2 * i + 1)]}; }

// Returns a zero vector as it is, so coincident points give no NaN.
template <typename V>
V normalised(const V& v) {
    const float n = v.norm();
    return n > 0.f ? V(v / n) : v;
}

} // namespace

// acos yields 0 to 180 degrees only, so the sign comes from which side of the centre the first
// middle lies on. With middles (0, 100) and (100, 0) the direction is 45 degrees off +x, and 100 >
// 50 makes it -45. The centre's y is truncated to a whole pixel before the comparison.
float stage1_angle(const std::vector<float>& k) {
    const Eigen::Vector2f a = (pt(k, 0) + pt(k, 1)) / 2.f, b = (pt(k, 2) + pt(k, 3)) / 2.f;
    const Eigen::Vector2f d = normalised(Eigen::Vector2f(b - a));
    float angle = float(std::acos(double(d.dot(Eigen::Vector2f(1.f, 0.f)))) * 57.29577951308232);
    const float cy = float(int((a.y() + b.y()) / 2.f));
    if (a.y() > cy) angle = -angle;
    return angle;
}

// Needs at least one point; an empty list would divide zero by zero and give NaN.
Eigen::Vector2f centre(const std::vector<float>& k) {
    Eigen::Vector2f sum = Eigen::Vector2f::Zero();
    const int n = int(k.size() / 2);
    for (int i = 0; i < n; ++i) sum += pt(k, i);
    return sum / float(n);
}

float size(const std::vector<float>& k) { return std::max((pt(k, 3) - pt(k, 0)).norm(), (pt(k, 2) - pt(k, 1)).norm()); }

float in_plane_angle(const std::vector<float>& k) {
    const Eigen::Vector2f m1 = (pt(k, 0) + pt(k, 3)) / 2.f, m2 = (pt(k, 1) + pt(k, 2)) / 2.f;
    const Eigen::Vector3f v = normalised(Eigen::Vector3f(m1.x() - m2.x(), m1.y() - m2.y(), 0.f));
    // Rounding can push the dot product slightly past 1, where acos gives NaN, hence the clamp. A
    // difference along +x gives pi / 2, which the next step turns into -pi / 2; coincident middles
    // leave v at zero and yield pi / 2.
    float phi = std::acos(std::clamp(v.dot(Eigen::Vector3f(0.f, 1.f, 0.f)), -1.f, 1.f));
    if (v.x() > 0.f) phi = -phi;
    return phi;
}

// Applied to a column vector the factors act from right to left: the X turn first, phi last.
// `angles` must hold at least three values.
Eigen::Matrix3f rotation(const std::vector<float>& angles, float phi) {
    const float a = float(double(angles[1]) + 1.5707963267948966), b = angles[2], c = angles[0];
    const auto rz = [](float t) { return Eigen::AngleAxisf(t, Eigen::Vector3f::UnitZ()).toRotationMatrix(); };
    const Eigen::Matrix3f ry = Eigen::AngleAxisf(b, Eigen::Vector3f::UnitY()).toRotationMatrix();
    const Eigen::Matrix3f rx = Eigen::AngleAxisf(c, Eigen::Vector3f::UnitX()).toRotationMatrix();
    return rz(phi) * rz(a) * ry * rx;
}

// The result grows linearly with the wrist size, since depth is its inverse. The steps reduce to
// size x tan(27.5 degrees) x w / (100 x h): size 200 in an unswapped 720 x 1280 image gives about
// 0.586.
float scale(float size, const image_format& format, bool landscape) {
    float w = float(format.width), h = float(format.height);
    const bool quarter =
        format.orientation == camera_orientation::deg_90 || format.orientation == camera_orientation::deg_270;
    if (landscape || quarter) std::swap(w, h);
    const float depth = 110.f / (size * 1.1f);
    const float k = depth * (w / std::tan(0.47996554f));
    const float c = (1.f * h / w) * k / w;
    return 1.f / c;
}

} // namespace watch_geometry

namespace {

constexpr const char* stage_paths[3] = {"flow/watch/wrist_st1_mv2_a050_clean.h5.tflite",
                                        "flow/watch/wrist_st2_256p_v2_norm.h5.tflite",
                                        "flow/watch/wrist_st4_a050.h5.tflite"};

// One network with its input and output buffers, allocated once in open and reused for every
// frame.
struct watch_stage {
    std::unique_ptr<nn::tflite_runner> runner;
    std::vector<float> input;
    std::vector<float> output;
    nn::tensor_dims input_dims;
    nn::tensor_dims output_dims;

    void open(const char* path, const nn::shape_check& check) {
        nn::tensor_contract totals;
        totals.inputs = {std::nullopt};
        totals.outputs = {std::nullopt};
        runner = nn::open_optional_runner(path, "TFLiteWatchStage", nn::tflite_runner::mode::xnnpack, 1, totals, check);
        // Without a runner the buffers stay empty and valid() is false, which process_impl checks
        // before it touches any stage.
        if (!runner) return;
        input_dims = runner->input_tensor(0);
        output_dims = runner->output_tensor(0);
        input.assign(std::size_t(input_dims.total()), 0.f);
        output.assign(std::size_t(output_dims.total()), 0.f);
    }
    bool valid() const { return runner && runner->is_valid(); }

    // `pixels` is scratch memory shared by the stages, which works because they run one after
    // another. Parts of the crop outside the image are filled with a constant colour.
    void run(const frame_data& frame, std::vector<uint8_t>& pixels, const transformation& t) {
        nn::preprocess_rgb_input(frame, input, pixels, std::nullopt, input_dims.width, input_dims.height,
                                 input_dims.channels, 0.00392156862745098, 0.0, t, cv::BORDER_CONSTANT);
        run_prepared();
    }
    // The network on `input` as it stands.
    void run_prepared() { runner->input(input.data(), input_dims).run().output(output.data(), output_dims); }
};

// This check and point_count return the reason for refusing a network, or an empty string when it
// fits.
std::string three_channels(const nn::tflite_runner& r) {
    const auto in = r.input_tensor(0);
    if (in.channels != 3) return "input 0 is " + segm::shape_text(in) + ", 3 channels expected";
    return {};
}

std::string point_count(const nn::tflite_runner& r) {
    const int32_t n = r.output_tensor(0).total();
    // The geometry reads points 0 to 3, hence at least 8 values, and they come in x, y pairs,
    // hence an even count.
    if (n < 8 || n % 2 != 0)
        return "output 0 holds " + std::to_string(n) + " values, an even count of 8 or more expected";
    return {};
}

using float_euro = filters::one_euro_filter<float>;

} // namespace

struct watch<nn::tflite_runner>::impl {
    watch_stage stage1, stage2, stage3;
    std::vector<uint8_t> pixels;
    // The key point filter takes its time from the steady clock in microseconds, so changes of the
    // system time do not disturb it.
    landmarks_filter keypoints_filter{[] {
        return int64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(utils::steady_now().time_since_epoch()).count());
    }};
    float_euro size_filter{1.0, 1.f, 0.01f, 1.f};
    std::array<float_euro, 2> centre_filters{float_euro{1.0, 0.5f, 0.1f, 1.f}, float_euro{1.0, 0.5f, 0.1f, 1.f}};
    std::array<float_euro, 3> angle_filters{float_euro{1.0, 0.1f, 0.0005f, 1.f}, float_euro{1.0, 0.1f, 0.0005f, 1.f},
                                            float_euro{1.0, 0.1f, 0.0005f, 1.f}};
    bool check_min_size = true;
    // Holds stage 1's points, then stage 2's, then the smoothed ones, all in the image basis.
    std::vector<float> keypoints;
    float min_size = 120.f;
};

// Stage 1 must be opened first, because the check for stage 2 compares against its output size.
watch<nn::tflite_runner>::watch() : base("WatchTFL"), m_impl(std::make_unique<impl>()) {
    impl& s = *m_impl;
    s.stage1.open(stage_paths[0], [](const nn::tflite_runner& r) {
        auto reason = three_channels(r);
        return reason.empty() ? point_count(r) : reason;
    });
    s.stage2.open(stage_paths[1], [&s](const nn::tflite_runner& r) -> std::string {
        const auto in = r.input_tensor(0);
        if (in.width != 256 || in.height != 256 || in.channels != 3)
            return "input 0 is " + segm::shape_text(in) + ", 256x256x3 expected";
        if (auto reason = point_count(r); !reason.empty()) return reason;
        // Both stages write into `keypoints`, which is sized from stage 1; a larger stage 2 output
        // would run past its end. If stage 1 did not load, there is nothing to compare.
        if (s.stage1.runner && r.output_tensor(0).total() != s.stage1.output_dims.total())
            return "output 0 holds " + std::to_string(r.output_tensor(0).total()) + " values, " +
                   std::to_string(s.stage1.output_dims.total()) + " expected as from stage 1";
        return {};
    });
    s.stage3.open(stage_paths[2], [](const nn::tflite_runner& r) -> std::string {
        if (auto reason = three_channels(r); !reason.empty()) return reason;
        const int32_t n = r.output_tensor(0).total();
        // process_impl smooths and uses three angles, each from two values, so fewer than 6 would
        // leave it reading past the end of `angles`.
        if (n < 6) return "output 0 holds " + std::to_string(n) + " values, 6 or more expected";
        return {};
    });
    // One scratch buffer for every stage's input preparation: sized for the largest.
    std::size_t area = 0;
    for (const watch_stage* stage : {&s.stage1, &s.stage2, &s.stage3})
        if (stage->runner)
            area = std::max(area, std::size_t(stage->input_dims.width) * std::size_t(stage->input_dims.height));
    s.pixels.assign(7 * area, 0);
    s.keypoints.assign(s.stage1.output.size(), 0.f);
}

watch<nn::tflite_runner>::~watch() = default;

// Publishes nothing unless all three stages are loaded, the frame has an image and the smoothed
// wrist is large enough.
void watch<nn::tflite_runner>::process_impl(frame_data& frame) {
    impl& s = *m_impl;
    if (!s.stage1.valid() || !s.stage2.valid() || !s.stage3.valid()) return;
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    const image_format format = image->get_format();
    const bool landscape = image->is_landscape();
    const int turn = landscape ? 90 : 0;
    const transformation basis = image->image_basis();

    // Stage 1: rough key points on the whole frame.
    const nn::input_roi roi1 =
        nn::frame_input_roi(*image, s.stage1.input_dims.width, s.stage1.input_dims.height, turn, rect_fit_mode::fit);
    s.stage1.run(frame, s.pixels, roi1.transform);
    // Stage 1 answers in pixels of its own input. The inverse leads back to the camera image and
    // the basis from there to the upright space.
    const transformation back1 = roi1.transform.inverse() >> basis;
    for (std::size_t i = 0; i + 1 < s.stage1.output.size(); i += 2) {
        const point2d p = back1 * point2d{s.stage1.output[i], s.stage1.output[i + 1]};
        s.keypoints[i] = p.x;
        s.keypoints[i + 1] = p.y;
    }
    // Must be taken before stage 2 overwrites the points.
    const float angle1 = watch_geometry::stage1_angle(s.keypoints);

    // Stage 2: the same points precisely, on a crop turned along the wrist.
    const transformation roi2 = nn::landmarks_roi_transformation(
        *image, s.keypoints, unsigned(s.stage2.input_dims.width), unsigned(s.stage2.input_dims.height), angle1,
        cv::Vec4f(1.f, 1.f, 1.f, 1.7f), {}, false);
    // roi2 starts from the upright space where the key points live, while the warp reads the
    // camera image, so the basis goes in front. For the way back the inverse of roi2 alone is
    // enough.
    const transformation roi = basis >> roi2;
    s.stage2.run(frame, s.pixels, roi);
    const transformation back2 = roi2.inverse();
    for (std::size_t i = 0; i + 1 < s.stage2.output.size(); i += 2) {
        // Maps -1..1 to pixels of the 256 x 256 crop: 0.5 becomes 1.5 x 128 = 192.
        const point2d q{(s.stage2.output[i] + 1.f) * 128.f, (s.stage2.output[i + 1] + 1.f) * 128.f};
        const point2d p = back2 * q;
        s.keypoints[i] = p.x;
        s.keypoints[i + 1] = p.y;
    }

    // Stage 3: the angles on the whole frame.
    // Stage 3 sees the same warp of the whole frame as stage 1 when its input has the same shape:
    // stage 1's input is used again rather than warped a second time.
    if (s.stage3.input_dims.width == s.stage1.input_dims.width &&
        s.stage3.input_dims.height == s.stage1.input_dims.height &&
        s.stage3.input_dims.channels == s.stage1.input_dims.channels) {
        std::copy(s.stage1.input.begin(), s.stage1.input.end(), s.stage3.input.begin());
        s.stage3.run_prepared();
    } else {
        const nn::input_roi roi3 = nn::frame_input_roi(*image, s.stage3.input_dims.width, s.stage3.input_dims.height,
                                                       turn, rect_fit_mode::fit);
        s.stage3.run(frame, s.pixels, roi3.transform);
    }
    // atan2 depends only on the signs and ratio of the pair, so sine and cosine need not have unit
    // length: (2, 0) still gives pi / 2.
    std::vector<float> angles(s.stage3.output.size() / 2);
    for (std::size_t i = 0; i + 1 < s.stage3.output.size(); i += 2)
        angles[i / 2] = std::atan2(s.stage3.output[i], s.stage3.output[i + 1]);

    s.keypoints_filter.filter(s.keypoints);
    // Centre and size are computed from points that are already smoothed, then smoothed again by
    // their own filters.
    const Eigen::Vector2f raw_centre = watch_geometry::centre(s.keypoints);
    const float size = s.size_filter.filter(watch_geometry::size(s.keypoints), -1.f);
    const float cx = s.centre_filters[0].filter(raw_centre.x(), -1.f);
    const float cy = s.centre_filters[1].filter(raw_centre.y(), -1.f);
    // Stage 3 may give more than three angles; the further ones go into the result unsmoothed.
    for (std::size_t i = 0; i < 3; ++i) angles[i] = s.angle_filters[i].filter(angles[i], -1.f);
    // Tested after the filters have run, so they keep following a wrist that is too small and are
    // up to date once it comes closer. A size of exactly 120 passes.
    if (s.check_min_size && s.min_size > size) return;

    const float phi = watch_geometry::in_plane_angle(s.keypoints);
    const Eigen::Matrix3f r = watch_geometry::rotation(angles, phi);
    const float k = watch_geometry::scale(size, format, landscape);
    Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
    // The scale goes into the rotation block alone, so the position in column 3 stays unscaled:
    // the wrist centre in image basis pixels at a fixed depth of -1000.
    m.block<3, 3>(0, 0) = k * r;
    m.block<3, 1>(0, 3) = Eigen::Vector3f(cx, cy, -1000.f);
    auto result = make_unique_event<watch_result>();
    // Eigen stores matrices column by column by default, so the position lands in elements 12 to
    // 14.
    std::copy_n(m.data(), 16, result->model_view.begin());
    const Eigen::Matrix4f identity = Eigen::Matrix4f::Identity();
    std::copy_n(identity.data(), 16, result->extra_transform.begin());
    result->keypoints = s.keypoints;
    result->angles = angles;
    result->basis_transform = basis;
    // Covers the whole image with the format's own width and height, without the swap that scale
    // makes for turned images.
    result->rect = pixel_rect(0, 0, int32_t(format.width), int32_t(format.height));
    frame.add_data(std::move(result));
}

} // namespace vnt::features
