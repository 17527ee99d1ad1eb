/*
 * Derives a neutralised head shape from a tracked face, with a mesh and pixel box for beauty
 * preprocessing. refit_face takes the camera product and lash points from the tracked latents,
 * fits the head model again to landmarks whose brows and jaw it has edited, then moves the lips
 * landmarks onto the lips mask. The returned face keeps the plain mesh, while the record gets the
 * stretched one and its box. The record's lips mask and rectangle must be filled before the call.
 */
#include "vnt/recognizer/internal/features/face/face_refit.hpp"

#include <algorithm>
#include <cmath>

#include "vnt/head_model/beauty_tables.hpp"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/neurofrx/face_regions.hpp"
#include "vnt/recognizer/internal/features/face/lash_points.hpp"
#include "vnt/recognizer/internal/features/face/lips_contour_fit.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::features {

namespace {

// Serves both the raised-brow test and the shift in refit_face, so changing it moves the two
// together.
constexpr float brow_pull = 0.1f;
constexpr double jaw_widening_x = 1.15, jaw_widening_y = 1.05;
constexpr double forehead_stretch = 1.5;
constexpr float refit_fov = 5.0f;

const std::vector<bool>& fit_mask() {
    static const std::vector<bool> mask(68, true);
    return mask;
}

std::vector<cv::Vec4f> homogeneous(const std::vector<float>& xyz) {
    std::vector<cv::Vec4f> out(xyz.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = cv::Vec4f(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], 1.0f);
    return out;
}

cv::Matx44f product(const frx::CameraRecord& record) {
    // Both matrices are stored column by column.
    cv::Matx44f mv, p;
    // The matrix applied first to a point fills floats 0-15, the second 16-31: row 1, column 2 of
    // the second is float 16 + 8 + 1 = 25.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            mv(r, c) = record[std::size_t(4 * c + r)];
            p(r, c) = record[std::size_t(16 + 4 * c + r)];
        }
    return p * mv;
}

} // namespace

void stretch_forehead(std::vector<cv::Vec4f>& vertices) {
    float top = -1000000.0f;
    for (int v : frx::landmark_vertices)
        if (std::size_t(v) < vertices.size()) top = std::max(top, vertices[std::size_t(v)][1]);
    // Points at or below top stay put, so the mesh remains joined there: with top 4, height 6
    // becomes 4 + 2 x 1.5 = 7.
    for (auto& v : vertices)
        if (v[1] > top) v[1] = float(double(top) + (double(v[1]) - double(top)) * forehead_stretch);
}

std::array<int32_t, 4> projected_box(const std::vector<cv::Vec4f>& vertices, const cv::Matx44f& mvp, int cols,
                                     int rows) {
    const auto half_w = float(cols / 2), half_h = float(rows / 2);
    // Starting inverted makes the first point set both ends; with no usable point the box stays
    // inverted, left = cols and right = 0.
    int left = cols, top = rows, right = 0, bottom = 0;
    for (const auto& v : vertices) {
        const cv::Vec4f c = mvp * v;
        const float px = half_w * (c[0] / c[3] + 1.0f);
        const float py = half_h * (1.0f - c[1] / c[3]);
        // A zero fourth coordinate gives an infinity or NaN, which must not reach the bounds.
        if (!std::isfinite(px) || !std::isfinite(py)) continue;
        // Truncated once inside a range every int holds; the clamp below settles the rest.
        const auto to_int = [](float x) { return int(std::clamp(x, -1.0e9f, 1.0e9f)); };
        if (px < float(left)) left = to_int(px);
        if (px > float(right)) right = to_int(px);
        if (py < float(top)) top = to_int(py);
        if (py > float(bottom)) bottom = to_int(py);
    }
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, cols);
    bottom = std::min(bottom, rows);
    return {left, right, top, bottom};
}

face_data refit_face(const face_data& first_face, int rows, int cols, preproc_result& record,
                     frx::Reproject& head_model, const lash_tables& lashes) {
    const std::vector<float>& l0 = first_face.latents;
    VNT_CHECK_MSG(l0.size() == 36 && first_face.landmarks.size() == 136, "The refit needs a tracked face");

    record.mvp = product(head_model.camera_matrices(l0));

    face_data face = first_face;
    face.vertices = head_model.mesh_from_latents(l0);
    project_face_regions(face, cols, rows);
    project_face_regions_alt(face, cols, rows);
    // Only a temporary value for place_lash_points, which needs the tracked shape; the refitted
    // mesh replaces it below.
    record.vertices = homogeneous(face.vertices);
    place_lash_points(record.lash_points, record.vertices, lashes);

    head_model.set_camera(uint32_t(cols), uint32_t(rows), refit_fov);
    std::vector<float> neutral = l0;
    // The first six latents are the pose; it is neutralised for the fit only and restored from l0
    // afterwards.
    std::fill(neutral.begin(), neutral.begin() + 5, 0.0f);
    neutral[5] = 0.5f;
    const std::vector<float> reference(canonical_latents.begin(), canonical_latents.end());
    const Eigen::Matrix2Xf t = head_model.landmarks_from_latents(reference);
    Eigen::Matrix2Xf u = head_model.landmarks_from_latents(neutral);

    // Raised brows go back to the reference brows, a little lowered.
    const float d_user = u(1, 39) - u(1, 21);
    // Measured from the face's own eye, so the test asks whether point 21 lies above its target:
    // eye 100 and reference brow 70 give 30, and a brow at 72 (28 > 27) moves to 73.
    const float d_ref = u(1, 39) - t(1, 21);
    if (d_user > (1.0f - brow_pull) * d_ref)
        for (int i = 17; i <= 26; ++i) {
            u(0, i) = t(0, i);
            u(1, i) = t(1, i) + brow_pull * d_ref;
        }
    // A wider jaw about the top of the nose bridge.
    for (int i = 0; i <= 16; ++i) {
        u(0, i) = float(double(u(0, 27)) + (double(u(0, i)) - double(u(0, 27))) * jaw_widening_x);
        u(1, i) = float(double(u(1, 27)) + (double(u(1, i)) - double(u(1, 27))) * jaw_widening_y);
    }

    std::vector<float> refit = head_model.landmarks_fit(u, neutral, fit_mask());
    // The fit may leave out the six pose values; they are put in front so that the indices match
    // l0.
    if (refit.size() == 30) refit.insert(refit.begin(), l0.begin(), l0.begin() + 6);
    VNT_CHECK(refit.size() == 36);
    std::copy(l0.begin(), l0.begin() + 6, refit.begin());
    face.latents = refit;
    face.vertices = head_model.mesh_from_latents(refit);

    // Lips landmarks onto the lips mask; the mouth corners stay.
    const std::vector<float> lips = fit_lips_contour(record.lips_mask, face.landmarks, record.lips_rect);
    // The fitted lips start at landmark 48: landmark 60 reads values 24 and 25.
    for (int i = 49; i <= 67; ++i) {
        if (i == 54) continue;
        face.landmarks[std::size_t(2 * i)] = lips[std::size_t(2 * (i - 48))];
        face.landmarks[std::size_t(2 * i + 1)] = lips[std::size_t(2 * (i - 48) + 1)];
    }

    project_face_regions(face, cols, rows);
    project_face_regions_alt(face, cols, rows);
    record.vertices = homogeneous(face.vertices);
    // Stretches the record's copy only, and before the box is taken, so that the box includes the
    // forehead.
    stretch_forehead(record.vertices);
    record.face_box = projected_box(record.vertices, record.mvp, cols, rows);
    return face;
}

} // namespace vnt::features
