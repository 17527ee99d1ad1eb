#pragma once
// The face tracker: turns camera frames into the per-face results that face effects consume. It
// keeps one slot per face (`max_faces` of them, or one per external face when the host supplies
// its own landmarks), starts a face from a rectangle of the face detector and the prior network,
// follows it with the landmark network, smooths the 68 landmarks, fits the head model to them and
// fills one face_data per slot of a frx_recognition_result. `postprocess` then completes every
// fitted face with its mesh and camera record, applies the future mode's interpolation or
// filtering and the anti-jitter filter of the latents.
//
// All landmarks and rectangles are in the frame's image basis, which the result carries. A slot is
// empty while its landmarks are. The networks sit behind a face_pipeline, created for the first
// frame with slots, released by a frame without any.
//
// Errors: construction fails when the head model cannot be loaded; `process` throws `unavailable`
// when the pipeline cannot be built (a missing network); a slot whose update throws (wrong sizes of
// external face data) ends only that slot's work, the others are processed. Threads: never called
// concurrently by its owner; no lock but the candidate queue's. Ownership: owned by frx_meta.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "frx.reproject/include/FRXReproject.h"
#include "vnt/recognizer/internal/algorithms/face/landmarks_filter.hpp"
#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/face_state.hpp"
#include "vnt/recognizer/internal/features/face/landmarks_filter_nn.hpp"
#include "vnt/recognizer/internal/features/frx/face_pipeline.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/pixel_rect.hpp"

namespace vnt::features {

// One face slot. `face` holds what the landmark network reads and writes (landmarks, brows, prior
// points, ears, latents and the latents' anti-jitter filter); the rest is the tracker's own.
struct face_slot {
    face_slot();
    face_slot(face_slot&&) noexcept = default;
    face_slot& operator=(face_slot&&) noexcept = default;
    face_slot(const face_slot&) = delete;
    face_slot& operator=(const face_slot&) = delete;

    // Back to an empty slot; the ear basis stays.
    void reset();

    face_state face;
    std::vector<bool> landmarks_mask;
    std::vector<float> ears_latents;
    pixel_rect face_rect;
    int frame_counter = 0;
    landmarks_filter lms_filter;
    landmarks_filter brows_filter;
    landmarks_filter ears_filter;
    landmarks_filter_nn_state contour_history;
    landmarks_filter_nn_state lips_history;
    std::unique_ptr<frx::LandmarkBasis> landmarks_basis;
    std::unique_ptr<frx::LandmarkBasis> edges_basis;
    std::unique_ptr<frx::LandmarkBasis> reference_basis;
    std::unique_ptr<frx::EarModel> ears_basis;
};

// A frame's candidate rectangles, in order; every operation takes the mutex. An empty queue holds
// no memory (a frame of tracked faces has no candidates).
class rect_queue {
public:
    void push(const pixel_rect& rect);
    std::optional<pixel_rect> try_pop();
    bool empty() const;

private:
    mutable std::mutex m_mutex;
    std::vector<pixel_rect> m_rects;
    std::size_t m_next = 0; // the first rectangle not yet taken
};

// Whether a and b overlap by the tracker's rule: 2 · intersection area ≥ 0.1 · (a.width² + b.width²).
bool rects_overlap(const pixel_rect& a, const pixel_rect& b);

// The size checks of one external face: 136 landmark values, 68 mask entries, 0 or 40 brow
// values, 0 or 36 latents. Each failure prints its text and throws std::logic_error.
void check_external_face_data(const interfaces::external_face_data& external_face);

// The two ear observations (x, y, score) that the ear fit uses from a slot's six ear values: an
// ear is zeroed when the face turns away from it by more than 10 degrees of yaw or when its score
// is above -1 (a comparison with NaN counts as false).
std::pair<frx::EarObservation, frx::EarObservation> ear_observations(const std::vector<float>& ears, float yaw_radians);

class face_tracker {
public:
    // The pipeline's networks could not be built; carries their error's text.
    struct unavailable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Loads the head model from the resource folder "MoMoFRX"; the networks are the .tflite ones.
    explicit face_tracker(options_storage& options);
    // With a ready model and another pipeline (tests, benchmarks).
    face_tracker(options_storage& options, frx::Reproject model, face_pipeline_factory make_pipeline);
    face_tracker(const face_tracker&) = delete;
    face_tracker& operator=(const face_tracker&) = delete;

    frx_recognition_result process(frame_data& frame);
    // Completes the faces of `finished`; `newer` is the next frame in the recognizer's future mode,
    // else a frame without a face result.
    void postprocess(frame_data& finished, frame_data& newer);
    // Empties every slot; the model and the pipeline stay.
    void reset();

    const std::vector<face_slot>& slots() const { return m_slots; }
    bool has_pipeline() const { return m_pipeline != nullptr; }
    const frx::Reproject& model() const { return m_model; }

private:
    struct slot_task;

    void update_face(const slot_task& task);
    void start_face(const frame_data& frame, rect_queue& queue, face_slot& slot);
    bool track_face(const frame_data& frame, face_slot& slot);
    void filter_landmarks(face_slot& slot);
    bool solve_latents(face_slot& slot);
    void fit_ears(face_slot& slot);
    bool future_filtering() const;
    bool future_interpolation() const;

    options_storage* m_options;
    frx::Reproject m_model;
    face_pipeline_factory m_make_pipeline;
    std::vector<face_slot> m_slots;
    std::unique_ptr<face_pipeline> m_pipeline;
};

} // namespace vnt::features
