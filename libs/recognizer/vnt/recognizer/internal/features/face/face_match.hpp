#pragma once
// Face match (public feature 33): an identity embedding for every tracked face of the frame, read by
// hosts through `vnt::face_data::get_embeddings`. The engine never compares embeddings.
//
// Per face, five points of its 68 landmarks (the eye centres (36 + 38) / 2 and (42 + 44) / 2, the
// nose tip 30 and the mouth corners 48 and 54) are mapped by a least-squares similarity onto a fixed
// five-point template laid out for a 112 x 112 input (`alignment_template`); the camera image warped
// through that similarity (constant border 0) becomes the network input, RGB bytes v as
// v / 127.5 - 1 ("flow/face_match.tflite", runner "FaceMatchTFL", XNNPACK on one thread, input 0 of
// H x W x 3, the embedding is output 0, any length). The embedding is divided by its Euclidean length
// (an all-zero output stays as it is).
//
// The pass over the faces stops at the first face without landmarks or with a false tracking flag:
// later faces get no embedding in that frame. A face whose five points give no usable similarity
// (all points equal: a non-finite or zero scale) gets none either, and the pass goes on.
//
// The vectors are computed in `process_impl` into the feature's own buffers and written into the
// faces in `postprocess_impl`, into the frame that was processed (the newer frame of the pair when
// the recognizer holds frames back, else the delivered one): features of the same frame's first
// phase read the faces meanwhile, and the second phase starts after all of them.
//
// Missing model: loaded at the first frame; when absent or unfit (input 0 without three channels)
// one warning per process ("Model not available: flow/face_match.tflite ..."), no runner and no
// embeddings; frames and faces go on. `clean` keeps a loaded runner and lets a missing one be tried
// again. Threads: one frame at a time (the recognizer's rule); no lock.
#include <array>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt::features {

// Least-squares two-dimensional similarity (rotation, one scale, shift) between paired point sets
// after Umeyama: centred cross-covariance, its singular value decomposition, a sign correction that
// excludes reflections, the scale from the singular values over the source variance. Point sets are
// N x 2 CV_32F matrices, one point per row; intermediate matrices are single precision, determinants,
// the sums of the scale and the reciprocal variance double.
namespace face_alignment {

// 1 x cols: per column the float sum in row order over the float row count.
cv::Mat column_mean(const cv::Mat& x);
// A minus the row B from every row (B needs A's column count).
cv::Mat subtract_row(const cv::Mat& a, const cv::Mat& b);
// Population variance of every column (divided by N).
cv::Mat column_variance(const cv::Mat& x);
// Singular values strictly above 0.0001.
int matrix_rank(const cv::Mat& m);
// 3 x 3 CV_32F [[s R, t], [0, 0, 1]] mapping source points (as columns (x, y, 1)) onto the
// destination. A source of equal points gives a non-finite scale; an all-equal destination scale 0.
cv::Mat estimate_similarity(const cv::Mat& src, const cv::Mat& dst);
// The same as a transformation (the nine values row by row).
transformation similarity_to_transformation(const cv::Mat& src, const cv::Mat& dst);

// The template in input pixels: left eye, right eye, nose, left and right mouth corner.
const std::array<cv::Point2f, 5>& alignment_template();
// The five matching points of 68 landmarks (x, y interleaved), as a 5 x 2 CV_32F matrix.
cv::Mat face_points(const std::vector<float>& landmarks);
// Whether the upper-left block of T is a proper similarity of finite, non-zero scale and its
// translation finite.
bool usable_similarity(const cv::Mat& t);

} // namespace face_alignment

template <typename runner_t>
class face_match;

template <>
class face_match<nn::tflite_runner> : public base<face_match<nn::tflite_runner>> {
public:
    face_match();
    ~face_match() override;

    void process_impl(frame_data& frame) override;
    void postprocess_impl(frame_data& target, frame_data& other) override;
    void clean_impl() override;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class face_match<nn::dummy_runner> : public base<face_match<nn::dummy_runner>> {
public:
    face_match() : base("FaceMatchDummy") {}
};

} // namespace vnt::features
