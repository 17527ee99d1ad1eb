/*
 * Fits the head model to image landmarks and projects the fitted model back into the image. A
 * latents vector carries the state between calls: six pose values first, then the shape
 * coefficients. A camera must be set before fitting landmarks or projecting through this object's
 * own camera, and the bases passed to fit and refine are built from that camera. Fitting estimates
 * a pose, then refines it repeatedly with landmarks and mesh edges together; a separate second
 * stage starts from the resulting pose. The solving itself is done by the solver functions called
 * here.
 */
#include "frx.reproject/include/FRXReproject.h"

#include <algorithm>

#include "frx.reproject/include/FRXLMSolver.h"
#include "vnt/utils/error.hpp"

namespace frx {

namespace {

// Checks the full length although callers use just the leading pose values. The pointer refers
// into latents and is valid as long as that vector is neither resized nor destroyed.
const float* pose_part(const std::vector<float>& latents) {
    VNT_CHECK(latents.size() == std::size_t(latent_count));
    return latents.data();
}

// The shape coefficients start after the six pose values. The map has a fixed length, so the size
// check is what keeps it inside the vector.
ShapeVector coefficients(const std::vector<float>& latents) {
    VNT_CHECK(latents.size() == std::size_t(latent_count));
    return Eigen::Map<const ShapeVector>(latents.data() + 6);
}

} // namespace

// Folder and file name are joined as they are, with no separator inserted. The edges take their
// triangles from m_model, so m_model must be declared, and thus constructed, before m_edges.
Reproject::Reproject(const std::string& folder)
    : m_model(folder + model_files::vertices, folder + model_files::means, folder + model_files::blendshapes,
              folder + model_files::triangles, folder + model_files::uvs),
      m_edges(folder + model_files::edge_faces, folder + model_files::edge_vertices, m_model.triangles(),
              m_model.vertex_count()) {}

Reproject::Reproject(uint32_t width, uint32_t height, const std::string& folder) : Reproject(folder) {
    set_camera(width, height, 55.0f);
}

Reproject::Reproject(const std::vector<float>& means, const std::vector<float>& blendshapes,
                     const std::vector<int32_t>& edge_faces, const std::vector<int32_t>& edge_vertices,
                     const std::vector<float>& vertices, const std::vector<int32_t>& triangles,
                     const std::vector<float>& texture_coordinates)
    : Reproject(means, blendshapes, edge_faces, edge_vertices, vertices, triangles, texture_coordinates, {},
                model_files::edge_faces, model_files::edge_vertices) {}

Reproject::Reproject(const std::vector<float>& means, const std::vector<float>& blendshapes,
                     const std::vector<int32_t>& edge_faces, const std::vector<int32_t>& edge_vertices,
                     const std::vector<float>& vertices, const std::vector<int32_t>& triangles,
                     const std::vector<float>& texture_coordinates, const ModelSources& sources,
                     const std::string& edge_faces_source, const std::string& edge_vertices_source)
    : m_model(vertices, means, blendshapes, false, triangles, texture_coordinates, sources),
      m_edges(edge_faces, edge_vertices, m_model.triangles(), m_model.vertex_count(), edge_faces_source,
              edge_vertices_source) {}

// Edge tables are widened as signed values, so negative entries survive, whereas the triangles are
// passed on as unsigned 16-bit indices.
Reproject::Reproject(const ShippedModel& shipped)
    : m_model(shipped.vertices, shipped.means_half, shipped.blendshapes_half, shipped.triangles, shipped.uvs,
              shipped.sources),
      m_edges(widen_int16_array(shipped.edge_faces_i16), widen_int16_array(shipped.edge_vertices_i16),
              m_model.triangles(), m_model.vertex_count(), shipped.edge_faces_source, shipped.edge_vertices_source) {}

// Repeating the current settings costs nothing, as the camera is replaced only when width, height
// or fov differs. m_larger is the longer side: 1280 for both 1280x720 and 720x1280.
void Reproject::set_camera(uint32_t width, uint32_t height, float fov) {
    if (m_camera && m_camera->width() == width && m_camera->height() == height && m_fov == fov) return;
    m_fov = fov;
    m_larger = float(std::max(width, height));
    m_camera.emplace(width, height, fov);
}

// Turns a forgotten set_camera into a clear error instead of a read of an empty optional.
const Camera& Reproject::need_camera() const {
    if (!m_camera) VNT_THROW("The face model has no camera yet: set_camera comes first");
    return *m_camera;
}

// The basis is built for the camera set at this moment, so after a camera change build a new one.
// The caller owns the result.
std::unique_ptr<LandmarkBasis> Reproject::landmarks_basis() const {
    const CameraProjection p = need_camera().projection();
    return std::make_unique<LandmarkBasis>(p.K, p.r, m_model.point_basis(), m_model.landmark_vertices());
}

// Takes its vertices from the compact list of m_edges, the same object refine hands to the solver,
// so the two agree on vertex numbering.
std::unique_ptr<LandmarkBasis> Reproject::edges_basis() const {
    const CameraProjection p = need_camera().projection();
    return std::make_unique<LandmarkBasis>(p.K, p.r, m_model.point_basis(), m_edges.compact_vertices());
}

std::unique_ptr<EarModel> Reproject::stage2_basis() const {
    const CameraProjection p = need_camera().projection();
    return std::make_unique<EarModel>(p.K, p.r);
}

std::vector<float> Reproject::fit(LandmarkBasis& lm_basis, const LandmarkBasis& edge_basis,
                                  const LandmarkBasis& lm_basis2, const std::vector<float>& landmarks,
                                  const std::vector<bool>& mask) const {
    // Called for its exception: m_fov and m_larger have meaning once a camera is set.
    need_camera();
    std::vector<float> latents = fit_initial_pose(lm_basis, landmarks, 0.3f, 10, m_fov, m_larger, mask);
    // Always ten passes with no early exit, each starting from the latents of the one before.
    for (int pass = 0; pass < 10; ++pass) latents = refine(lm_basis, edge_basis, lm_basis2, landmarks, latents, mask);
    return latents;
}

std::vector<float> Reproject::refine(LandmarkBasis& lm_basis, const LandmarkBasis& edge_basis,
                                     const LandmarkBasis& lm_basis2, const std::vector<float>& landmarks,
                                     const std::vector<float>& latents, const std::vector<bool>& mask) const {
    std::vector<float> out;
    refine(lm_basis, edge_basis, lm_basis2, landmarks, latents, mask, out);
    return out;
}

void Reproject::refine(LandmarkBasis& lm_basis, const LandmarkBasis& edge_basis, const LandmarkBasis& lm_basis2,
                       const std::vector<float>& landmarks, const std::vector<float>& latents,
                       const std::vector<bool>& mask, std::vector<float>& out) const {
    need_camera();
    const float scale = pose_part(latents)[5];
    // The tolerance follows the pose value at index 5: a scale of 2 gives 0.6. The product is
    // taken in double and then rounded; using 0.3f could change the last bit and so the fit.
    const float ftol = float(double(scale) * 0.3);
    fit_iteration(lm_basis, edge_basis, lm_basis2, m_edges, landmarks, latents, ftol, 3, m_larger, mask, out);
}

EarLatents Reproject::fit_stage2(EarModel& stage2_basis, const std::vector<float>& latents, const EarObservation& left,
                                 const EarObservation& right) const {
    // Without a prior from the caller, the ears are fitted with a prior of three zeros.
    return fit_stage2(stage2_basis, latents, left, right, {0, 0, 0});
}

EarLatents Reproject::fit_stage2(EarModel& stage2_basis, const std::vector<float>& latents, const EarObservation& left,
                                 const EarObservation& right, const EarLatents& prior) const {
    return fit_ears(stage2_basis, pose_part(latents), left, right, prior);
}

std::vector<float> Reproject::landmarks_fit(const Eigen::Matrix2Xf& landmarks, const std::vector<float>& latents,
                                            const std::vector<bool>& mask) const {
    std::vector<float> out;
    landmarks_fit(landmarks, latents, mask, out);
    return out;
}

// Fits the shape to 68 landmarks, keeping its basis and target buffer in members between calls.
// Since a const method writes these, calls on the same object must not overlap.
void Reproject::landmarks_fit(const Eigen::Matrix2Xf& landmarks, const std::vector<float>& latents,
                              const std::vector<bool>& mask, std::vector<float>& out) const {
    VNT_CHECK(landmarks.cols() == 68);
    const CameraProjection p = need_camera().projection();
    // Rebuilds the basis on first use or when K or r has changed, so a new camera takes effect
    // without an explicit reset.
    if (!m_fit_basis || m_fit_basis->K != p.K || m_fit_basis->r != p.r)
        m_fit_basis.emplace(p.K, p.r, m_model.point_basis(), m_model.landmark_vertices());
    // Eigen stores the matrix by column, so the copy is x0, y0, x1, y1 and so on, 136 floats in
    // total.
    m_fit_targets.assign(landmarks.data(), landmarks.data() + landmarks.size());
    fit_shape_only(*m_fit_basis, m_fit_targets, latents, 3, mask, out);
}

bool Reproject::shape_is_plausible(const std::vector<float>& latents) const {
    // Needs no camera. The comparison is strict, so exactly -100 is rejected, and so is a NaN.
    return shape_log_prior(coefficients(latents)) > -100.0f;
}

std::vector<float> Reproject::mesh_from_latents(const std::vector<float>& latents) const {
    return m_model.mesh(coefficients(latents));
}

CameraRecord Reproject::camera_matrices(const std::vector<float>& latents) const {
    return need_camera().matrices(pose_from_latents(pose_part(latents)));
}

Eigen::Matrix2Xf Reproject::landmarks_from_latents(const std::vector<float>& latents) const {
    Eigen::Matrix2Xf out;
    landmarks_from_latents(latents, out);
    return out;
}

// Evaluates just the landmark rows of the basis rather than the whole mesh. Column i of out
// belongs to landmark i.
void Reproject::landmarks_from_latents(const std::vector<float>& latents, Eigen::Matrix2Xf& out) const {
    const CameraProjection p = need_camera().projection();
    const PointBasis& all = m_model.point_basis();
    const Matrix4 g = pose_matrix(p.K, p.r, pose_from_latents(pose_part(latents)));
    const ShapeVector c = coefficients(latents);
    const auto& vertices = m_model.landmark_vertices();
    out.resize(2, Eigen::Index(vertices.size()));
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const int v = vertices[i];
        // Shape coefficients move x and y, while depth stays at the mean's Z; the mesh from
        // mesh_from_latents does include the depth offsets.
        const Eigen::Vector4f h =
            g * Eigen::Vector4f(all.X[v] + all.BX.row(v).dot(c), all.Y[v] + all.BY.row(v).dot(c), all.Z[v], 1.0f);
        // Division by the fourth component gives image coordinates: h = (640, 360, 2, 2) lands at
        // (320, 180).
        out(0, Eigen::Index(i)) = h[0] / h[3];
        out(1, Eigen::Index(i)) = h[1] / h[3];
    }
}

