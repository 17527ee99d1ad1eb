#pragma once
// Beauty preprocessing (public feature 24): once per recognised frame, everything the neural makeup
// needs to beautify the first tracked face, published as one vnt::neuro_beauty_data event: the face,
// eye, brow and lips rectangles, a second head-model fit pulled towards a neutral face with its
// forehead stretched, 700 lash points, the skin likelihood and mean lightness, a colour-filtered eye
// crop, the face mask inside the face rectangle and the full-frame mask of the skin to smooth (the
// face without lips, eye openings and brows, plus the neck).
//
// It runs in the postprocess phase on a frame that holds the image, a face result whose first face
// has a non-zero face_rect, the brows, lips (463) and face (477) masks, a field of view of exactly 5
// degrees (the recognizer sets it while this feature is active) and the corneosclera, iris and pupil
// masks; any other frame passes untouched. Missing eye masks log one warning ("Beauty preprocessing
// skipped: eye masks missing") until a frame passes again. The neck mask (479) is optional.
//
// Threads: one frame at a time per object (the recognizer's rule); objects share no state, so two
// recognizers may run it at once. The head model's camera is per-object state, reset every frame.
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "frx.reproject/include/FRXReproject.h"
#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/beauty_record.hpp"

namespace vnt {
struct morph_tables;
}

namespace vnt::features {

class beauty_preproc : public base<beauty_preproc> {
public:
    // Reads the head model "MoMoFRX" and the lash tables; their errors propagate.
    beauty_preproc();
    ~beauty_preproc() override;

    void postprocess_impl(frame_data& frame, frame_data& previous) override;

private:
    void compute(const cv::Mat& image, const frame_data& frame, preproc_result& record);

    std::unique_ptr<frx::Reproject> m_head_model;
    std::shared_ptr<const morph_tables> m_tables;
    bool m_eye_masks_warned = false;
    // Full-frame working masks, reused from frame to frame.
    cv::Mat m_bytes, m_face, m_smoothing, m_neck;
};

// The lips mask with the mouth opening filled: thresholds 0.95, 0.90, ... 0.55 are tried in turn;
// the first at which the thresholded mask shows one outline with one hole inside gets the hole
// filled (255, then as 0..1) and the result is the larger of that and the mask. `threshold` is the
// one used, 0 when none gave a hole (the mask is returned as it is).
struct lips_fill {
    cv::Mat mask;
    float threshold = 0.0f;
};
lips_fill fill_mouth_opening(const cv::Mat& lips_mask);

// Sets the record's lips_rect (the square round landmarks 48-67 inside the mask) and lips_mask
// (the frame's lips mask there, 0..1) and takes the filled lips out of the full-frame face mask.
void remove_lips(cv::Mat& face_mask, const frame_data& frame, const std::vector<float>& landmarks,
                 preproc_result& record);

// Sets the record's eyes_rect (landmarks 36-47 widened by a third) and cuts the two eye openings of
// the refitted mesh (projected with the record's mvp) out of the face mask, blurring it 7 x 7 inside
// eyes_rect only.
void remove_eyes(int rows, int cols, const std::vector<float>& landmarks, preproc_result& record, cv::Mat& face_mask,
                 const face_data& refitted);

} // namespace vnt::features
