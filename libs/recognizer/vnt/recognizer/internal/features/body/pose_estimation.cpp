/*
 * Turns a camera frame into a tracked 3-D body skeleton. Each frame first gets a body square, from
 * the embedded detector or from the previous landmarks, then a warp that cuts the square upright
 * into the network input; the network's answer is decoded, refined by the heatmap and lifted to
 * joints. The state shared between frames is the last landmarks, the warp that produced them and
 * the accumulated angle. The landmarks and the warp must be replaced together, since the next
 * square is computed in the pixels of that warp.
 */
#include "vnt/recognizer/internal/features/body/pose_estimation.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "vnt/recognizer/internal/features/body/body_box.hpp"
#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

namespace {

// Landmarks are divided by this and squares multiplied by it, while the crop warp maps to the
// network's real input size; the two agree only for an input 256 pixels wide and high.
constexpr float crop_units = 256.f;
constexpr float presence_threshold = 0.9f;
constexpr float box_score_threshold = 0.5f;
constexpr int refine_kernel = 7;
constexpr float refine_confidence = 0.5f;
constexpr float hip_width = 19.56f;
constexpr float hip_to_trunk = 0.40997693f; // 19.56 / 47.71
// Bounds the depth search in pose_skeleton_of, which may not reach its tolerance for every set of
// landmarks.
constexpr int max_depth_iterations = 16;

struct vec3 {
    float x, y, z;
};
vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 operator*(vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float length(vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
vec3 depth_scaled(vec3 a, float k) { return {a.x, a.y, a.z * k}; }

// The depth factor from the head: the ears' offsets from the nose (landmarks 7, 8 and 0) must be
// as long in 3-D as the ear-to-ear line.
float depth_factor(vec3 a, vec3 b) {
    // With depth scaled by k, equal lengths of c and a mean cx² + cy² + k²cz² = ax² + ay² + k²az²,
    // which t1 solves for k²; t2 does the same for b. For a = (1, 0, 1) and b = (-1, 0, 1), c is
    // (2, 0, 0), both give 3 and k is 1.732: the scaled a then has length 2, like c.
    const vec3 c = a - b;
    const float t1 = (c.x * c.x + c.y * c.y - a.x * a.x - a.y * a.y) / (a.z * a.z - c.z * c.z);
    const float t2 = (c.x * c.x + c.y * c.y - b.x * b.x - b.y * b.y) / (b.z * b.z - c.z * c.z);
    const float k = std::sqrt((t1 + t2) * 0.5f);
    // Equal depths divide by zero and a negative mean has no real root; both end here as a factor
    // of 1, which leaves depth unchanged.
    return std::isfinite(k) && k > 0.f ? k : 1.f;
}

} // namespace

std::vector<pose_landmark> decode_pose_landmarks(const float* v) {
    std::vector<pose_landmark> landmarks(pose_landmark_count);
    for (std::size_t i = 0; i < pose_landmark_count; ++i) {
        const float* p = v + 5 * i;
        // The sigmoid rises steadily, so taking the smaller logit first gives the smaller of the
        // two probabilities: a landmark scores no better than the weaker of its visibility and
        // presence.
        landmarks[i] = {p[0] / crop_units, p[1] / crop_units, p[2] / crop_units, utils::sigmoid(std::min(p[3], p[4]))};
    }
    return landmarks;
}

std::vector<pose_landmark> refine_pose_landmarks(const std::vector<pose_landmark>& landmarks, const float* heatmap,
                                                 int width, int height, int channels, int kernel,
                                                 float min_confidence) {
    // Works on a copy, so a landmark outside the heatmap, beyond its channels or without a
    // confident cell keeps its decoded position. Depth and score are passed through in every case.
    std::vector<pose_landmark> out = landmarks;
    const int offset = (kernel - 1) / 2;
    for (std::size_t i = 0; i < landmarks.size() && int(i) < channels; ++i) {
        const int x = int(float(width) * landmarks[i][0]);
        const int y = int(float(height) * landmarks[i][1]);
        if (x < 0 || x >= width || y < 0 || y >= height) continue;
        float sum = 0.f, best = 0.f, sx = 0.f, sy = 0.f;
        // The window is clipped at the heatmap's edges. With kernel 7 the offset is 3, so x = 0.5
        // on a width of 64 gives column 32 and the columns 29 to 35.
        for (int row = std::max(0, y - offset); row < std::min(height, y + offset + 1); ++row)
            for (int col = std::max(0, x - offset); col < std::min(width, x + offset + 1); ++col) {
                const float c = utils::sigmoid(
                    heatmap[(std::size_t(row) * std::size_t(width) + std::size_t(col)) * std::size_t(channels) + i]);
                sum += c;
                best = std::max(best, c);
                sx += float(col) * c;
                sy += float(row) * c;
            }
        if (best >= min_confidence && sum > 0.f) {
            // The weighted mean is a cell index, divided by the width to return to 0..1: column 32
            // of 64 becomes 0.5, the same scale that the landmark was looked up with.
            out[i][0] = sx / float(width) / sum;
            out[i][1] = sy / float(height) / sum;
        }
    }
    return out;
}

body_box_t body_region_from_landmarks(const std::vector<pose_landmark>& landmarks) {
    const pose_landmark& p = landmarks[33];
    const pose_landmark& q = landmarks[34];
    const float dx = p[0] - q[0], dy = p[1] - q[1];
    body_box_t box;
    // The distance is doubled to a full side and widened by 1.2. Landmarks at (0.5, 0.5) and (0.5,
    // 0.25) are 0.25 apart and give a side of 153.6 around (128, 128).
    box.size = std::sqrt(dx * dx + dy * dy) * 2.f * 1.2f * crop_units;
    // y grows downwards, so landmark 34 straight above 33 gives atan2 = 90 degrees and an angle of
    // 0. The angle is relative to the crop that the landmarks came from, not to the frame.
    box.angle = float((std::atan2(double(dy), double(dx)) - M_PI / 2.0) * 180.0 / M_PI);
    box.center_x = p[0] * crop_units;
    box.center_y = p[1] * crop_units;
    // A full score lets a tracked square pass the box score threshold in process_impl.
    box.score = 1.f;
    return box;
}

std::optional<pose_skeleton> pose_skeleton_of(const std::vector<pose_landmark>& landmarks) {
    const auto P = [&](std::size_t i) { return vec3{landmarks[i][0], landmarks[i][1], landmarks[i][2]}; };
    pose_skeleton skeleton;
    float k = depth_factor(P(7) - P(0), P(8) - P(0));
    vec3 d1 = P(23) - P(24);
    const vec3 d2 = (P(11) + P(12)) * 0.5f - (P(23) + P(24)) * 0.5f;
    for (int n = 0; n < max_depth_iterations; ++n) {
        // r compares the hip-to-trunk ratio at the current depth factor with the wanted one;
        // within 10 percent is good enough. Each round moves k halfway towards k / r, so r = 2
        // turns k into 0.75 k. A NaN fails both comparisons and ends the loop, and the check after
        // it resets k to 1.
        const float r = length(depth_scaled(d1, k)) / length(depth_scaled(d2, k)) / hip_to_trunk;
        if (!(r < 0.9f || r > 1.1f)) break;
        k = (k + k / r) * 0.5f;
        ++skeleton.depth_iterations;
    }
    if (!std::isfinite(k) || k <= 0.f) k = 1.f;
    d1.z *= k;
    const float hips = length(d1);
    // Guards the division below; the caller publishes no pose for this frame but goes on tracking.
    if (!std::isfinite(hips) || hips == 0.f) return std::nullopt;
    const float s = hip_width / hips;
    skeleton.scale = s;
    skeleton.depth_factor = k;
    std::vector<vec3> j(pose_landmark_count);
    // Only 0..32 are copied. Landmarks 33 and 34 place the tracking square, and the joints with
    // those numbers are built anew from the trunk line between the hip and shoulder midpoints.
    for (std::size_t i = 0; i < 33; ++i) j[i] = {P(i).x * s, P(i).y * s, P(i).z * s * k};
    const vec3 lower = (j[23] + j[24]) * 0.5f, upper = (j[11] + j[12]) * 0.5f;
    const vec3 trunk = upper - lower;
    j[33] = lower + trunk * 0.04f;
    j[34] = lower + trunk * 0.18f;
    j[35] = lower + trunk * 0.58f;
    j[36] = upper + trunk * 0.04f;
    j[37] = (j[36] + j[7] + j[8]) * (1.f / 3.f);
    j[38] = j[33] - trunk * 2.21f;
    skeleton.joints.reserve(3 * pose_landmark_count);
    for (const vec3& p : j) skeleton.joints.insert(skeleton.joints.end(), {p.x, p.y, p.z});
    return skeleton;
}

struct pose_estimation<nn::tflite_runner>::impl {
    body_box<nn::tflite_runner> detector;
    std::unique_ptr<nn::tflite_runner> runner;
    nn::tensor_dims input_dims;
    std::array<nn::tensor_dims, 4> output_dims;
    std::vector<float> input;
    std::vector<uint8_t> scratch;
    std::array<std::vector<float>, 4> outputs;
    std::vector<pose_landmark> previous;
    transformation last_crop; // frame space onto the last accepted crop's input pixels
    float angle = 0.f;

    // The angle must go with the landmarks: the next detected box is measured against the unturned
    // frame, so a leftover angle would be added to it. last_crop may stay, as it is read only
    // while landmarks are held.
    void lose() {
        previous.clear();
        angle = 0.f;
    }

    // Step 1 of a frame: this frame's body boxes, from the detector or from the tracked landmarks.
    body_box_data_t boxes_for_frame(frame_data& frame) {
        if (previous.empty()) {
            detector.process_impl(frame);
        } else {
            body_box_data_t tracked;
            tracked.basis_transform = last_crop;
            // Square and basis belong together: the square is in the pixels of the last crop, and
            // last_crop maps the frame onto them.
            tracked.boxes = {body_region_from_landmarks(previous)};
            frame.add_new_data<body_box_data_t>(std::move(tracked));
        }
        return frame.get_data<body_box_data_t>();
    }
};

pose_estimation<nn::tflite_runner>::pose_estimation() : base("PoseEstimation"), m_impl(std::make_unique<impl>()) {
    impl& d = *m_impl;
    const std::string path =
        resource_manager::instance().get_absolute_url("flow/pose_estimation.tflite", true, true).path();
    d.runner = std::make_unique<nn::tflite_runner>(path, "pose_estimationTFL",
                                                   nn::tflite_runner::mode::gpu_xnnpack_fallback, 1);
    d.input_dims = d.runner->input_tensor(0);
    for (std::size_t i = 0; i < 4; ++i) d.output_dims[i] = d.runner->output_tensor(i);
    // These checks cover the sizes that the decoding relies on, so a network of another shape
    // fails at construction instead of being read past its end.
    VNT_CHECK_MSG(d.input_dims.channels == 3 && d.input_dims.width > 0 && d.input_dims.height > 0,
                  "the pose network reads RGB");
    VNT_CHECK_MSG(d.output_dims[0].total() >= int32_t(5 * pose_landmark_count),
                  "the pose network answers 39 landmarks of 5 values");
    VNT_CHECK_MSG(d.output_dims[3].channels >= int32_t(pose_landmark_count),
                  "the pose heatmap holds a channel per landmark");
    d.input.assign(std::size_t(d.input_dims.total()), 0.f);
    // Allocated once and reused for each frame, like the input and output buffers.
    d.scratch.assign(std::size_t(d.input_dims.width) * 7 * std::size_t(d.input_dims.height), 0);
    for (std::size_t i = 0; i < 4; ++i) d.outputs[i].assign(std::size_t(d.output_dims[i].total()), 0.f);
}

pose_estimation<nn::tflite_runner>::~pose_estimation() = default;

bool pose_estimation<nn::tflite_runner>::tracking() const { return !m_impl->previous.empty(); }
float pose_estimation<nn::tflite_runner>::crop_angle() const { return m_impl->angle; }

void pose_estimation<nn::tflite_runner>::process_impl(frame_data& frame) {
    impl& d = *m_impl;
    if (!d.runner || !d.runner->is_valid()) return;
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    const body_box_data_t boxes = d.boxes_for_frame(frame);
    if (boxes.boxes.empty()) return;
    const body_box_t& box = boxes.boxes[0];
    if (box.score < box_score_threshold) return;
    // On a detection the stored angle is 0 and this is the box's own angle; on a tracked frame it
    // adds the turn since the last crop. It is stored only once the square proves large enough.
    const float angle = d.angle + box.angle;

    // The crop: the box's square, turned by its angle in the box's pixels, carried into the frame
    // and then into the frame turned upright by the accumulated angle, where it is axis-aligned.
    const transformation upright = nn::rotation_transformation(angle, 0.f, 0.f);
    const transformation box_turn = nn::rotation_transformation(-box.angle, 0.f, 0.f);
    // Transformations joined by >> apply from left to right: box pixels to frame, then frame to
    // upright frame.
    const transformation box_to_upright = boxes.basis_transform.inverse() >> upright;
    const float half = box.size / 2.f;
    const point2d centre{box.center_x, box.center_y};
    const auto corner = [&](float x, float y) {
        const point2d turned = box_turn * point2d{x, y};
        return box_to_upright * point2d{turned.x + centre.x, turned.y + centre.y};
    };
    const point2d a = corner(-half, -half), b = corner(half, -half);
    // Measured after the mapping, so the side is in upright frame pixels. Truncation makes a side
    // of 0.9 count as 0, which ends the track.
    const int side = int(std::hypot(b.x - a.x, b.y - a.y));
    if (side < 1) {
        d.lose();
        return;
    }
    const int w = d.input_dims.width, h = d.input_dims.height;
    const transformation square_transform(pixel_rect(int(a.x), int(a.y), side, side), pixel_rect(0, 0, w, h),
                                          transformation::rotate_t::deg_0, false, false);
    const transformation warp = upright >> square_transform;
    d.angle = angle;

    // The buffer is reused, so it is cleared of the previous crop first.
    std::fill(d.scratch.begin(), d.scratch.end(), uint8_t(0));
    cv::Mat rgb = nn::transform_fullimg_rgb_into_buf(*image, d.scratch.data(), w, h, warp, cv::BORDER_CONSTANT, 2);
    const uint8_t* bytes = rgb.data;
    const std::size_t count = std::size_t(w) * std::size_t(h) * 3;
    // Scales bytes by 1/255 to 0..1. The loop reads the rows as one run of w x h x 3 bytes, so the
    // image must have no padding between rows.
    for (std::size_t i = 0; i < count; ++i) d.input[i] = float(bytes[i]) * 0.003921569f;

    d.runner->input(d.input.data(), d.input_dims).run();
    for (std::size_t i = 0; i < 4; ++i) d.runner->output(d.outputs[i].data(), d.output_dims[i]);

    const auto landmarks = decode_pose_landmarks(d.outputs[0].data());
    const nn::tensor_dims& heat = d.output_dims[3];
    const auto refined = refine_pose_landmarks(landmarks, d.outputs[3].data(), heat.width, heat.height, heat.channels,
                                               refine_kernel, refine_confidence);
    // Output 1 is compared as it stands, without a sigmoid. Failing here drops the landmarks just
    // decoded, and the next frame starts from the detector.
    if (d.outputs[1][0] < presence_threshold) {
        d.lose();
        return;
    }
    d.previous = refined;
    d.last_crop = warp;

    const auto skeleton = pose_skeleton_of(refined);
    if (!skeleton) return;
    pose_estimation_data_t pose;
    // The warp gives input pixels; dividing by 256 gives landmark units and the scale gives joint
    // units. At a scale of 97.8, pixel 128 becomes 48.9, equal to 0.5 x 97.8.
    pose.basis_transform = warp >> transformation(skeleton->scale / crop_units, skeleton->scale / crop_units, 0.f, 0.f,
                                                  transformation::rotate_t::deg_0, false, false);
    pose.joints = skeleton->joints;
    body_pose_data_t poses;
    poses.poses = {std::move(pose)};
    frame.add_new_data<body_pose_data_t>(std::move(poses));
}

void pose_estimation<nn::tflite_runner>::clean_impl() {
    // The arrow calls the runner's own reset; the pointer keeps its object, and process_impl asks
    // is_valid before using it again.
    if (m_impl->runner) m_impl->runner->reset();
    m_impl->detector.clean();
    m_impl->lose();
}

} // namespace vnt::features
