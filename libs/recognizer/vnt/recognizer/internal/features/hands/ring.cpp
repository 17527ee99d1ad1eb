/*
 * Fits a ring model to one finger and publishes its pose and projection. process_impl picks the
 * finger, runs two networks in turn, the second on a crop placed by the first, smooths three
 * skeleton points and passes points and contour to place, which updates the model and publishes
 * the ring if the pose holds up. postprocess_impl sends averaged points and contour of two frames
 * through place again. Both share the model with its running side score, and postprocess_impl also
 * reads the contour and image landmarks that the last process_impl left behind, so it must follow
 * the run on its second frame.
 */
#include "vnt/recognizer/internal/features/hands/ring.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/QR>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/hands/ring_filters.hpp"
#include "vnt/recognizer/internal/features/hands/ring_model.hpp"
#include "vnt/recognizer/internal/features/other/segm_frame.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

struct finger_model {
    const char* closer1_model;
    const char* closer2_model;
    // Landmark indices: the first two give the finger's direction, all three the box for the first
    // crop.
    std::vector<int> joints;
    // Landmark indices of the columns handed to the model: two on the finger itself, then the base
    // of a neighbouring finger, which adds a direction across the hand.
    std::array<int, 3> points;
};

// The row is the finger number used throughout the class; row f starts at landmark 5 + 4 * f. The
// thumb has no row.
const std::array<finger_model, 4> finger_table{{
    {"flow/fingers/i_closer1.tflite", "flow/fingers/i_closer2.tflite", {5, 6, 7}, {5, 6, 9}},
    {"flow/fingers/m_closer1.tflite", "flow/fingers/m_closer2.tflite", {9, 10, 11}, {9, 10, 5}},
    {"flow/fingers/r_closer1.tflite", "flow/fingers/r_closer2.tflite", {13, 14, 15}, {13, 14, 9}},
    {"flow/fingers/s_closer1.tflite", "flow/fingers/s_closer2.tflite", {17, 18, 19}, {17, 18, 13}},
}};

// Just above zero, so the next frame's score alone decides the side, and a score of exactly 0
// counts as palm.
constexpr float side_reset = 1e-7f;

// The least-squares sphere through the 21 points: 2x a + 2y b + 2z c + d = x^2 + y^2 + z^2.
Eigen::Vector3f sphere_centre(const std::array<float, 63>& s) {
    Eigen::Matrix<float, 21, 4> a;
    Eigen::Matrix<float, 21, 1> b;
    for (int k = 0; k < 21; ++k) {
        const float x = s[std::size_t(3 * k)], y = s[std::size_t(3 * k + 1)], z = s[std::size_t(3 * k + 2)];
        a.row(k) << 2.f * x, 2.f * y, 2.f * z, 1.f;
        b(k) = x * x + y * y + z * z;
    }
    // Solves 21 equations for 4 unknowns. The fourth, d, equals the squared radius minus the
    // squared length of the centre and is not needed.
    const Eigen::Vector4f solution = a.colPivHouseholderQr().solve(b);
    return solution.head<3>();
}

Eigen::Vector3f point(const std::array<float, 63>& s, int k) {
    return {s[std::size_t(3 * k)], s[std::size_t(3 * k + 1)], s[std::size_t(3 * k + 2)]};
}

// Towards +1 when the palm faces the camera.
float palm_side_score(const std::array<float, 63>& s) {
    const Eigen::Vector3f c = sphere_centre(s);
    const Eigen::Vector3f p0 = point(s, 0);
    // The normal of the triangle made by the wrist and the bases of the index and little fingers.
    // Its sign depends on the order of the cross product.
    const Eigen::Vector3f n = (point(s, 5) - p0).cross(point(s, 17) - p0).normalized();
    const Eigen::Vector3f u = (c - point(s, 9)).normalized();
    // Both vectors have unit length, so one frame changes the side score by at most 1.
    return u.dot(n);
}

} // namespace

std::array<float, 16> ring_projection(const std::array<float, 16>& t, unsigned width, unsigned height) {
    // Matrices are stored column by column, so element 14 is the z translation, negative in front
    // of the camera. For z = -300 the depth range is 250 to 350, p[10] is -6 and p[14] is -1750.
    const float d = -t[4 * 3 + 2];
    const float near = std::max(1.f, d - 50.f), far = d + 50.f;
    // The half angle, about 27.5 degrees, applies to the width; the height follows from the aspect
    // ratio. At 1280 x 720, p[0] is about 1.92 and p[5] about 3.42.
    const double tan_half = std::tan(0.47996554429844063);
    const float aspect = float(height) / float(width);
    std::array<float, 16> p{};
    p[0] = float(1.0 / tan_half);
    p[5] = float(1.0 / (double(aspect) * tan_half));
    p[10] = (far + near) / (near - far);
    // Puts -z into w, so the later division by w shrinks things with distance.
    p[4 * 2 + 3] = -1.f;
    p[4 * 3 + 2] = 2.f * near * far / (near - far);
    return p;
}

