#pragma once
// Wrist-watch (public feature 32): finds a wrist in the camera frame and places a watch on it. Three
// networks run on every frame: stage 1 ("flow/watch/wrist_st1_mv2_a050_clean.h5.tflite") on the
// whole frame gives rough wrist key points; stage 2 ("flow/watch/wrist_st2_256p_v2_norm.h5.tflite")
// on a 256 x 256 crop turned along the wrist gives them precisely (in -1..1 of its input); stage 3
// ("flow/watch/wrist_st4_a050.h5.tflite") on the whole frame gives three angles as (sine, cosine)
// pairs. The key points are smoothed over time, the wrist size, centre and angles by One Euro
// filters; a smoothed size of at least 120 image pixels publishes a `watch_result`.
//
// Key points are x, y pairs in the image basis (the image's upright space, `image_basis`); points 0
// to 3 are the corners of the wrist quadrilateral.
//
// Stages 1 and 2 must answer the same 2N values (N >= 4), stage 2 take 256 x 256 x 3, stage 3
// answer at least 6 values; a missing or unfit stage gives one warning per file and no watch.
// clean keeps every filter's state.
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::features {

namespace watch_geometry {

// The direction of the quadrilateral (from the middle of points 0, 1 to that of 2, 3) against +x,
// in degrees; negative when the first middle lies below the centre.
float stage1_angle(const std::vector<float>& keypoints);
// The mean of all points and max(|p3 - p0|, |p2 - p1|).
Eigen::Vector2f centre(const std::vector<float>& keypoints);
float size(const std::vector<float>& keypoints);
// The angle of (p0 + p3) / 2 - (p1 + p2) / 2 against +y, in radians; negative for a positive x.
float in_plane_angle(const std::vector<float>& keypoints);
// Rz(phi) Rz(angles[1] + pi / 2) Ry(angles[2]) Rx(angles[0]).
Eigen::Matrix3f rotation(const std::vector<float>& angles, float phi);
// The watch's scale for a wrist of this size (55 degree view, width and height swapped for a
// landscape or quarter-turned image, once).
float scale(float size, const image_format& format, bool landscape);

} // namespace watch_geometry

template <typename runner_t>
class watch;

template <>
class watch<nn::tflite_runner> : public base<watch<nn::tflite_runner>> {
public:
    watch();
    ~watch() override;

    void process_impl(frame_data& frame) override;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class watch<nn::dummy_runner> : public base<watch<nn::dummy_runner>> {
public:
    watch() : base("WatchDummy") {}
};

} // namespace vnt::features