std::vector<float> Reproject::project_vertices(const std::vector<float>& latents,
                                               const std::vector<Eigen::Vector4f>& points) const {
    return need_camera().project_with_depth(pose_from_latents(pose_part(latents)), points);
}

// Projects the whole mesh, again with mean depth, and returns a signed facing value per vertex. It
// comes from the vertex normal alone, so a vertex hidden behind another part of the head is not
// detected.
std::pair<Eigen::Matrix2Xf, Eigen::VectorXf>
Reproject::project_vertices_with_visibility(const std::vector<float>& latents) const {
    const CameraProjection p = need_camera().projection();
    const Matrix4 g = pose_matrix(p.K, p.r, pose_from_latents(pose_part(latents)));
    const ShapeVector c = coefficients(latents);
    const PointBasis& all = m_model.point_basis();
    const auto& normals = m_model.vertex_normals();
    const Eigen::Index n = all.X.size();
    const Eigen::VectorXf x = all.X + all.BX * c, y = all.Y + all.BY * c;
    Eigen::Matrix2Xf pixels(2, n);
    Eigen::VectorXf visibility(n);
    // These three numbers are the direction in which h[3] grows. With (0, 0, 1), a normal of (0,
    // 0, -1) gives -1 and one of (0, 0, 1) gives 1. The row is not normalised, so its length
    // scales the result.
    const Eigen::Vector3f last_row = g.block<1, 3>(3, 0).transpose();
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Vector4f h = g * Eigen::Vector4f(x[i], y[i], all.Z[i], 1.0f);
        pixels(0, i) = h[0] / h[3];
        pixels(1, i) = h[1] / h[3];
        visibility[i] = normals[std::size_t(i)].dot(last_row);
    }
    return {std::move(pixels), std::move(visibility)};
}

// Uses the projection held by stage2_basis, so this object's own camera is not consulted.
std::array<float, 4> Reproject::project_stage2(const EarModel& stage2_basis, const std::vector<float>& latents,
                                               const EarLatents& extra) const {
    return stage2_basis.project(pose_part(latents), extra);
}

} // namespace frx