struct ring<nn::tflite_runner>::impl {
    std::array<std::unique_ptr<nn::tflite_runner>, 4> closer1;
    std::array<std::unique_ptr<nn::tflite_runner>, 4> closer2;
    std::vector<float> input;
    // Holds the latest contour, four x, y pairs in image pixels after run_stage. The second stage
    // overwrites the first, and postprocess_impl reads what remains.
    std::vector<float> output;
    std::vector<uint8_t> crop;
    // Empty until the first network opens; from then on it is the shape that the others have to
    // match.
    std::optional<nn::tensor_dims> dims_in;
    nn::tensor_dims dims_out;
    std::vector<float> image_landmarks = std::vector<float>(42, 0.f);
    std::array<std::unique_ptr<three_frame_average>, 2> frame_averages;
    std::array<std::unique_ptr<kalman_filter>, 3> point_filters;
    ring_model::ring model;
    // A frame without a finger parameter asks for 0, so the first such frame switches away from
    // this start value.
    int finger = 2;

    std::unique_ptr<nn::tflite_runner> open(const char* resource, const char* runner_name) {
        nn::tensor_contract totals;
        totals.inputs = {std::nullopt};
        // Eight values are the four contour points that place copies and publishes.
        totals.outputs = {8};
        auto runner = nn::open_optional_runner(
            resource, runner_name, nn::tflite_runner::mode::xnnpack, 1, totals,
            [this](const nn::tflite_runner& r) -> std::string {
                const auto in = r.input_tensor(0);
                // All networks share one input and one output buffer, so each later one must have
                // the shapes of the first. An empty string accepts the network, a text says why it
                // is refused.
                if (dims_in) {
                    if (in == *dims_in && r.output_tensor(0) == dims_out) return {};
                    return "input 0 is " + segm::shape_text(in) + ", " + segm::shape_text(*dims_in) +
                           " expected as for the other closers";
                }
                if (in.channels != 3 || in.width != in.height)
                    return "input 0 is " + segm::shape_text(in) + ", a square of 3 channels expected";
                return {};
            });
        if (runner && !dims_in) {
            dims_in = runner->input_tensor(0);
            dims_out = runner->output_tensor(0);
        }
        return runner;
    }

    // Warps the box's bounding rectangle, turned upright by `angle`, into `input`; returns the
    // transformation from the image's basis space into the crop.
    transformation crop_finger(const full_image_t& image, const utils::corner_set& box, float angle,
                               const transformation& basis) {
        const int w = dims_in->width, h = dims_in->height;
        const std::vector<cv::Point2f> corners(box.begin(), box.end());
        const cv::Rect r = cv::boundingRect(corners);
        // The rectangle is stretched onto the whole square input, so its proportions are not kept.
        const transformation t1(pixel_rect(r.x, r.y, r.width, r.height), pixel_rect(0, 0, w, h),
                                transformation::rotate_t::deg_0, false, false);
        // Applied from left to right: basis space to image pixels, image pixels to crop, then the
        // turn about the crop's centre.
        const transformation t = basis >> t1 >> nn::rotation_transformation(angle, float(w) / 2.f, float(h) / 2.f);
        std::fill(crop.begin(), crop.end(), uint8_t(0));
        const cv::Mat rgb = nn::transform_fullimg_rgb_into_buf(image, crop.data(), w, h, t, cv::BORDER_CONSTANT, 2);
        // The matrix only wraps input. Size and type already fit, so convertTo writes straight
        // into that buffer, and with factor 1 the network gets values of 0..255.
        cv::Mat tensor(h, w, CV_32FC3, input.data());
        rgb.convertTo(tensor, CV_32F, 1.0, 0.0);
        return t;
    }

    void run_stage(nn::tflite_runner& runner, const transformation& t, const transformation& basis) {
        runner.input(input.data(), *dims_in).run().output(output.data(), dims_out);
        // Goes from the crop back to basis space and on to image pixels, overwriting output in
        // place.
        utils::transform_landmarks(output, t.inverse() >> basis, 96.f);
    }

