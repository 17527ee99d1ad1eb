/*
 * Moves the eyelid, brow and lip contours of a face's vertices by handing the frx corrections its
 * landmarks, latents and two camera matrices. Brow targets come from the face's brow landmarks or,
 * when these are too few or the caller asks for it, from the mesh's own brow edges projected to
 * pixels. In that second case the index tables and the target array must list the brow points in
 * the same order. The tables are built once and shared by all threads, while each thread has its
 * own target buffer.
 */
#include "vnt/neurofrx/face_regions.hpp"

#include <Eigen/Core>

#include "frx.reproject/include/FRXContours.h"

namespace vnt::features {

namespace {

Eigen::Matrix4f matrix(const std::array<float, 16>& column_major) {
    return Eigen::Map<const Eigen::Matrix4f>(column_major.data());
}

// The head model's eye tables with brow landmark tables that name every point of the four brow
// edges in turn (0-10 right upper, 11-21 right lower, 22-32 left upper, 33-43 left lower).
const frx::EyeBrowTables& tables_over_mesh_brows() {
    // The spans stored in the tables point into this array, so it needs static storage. Its 64
    // entries are the upper limit for the brow points of all four edges together.
    static constexpr auto counting = [] {
        std::array<int, 64> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = int(i);
        return out;
    }();
    static const frx::EyeBrowTables tables = [] {
        frx::EyeBrowTables t = frx::eye_brow_tables();
        std::size_t first = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            // Three vertex indices make one point: 33 indices give 11 points, so with 11 per edge
            // the third edge starts at 22.
            const std::size_t points = t.brow_triangles[b].size() / 3;
            t.brow_landmarks[b] = std::span<const int>(counting).subspan(first, points);
            first += points;
        }
        return t;
    }();
    return tables;
}

// Brow targets from the mesh itself: its four brow edges projected with the face's camera, in the
// order of tables_over_mesh_brows. Reuses one buffer per thread.
const std::vector<float>& mesh_brow_targets(const std::vector<float>& vertices, const Eigen::Matrix4f& mvp, int width,
                                            int height) {
    // The returned reference is to this buffer, so the next call on the same thread overwrites the
    // targets.
    thread_local std::vector<float> targets;
    targets.clear();
    const frx::EyeBrowTables& tables = tables_over_mesh_brows();
    // Half sizes are cut to whole pixels: a width of 641 gives 320, not 320.5.
    const float hw = float(int(float(width) * 0.5f)), hh = float(int(float(height) * 0.5f));
    for (std::size_t b = 0; b < 4; ++b) {
        const auto tris = tables.brow_triangles[b];
        const auto weights = tables.brow_weights[b];
        for (std::size_t i = 0; i < tris.size() / 3; ++i) {
            Eigen::Vector3f point = Eigen::Vector3f::Zero();
            for (std::size_t j = 0; j < 3; ++j) {
                const std::size_t v = std::size_t(tris[3 * i + j]);
                if (3 * v + 2 >= vertices.size()) continue; // the correction's own size check reports it
                point +=
                    Eigen::Vector3f(vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2]) * weights[3 * i + j];
            }
            const Eigen::Vector4f c = mvp * Eigen::Vector4f(point.x(), point.y(), point.z(), 1.0f);
            const float w = c.w() != 0.0f ? c.w() : 1.0f;
            // The y axis flips because pixel rows grow downward: with hw 320 and hh 240, a
            // projected (0.5, 0.5) lands at (480, 120).
            targets.push_back((c.x() / w + 1) * hw);
            targets.push_back((1 - c.y() / w) * hh);
        }
    }
    return targets;
}

} // namespace

void project_face_regions_own_brows(std::vector<float>& vertices, const face_data& face, int width, int height) {
    const Eigen::Matrix4f model_view = matrix(face.camera_position.model_view_m);
    const Eigen::Matrix4f projection = matrix(face.camera_position.projection_m);
    const std::vector<float>& brows = mesh_brow_targets(vertices, projection * model_view, width, height);
    frx::fit_eye_brow_contours(tables_over_mesh_brows(), vertices, face.landmarks, brows, face.latents, model_view,
                               projection, width, height);
}

void project_face_regions(std::vector<float>& vertices, const face_data& face, int width, int height) {
    // Two floats per point, so fewer than 40 values, an empty array included, selects the mesh's
    // own brows.
    if (face.brows_lms.size() < 2 * 20) {
        project_face_regions_own_brows(vertices, face, width, height);
        return;
    }
    frx::fit_eye_brow_contours(vertices, face.landmarks, face.brows_lms, face.latents,
                               matrix(face.camera_position.model_view_m), matrix(face.camera_position.projection_m),
                               width, height);
}

void project_face_regions(face_data& face, int width, int height) {
    // The first argument is a member of the second, so the vertices change under the const face;
    // the overload reads only its other members.
    project_face_regions(face.vertices, face, width, height);
}

void project_face_regions_alt(face_data& face, int width, int height) {
    frx::fit_lip_contours(face.landmarks, face.vertices, matrix(face.camera_position.model_view_m),
                          matrix(face.camera_position.projection_m), width, height);
}

} // namespace vnt::features
