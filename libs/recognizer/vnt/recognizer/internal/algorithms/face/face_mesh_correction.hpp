#pragma once
// The corrected face mesh of a tracked face. `correct_face_mesh` builds a tracked face's corrected mesh (face.corrected_vertices): the face's
// shape, seen frontally through a nearly orthographic camera, with raised brows brought down to the
// reference face's and the jaw outline widened, refitted, put back into the tracked pose and given
// the eye correction (lids onto the face's landmarks; the brows keep the corrected mesh's own edges,
// so that the face's brow landmarks do not raise them again). It needs the face's 36 latents,
// landmarks and camera record, changes the model's camera while it runs and gives back the camera it
// found; every other field of the face stays as it was. Errors of the model pass through (the camera
// is restored first).
namespace frx {
class Reproject;
}

namespace vnt {

struct face_data;

void correct_face_mesh(frx::Reproject& model, face_data& face, int width, int height);

} // namespace vnt