    // Steps shared by both phases: the palm side, the model update and, for a reliable pose, the
    // published ring.
    void place(frame_data& frame, const Eigen::Matrix3f& p, const std::vector<float>& contour,
               const std::array<float, 63>& s, const pixel_rect& roi, const full_image_t& image) {
        const image_format format = image.get_format();
        const transformation& basis = image.basis_transform;
        // The score adds up over frames, so one doubtful frame does not flip the side: 0.8, 0.7
        // and then -0.3 leave about 1.2, still palm.
        model.side_score += palm_side_score(s);
        const bool palm = model.side_score > 0.f;
        // Has to be taken before update_transform, as is_pose_unreliable compares the pose before
        // and after the update.
        const ring_model::matrix4 previous = model.get_transform();
        ring_model::outline outline{};
        std::copy_n(contour.begin(), 8, outline.begin());
        model.update_width(outline);
        model.update_rotation(p, palm, format.require_mirroring, finger);
        model.update_contact_points(outline);
        // Vertical or parallel finger sides: no contact, no pose (the width filter stays clean).
        if (!model.contacts_finite()) {
            model.side_score = side_reset;
            return;
        }
        model.update_transform(format.width, format.height);
        const ring_model::matrix4 next = model.get_transform();
        // The skeleton's roi is in basis space, while the model works in image pixels.
        const pixel_rect hand = transform(roi, basis);
        // A rejected pose is not published, but it is not undone here either: the next call takes
        // it as its previous pose.
        if (ring_model::is_pose_unreliable(previous, next, hand, format.width, format.height, finger)) {
            model.side_score = side_reset;
            return;
        }
        auto result = make_unique_event<ring_result>();
        // The model keeps its translation in the last row. After the transpose, element 14 of the
        // column-wise copy is next(3, 2), the value ring_projection reads as depth, so model_view
        // must be filled first.
        const Eigen::Matrix4f published = next.transpose();
        std::copy_n(published.data(), 16, result->model_view.begin());
        result->projection = ring_projection(result->model_view, format.width, format.height);
        result->basis_transform = basis;
        result->rect = pixel_rect(0, 0, int32_t(format.width), int32_t(format.height));
        // Nine values, point after point, because p is stored by columns; postprocess_impl copies
        // them back into a matrix in the same order.
        result->finger_points.assign(p.data(), p.data() + 9);
        result->contour.assign(contour.begin(), contour.begin() + 8);
        frame.add_data(std::move(result));
    }

    std::array<float, 63> skeleton_points(const hand_skelet_result& skeleton, float width) const {
        std::array<float, 63> s{};
        for (std::size_t k = 0; k < 21; ++k) {
            // x and y come from the stored image landmarks and only z from the argument, so
            // skeleton must belong to the frame process_impl handled last. Scaling z by the width
            // brings it to the scale of x.
            s[3 * k] = image_landmarks[2 * k];
            s[3 * k + 1] = image_landmarks[2 * k + 1];
            s[3 * k + 2] = width * skeleton.normalized_landmarks_3d[k][2];
        }
        return s;
    }
};

ring<nn::tflite_runner>::ring() : base("RingTFL"), m_impl(std::make_unique<impl>()) {
    impl& s = *m_impl;
    for (std::size_t i = 0; i < 4; ++i) {
        s.closer1[i] = s.open(finger_table[i].closer1_model, "TFLiteCloser1");
        s.closer2[i] = s.open(finger_table[i].closer2_model, "TFLiteCloser2");
    }
    // If no network opened, the buffers stay empty; process_impl then returns before it touches
    // them.
    if (s.dims_in) {
        s.input.assign(std::size_t(s.dims_in->total()), 0.f);
        s.output.assign(std::size_t(s.dims_out.total()), 0.f);
        s.crop.assign(std::size_t(s.dims_in->width) * std::size_t(s.dims_in->height) * 7, 0);
    }
    // One pair of noise settings per point, in the order of finger_model::points.
    const std::array<std::pair<float, float>, 3> noise{{{0.001f, 0.0001f}, {1.f, 0.001f}, {0.0001f, 0.01f}}};
    for (std::size_t j = 0; j < 3; ++j)
        s.point_filters[j] = std::make_unique<kalman_filter>(3, 16.f, noise[j].first, noise[j].second);
    for (auto& average : s.frame_averages) average = std::make_unique<three_frame_average>();
}

ring<nn::tflite_runner>::~ring() = default;

int ring<nn::tflite_runner>::finger() const { return m_impl->finger; }

