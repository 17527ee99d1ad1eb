#pragma once
// The face tracker's networks, behind one interface so that the tracker's logic runs without them:
// the face prior for a new face's rectangle, the landmarks of a tracked face, the two landmark
// filter networks and `clean`. `tflite_face_pipeline` holds the real ones in this order: the prior
// network, the landmark detector, the contour filter (type 0) and the lips filter (type 1), all
// over the .tflite runner. Rectangles and landmarks at this interface are in the pixels of the
// frame image's basis (full_image_t::image_basis), as in the tracker's results.
//
// Errors: the constructor of tflite_face_pipeline passes the networks' load errors (a missing prior
// or landmark model is the resource manager's error); a filter network that does not load changes
// nothing. Threads: one call at a time; no lock. Ownership: one pipeline per tracker, shared by all
// its slots.
#include <functional>
#include <memory>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/face_state.hpp"
#include "vnt/recognizer/internal/features/face/frx_prior_nn.hpp"
#include "vnt/recognizer/internal/features/face/landmark_detector_nn.hpp"
#include "vnt/recognizer/internal/features/face/landmarks_filter_nn.hpp"

namespace vnt::features {

class face_pipeline {
public:
    virtual ~face_pipeline() = default;

    // The first landmarks of a face in `face_box` (the frame's basis); empty points when none.
    virtual frx_prior_result prior(const frame_data& frame, const pixel_rect& face_box) = 0;
    // Moves the face's landmarks, brows, prior points (and ears, when the frame asks for them) onto
    // this frame; true when the face is lost.
    virtual bool landmarks(const frame_data& frame, face_state& face) = 0;
    virtual void filter_contour(std::vector<float>& landmarks, landmarks_filter_nn_state& history) = 0;
    virtual void filter_lips(std::vector<float>& landmarks, landmarks_filter_nn_state& history) = 0;
    // Drops what the networks keep between frames.
    virtual void clean() = 0;
};

// Builds a tracker's pipeline; called with the recognizer's options.
using face_pipeline_factory = std::function<std::unique_ptr<face_pipeline>(options_storage&)>;

class tflite_face_pipeline final : public face_pipeline {
public:
    explicit tflite_face_pipeline(options_storage& options);

    frx_prior_result prior(const frame_data& frame, const pixel_rect& face_box) override;
    bool landmarks(const frame_data& frame, face_state& face) override;
    void filter_contour(std::vector<float>& landmarks, landmarks_filter_nn_state& history) override;
    void filter_lips(std::vector<float>& landmarks, landmarks_filter_nn_state& history) override;
    void clean() override;

    static std::unique_ptr<face_pipeline> make(options_storage& options);

private:
    frx_prior_nn<nn::tflite_runner> m_prior;
    landmark_detector_nn<nn::tflite_runner> m_landmark_detector;
    landmarks_filter_nn<nn::tflite_runner> m_contour_filter;
    landmarks_filter_nn<nn::tflite_runner> m_lips_filter;
};

} // namespace vnt::features
