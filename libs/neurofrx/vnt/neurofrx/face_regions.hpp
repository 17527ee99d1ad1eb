#pragma once
// The face tracker's entry to the contour corrections: they take a tracked face's landmarks, brow
// landmarks, latents and camera record and move the contours of a vertex array of that face in place
// (frame width and height in pixels). A face without brow landmarks (an external face) gets the
// mesh's own projected brow edges as brow targets, so its brows keep their fitted shape while its
// eyes are corrected. Sizes are checked as the corrections check them (an engine error). Any thread.
#include <vector>

#include "vnt/types/face_data.hpp"

namespace vnt::features {

// Eyelids and brows of face.vertices.
void project_face_regions(face_data& face, int width, int height);
// Lips of face.vertices.
void project_face_regions_alt(face_data& face, int width, int height);
// Eyelids and brows of another mesh of the face (the anti-jitter or the corrected mesh), with the
// face's landmarks, brow landmarks, yaw (latents[1]) and camera record.
void project_face_regions(std::vector<float>& vertices, const face_data& face, int width, int height);
// The same with the mesh's own projected brow edges as brow targets whatever brow landmarks the face
// holds: the lids follow the landmarks and the brows keep the mesh's shape (the face mesh
// correction's lowered brows).
void project_face_regions_own_brows(std::vector<float>& vertices, const face_data& face, int width, int height);

} // namespace vnt::features
