#pragma once
// Pose estimation: a recognizer feature that tracks one person's body and publishes its 39 joints in
// 3-D as a body_pose_data_t of one pose.
//
// Each frame cuts an upright square around the body out of the frame and runs the landmark network
// ("flow/pose_estimation.tflite": 256 x 256 RGB in 0..1; 39 x (x, y, z, visibility, presence) in
// input pixels, the pose presence, a mask that is not used, a 64 x 64 x 39 heatmap of logits). The
// square comes from the embedded body box detector on frames without a tracked body (detection) and
// from the last landmarks 33 (centre) and 34 (orientation) on the others (tracking); either way the
// frame also receives the body_box_data_t used. Landmarks are refined with the heatmap (the
// confidence-weighted mean of a 7 x 7 window whose best cell reaches 0.5). A presence below 0.9
// ends the track. The joints 0..32 are the landmarks scaled so that the hips are 19.56 units apart,
// depth stretched by a factor that makes the head plausible and the hip-to-trunk ratio 19.56 : 47.71;
// joints 33..38 are derived from the trunk (see the source). The pose's basis maps the frame's
// space onto the joints' x and y.
//
// Turned bodies: the square is turned by the accumulated angle a (degrees, the detected box angle,
// then each tracked frame's relative turn); the crop and the warp share one rotation and each
// frame's box basis is the full warp of the last crop, so the network always sees the body upright.
// A box scoring below 0.5 leaves the angle alone; a square of no size, like a low presence, ends
// the track; a depth factor that is not positive and finite counts as 1; a pose whose hips fall on
// one point publishes nothing but keeps the track.
//
// Threads: one frame at a time, no lock. Errors: the constructor throws what the runners and the
// resource lookup throw.
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

inline constexpr std::size_t pose_landmark_count = 39;

// x, y, z in units of the 256-pixel input (0..1 across it) and a score 0..1.
using pose_landmark = std::array<float, 4>;

// The 39 landmarks of output 0 (39 x 5 values).
std::vector<pose_landmark> decode_pose_landmarks(const float* values);
// Heatmap refinement over a width x height x channels heatmap (row, column, channel).
std::vector<pose_landmark> refine_pose_landmarks(const std::vector<pose_landmark>& landmarks, const float* heatmap,
                                                 int width, int height, int channels, int kernel, float min_confidence);
// The tracking square from landmarks 33 and 34, in 256-pixel crop units (score 1).
body_box_t body_region_from_landmarks(const std::vector<pose_landmark>& landmarks);

// The 3-D skeleton of refined landmarks: 117 joint values and the scale s (hips 19.56 apart), or
// nothing when the hips coincide or are not finite.
struct pose_skeleton {
    std::vector<float> joints;
    float scale = 0.f;
    float depth_factor = 1.f;
    int depth_iterations = 0;
};
std::optional<pose_skeleton> pose_skeleton_of(const std::vector<pose_landmark>& landmarks);

template <typename runner_t>
class pose_estimation;

template <>
class pose_estimation<nn::tflite_runner> : public base<pose_estimation<nn::tflite_runner>> {
public:
    pose_estimation();
    ~pose_estimation() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

    // Whether a body is tracked (the next frame places its square from the last landmarks).
    bool tracking() const;
    // The accumulated angle of the crop, degrees.
    float crop_angle() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class pose_estimation<nn::dummy_runner> : public base<pose_estimation<nn::dummy_runner>> {
public:
    pose_estimation() : base("PoseEstimationDummy") {}
};

} // namespace vnt::features
