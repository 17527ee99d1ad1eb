#pragma once
// Action-unit estimation from a face's fitted head mesh: adaptive smoothing of the three rotation
// latents and the 51 expression weights (eye openness by thresholds, brow height against a rest
// level calibrated over the first 30 frames, and nose, jaw and mouth actions by a least-squares
// decomposition of vertex displacements over fixed per-action patterns; vnt/head_model/
// action_unit_tables.hpp holds the vertices, rest values and patterns).
//
// The smoothing and calibration state is one action_unit_state per face, passed to both routines:
// faces never pull each other's smoothing. Not locked: one state is used by one thread at a time.
// Degenerate input yields zero weights; the vertex arrays must hold the 3308-vertex head mesh and
// `weights` 51 values.
#include <array>
#include <vector>

namespace vnt {

struct action_unit_state {
    // Angle smoother: current and previous output of each angle.
    bool angles_first = true;
    std::array<float, 3> angle_current{};
    std::array<float, 3> angle_previous{};
    // Eye smoother per side (0 left, 1 right): smoothed blink-minus-wide and its last step.
    bool eyes_first = true;
    std::array<float, 2> eye_smoothed{};
    std::array<float, 2> eye_step{};
    // Brow rest level per side (0 left, 1 right), learned over the first frames after a reset.
    int brow_frames = 0;
    std::array<float, 2> brow_sum{};
    std::array<float, 2> brow_rest{};
};

// The three rotation latents, smoothed; a reset (or the state's first call) passes them through.
void smooth_head_angles(action_unit_state& state, float a0, float a1, float a2, float* out0, float* out1, float* out2,
                        bool reset);

// Fills the 51 weights. `vertices` serve the mouth, `stable_vertices` (the anti-jitter mesh, else
// the same) the eyes, brows, nose and jaw; angles are smooth_head_angles' results (the second is
// used).
void estimate_action_units(action_unit_state& state, const float* vertices, const float* stable_vertices,
                           float* weights, float shape0, std::array<float, 3> angles, bool reset);

// Marks the selection rows (count rows of sample.size() values) whose cosine with the sample
// exceeds 0.01; false when none is or the sample is (numerically) zero.
bool detect_active_units(const std::vector<float>& sample, const float* selection, int count, std::vector<int>& active);

// Least-squares weights of the active pattern rows (active.size() rows of sample.size() values),
// clamped to [0, 1]; component_weights (sample.size() values) or null. Columns whose largest
// magnitude is below 1e-4 are dropped; a rank-deficient system gets the minimum-norm solution.
void solve_unit_weights(std::vector<float>& result, const std::vector<float>& sample, const float* patterns,
                        const std::vector<int>& active, const float* component_weights);

// The brow and mouth weights' falloff with the head's yaw.
float brow_yaw_factor(float x);
float mouth_yaw_factor(float x);

} // namespace vnt