void ring<nn::tflite_runner>::process_impl(frame_data& frame) {
    impl& s = *m_impl;
    // Without a ring parameter the finger is 0, not the one used last.
    int requested = 0;
    if (const auto* parameters = frame.try_get_data<feature_parameters>(); parameters && !parameters->params.empty()) {
        const auto found = parameters->params.find(interfaces::feature_id::RING);
        if (found != parameters->params.end() && !found->second.empty()) {
            const float x = found->second.back().x;
            // Only the four fingers of the tables; anything else keeps the current one.
            requested = std::isfinite(x) && x >= 0.f && x < 4.f ? int(x) : s.finger;
        }
    }
    if (requested != s.finger) {
        s.finger = requested;
        clean_impl();
    }
    const auto f = std::size_t(s.finger);
    // A finger needs both of its networks; the others may be missing without affecting it.
    if (!s.closer1[f] || !s.closer2[f] || !s.closer1[f]->is_valid() || !s.closer2[f]->is_valid()) return;
    const auto* skeleton = frame.try_get_data<hand_skelet_result>();
    if (!skeleton) {
        // With the hand gone, the votes collected for its side are dropped, so the next hand
        // starts afresh.
        s.model.side_score = side_reset;
        return;
    }
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    const image_format format = image->get_format();
    const float width = float(format.width);
    const transformation basis = image->basis_transform;
    for (std::size_t i = 0; i < 21; ++i) {
        s.image_landmarks[2 * i] = skeleton->landmarks_2d[i].x;
        s.image_landmarks[2 * i + 1] = skeleton->landmarks_2d[i].y;
    }
    // The skeleton's points are in pixels of its own crop: the inverse leads to basis space, basis
    // on to this image.
    utils::transform_landmarks(s.image_landmarks, skeleton->basis_transform.inverse() >> basis, 1.f);
    const finger_model& fm = finger_table[f];
    // The angle from the skeleton is used for both stages; the first network's contour changes the
    // box but not the turn.
    const float angle = utils::segment_angle(s.image_landmarks, fm.joints[0], fm.joints[1]);
    const cv::Vec4f margins(10.f, 10.f, 10.f, 10.f);

    auto box = utils::landmarks_rotated_box(s.image_landmarks, 0, 0, angle, margins, fm.joints, true, 1.f);
    transformation t = s.crop_finger(*image, box, angle, basis);
    s.run_stage(*s.closer1[f], t, basis);
    // The second crop is placed round the first network's contour. The box has to be computed
    // before the second run_stage, which overwrites output.
    box = utils::landmarks_rotated_box(s.output, 0, 0, angle, margins, {}, true, 1.f);
    t = s.crop_finger(*image, box, angle, basis);
    s.run_stage(*s.closer2[f], t, basis);

    Eigen::Matrix3f p;
    for (int j = 0; j < 3; ++j) {
        const auto k = std::size_t(fm.points[std::size_t(j)]);
        p.col(j) = Eigen::Vector3f(s.image_landmarks[2 * k], s.image_landmarks[2 * k + 1],
                                   width * skeleton->normalized_landmarks_3d[k][2]);
    }
    // The filters see fractions of the frame instead of pixels, so their noise settings do not
    // depend on the resolution: x = 640 in a width of 1280 is filtered as 0.5, then scaled back.
    const Eigen::Vector3f scale(width, float(format.height), width);
    for (int j = 0; j < 3; ++j) {
        auto& filter = *s.point_filters[std::size_t(j)];
        // Runs once per frame that gets this far; frames that return earlier do not advance the
        // filters.
        filter.predict();
        filter.update(Eigen::VectorXf(p.col(j).cwiseQuotient(scale)));
        p.col(j) = Eigen::Vector3f(filter.state()).cwiseProduct(scale);
    }
    s.place(frame, p, s.output, s.skeleton_points(*skeleton, width), skeleton->roi, *image);
}

void ring<nn::tflite_runner>::postprocess_impl(frame_data& target, frame_data& other) {
    impl& s = *m_impl;
    const auto* delivered = target.try_get_data<ring_result>();
    const auto* following = other.try_get_data<ring_result>();
    if (!delivered || !following) return;
    const auto* skeleton = other.try_get_data<hand_skelet_result>();
    if (!skeleton) {
        s.model.side_score = side_reset;
        return;
    }
    const auto* image = target.try_get_data<full_image_t>();
    // The two sizes guard the averages and the fixed-length copies into the 3 x 3 matrix and the
    // outline.
    if (!image || delivered->finger_points.size() != 9 || delivered->contour.size() != 8) return;
    const float width = float(image->get_format().width);
    const std::vector<float> points = s.frame_averages[0]->apply(delivered->finger_points, following->finger_points);
    // The second contour is the one still in output from the last process_impl, not the one stored
    // in following.
    const std::vector<float> contour = s.frame_averages[1]->apply(delivered->contour, s.output);
    Eigen::Matrix3f p;
    std::copy_n(points.begin(), 9, p.data());
    // The pose is published on target, but skeleton and roi come from other. This call adds to the
    // side score as well and moves the model on.
    s.place(target, p, contour, s.skeleton_points(*skeleton, width), skeleton->roi, *image);
}

// Zeroes the working buffers but keeps their sizes, which the networks and the warp rely on.
// process_impl also calls it when the finger changes.
void ring<nn::tflite_runner>::clean_impl() {
    impl& s = *m_impl;
    std::fill(s.input.begin(), s.input.end(), 0.f);
    std::fill(s.crop.begin(), s.crop.end(), uint8_t(0));
    std::fill(s.output.begin(), s.output.end(), 0.f);
    std::fill(s.image_landmarks.begin(), s.image_landmarks.end(), 0.f);
}

} // namespace vnt::features
