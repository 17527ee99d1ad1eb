#pragma once
// The neural makeup's input event: emit_neuro_beauty_data copies beauty preprocessing's working
// record into a pooled vnt::neuro_beauty_data (rectangles in camera-image pixels, the refitted
// latents, the filtered eye crop as RGBA bytes, the skin map, the face mask inside the face
// rectangle, the stretched mesh and the lash points as x, y, z, 1 per point, the mean lightness and
// the full-frame mask of the skin to smooth), adds it to the frame and resets the record. The masks'
// flag stays false and their basis the identity; the spare masks and target_image stay empty. One
// frame on one thread.
#include "vnt/recognizer/internal/features/face/beauty_record.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt::features {

void emit_neuro_beauty_data(frame_data& frame, preproc_result& record);

} // namespace vnt::features
