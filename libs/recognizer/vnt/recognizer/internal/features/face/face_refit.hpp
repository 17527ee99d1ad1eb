#pragma once
// The face refit of beauty preprocessing: from the tracked first face, a second fit of the head
// model pulled towards a neutral face. In the neutral pose the face's landmarks get the reference
// face's brows (lowered by a tenth of the reference brow-to-eye distance) when its own brows are
// raised, and a jaw line widened about the top of the nose (x 1.15, y 1.05); the shape is refitted to
// them with the tracked pose kept, the lips landmarks are fitted to the record's lips mask (mouth
// corners kept), the eye, brow and lip regions are corrected, and the mesh above the highest
// landmark vertex is stretched upwards by half so that it covers the forehead.
//
// refit_face writes the record's mvp (of the tracked face), lash_points (on the tracked shape),
// vertices (the refit, stretched) and face_box (the stretched mesh's pixel bounds, clamped to the
// frame; empty when the face is outside it), and returns the refitted face, whose latents and
// vertices (not stretched) are the refit's. It reads the record's lips_rect and lips_mask. The head
// model's camera is left at the frame size and 5 degrees. The first face must hold 36 latents, 68
// landmarks and its camera record; errors of the head model propagate. One thread at a time per
// head model.
#include "frx.reproject/include/FRXReproject.h"
#include "vnt/recognizer/internal/features/face/beauty_record.hpp"
#include "vnt/types/face_data.hpp"

namespace vnt {
struct lash_tables;
}

namespace vnt::features {

face_data refit_face(const face_data& first_face, int rows, int cols, preproc_result& record,
                     frx::Reproject& head_model, const lash_tables& lashes);

// Stretches every point above the highest landmark vertex upwards by half its height above it.
void stretch_forehead(std::vector<cv::Vec4f>& vertices);
// The pixel bounds (left, right, top, bottom) of the points projected with mvp, clamped to the frame.
std::array<int32_t, 4> projected_box(const std::vector<cv::Vec4f>& vertices, const cv::Matx44f& mvp, int cols,
                                     int rows);

} // namespace vnt::features
