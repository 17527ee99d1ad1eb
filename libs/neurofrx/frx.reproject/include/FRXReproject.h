#pragma once
// The engine's 3-D face model: the morphable head mesh, a pinhole camera of the current frame size
// and the mesh's edge topology. It fits a latent vector of 36 floats (rx, ry, rz, tx, ty, s, then 30
// shape coefficients; see FRXLMSolver.h) to the 68 face landmarks of a frame, and turns latents
// into the mesh, the camera record, projected landmarks and projected vertices.
//
// Landmarks are pixels of the frame given to set_camera (origin top left, y downwards); "landmarks"
// vectors hold 136 floats x0, y0, …, a mask 68 flags. Every operation but mesh_from_latents, the
// model data and the constructors needs a camera (an engine error otherwise); latents must hold 36
// floats with s > 0.
//
// Used by one thread at a time. Bases and ear models are owned by the caller and keep the camera
// they were made with. The only state outside the object is the solver's per-thread start noise and
// working memory.
#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frx.reproject/include/FRXCamera.h"
#include "frx.reproject/include/FRXEarModel.h"
#include "frx.reproject/include/FRXEdgeFitting.h"
#include "frx.reproject/include/FRXMorphableModel.h"

namespace frx {

// The shipped form as it comes from the engine resources: means and blendshapes as little-endian
// halves, the edge lists as little-endian int16 (the bytes of the files), the template as floats,
// triangles and UVs as uint16 (UVs over 65535).
struct ShippedModel {
    const std::vector<uint8_t>& means_half;
    const std::vector<uint8_t>& blendshapes_half;
    const std::vector<uint8_t>& edge_faces_i16;
    const std::vector<uint8_t>& edge_vertices_i16;
    const std::vector<float>& vertices;
    const std::vector<uint16_t>& triangles;
    const std::vector<uint16_t>& uvs;
    ModelSources sources;
    std::string edge_faces_source, edge_vertices_source;
};

class Reproject {
public:
    // The folder form: raw 4-byte arrays under `folder` (no trailing separator).
    explicit Reproject(const std::string& folder);
    // The same, then set_camera(width, height, 55).
    Reproject(uint32_t width, uint32_t height, const std::string& folder);
    // The arrays in memory (the shipped form, widened by vnt::features::load_head_model).
    Reproject(const std::vector<float>& means, const std::vector<float>& blendshapes,
              const std::vector<int32_t>& edge_faces, const std::vector<int32_t>& edge_vertices,
              const std::vector<float>& vertices, const std::vector<int32_t>& triangles,
              const std::vector<float>& texture_coordinates);
    // With the names of the files the arrays came from, for the load checks' messages.
    Reproject(const std::vector<float>& means, const std::vector<float>& blendshapes,
              const std::vector<int32_t>& edge_faces, const std::vector<int32_t>& edge_vertices,
              const std::vector<float>& vertices, const std::vector<int32_t>& triangles,
              const std::vector<float>& texture_coordinates, const ModelSources& sources,
              const std::string& edge_faces_source, const std::string& edge_vertices_source);
    // The shipped form, widened straight into the model (what vnt::features::load_head_model uses);
    // the same checks.
    explicit Reproject(const ShippedModel& shipped);

    Reproject(Reproject&&) noexcept = default;
    Reproject& operator=(Reproject&&) noexcept = default;
    Reproject(const Reproject&) = delete;
    Reproject& operator=(const Reproject&) = delete;

    // Replaces the camera unless one of this width, height and exactly this field of view exists.
    void set_camera(uint32_t width, uint32_t height, float fov);
    const Camera* camera() const { return m_camera ? &*m_camera : nullptr; }
    float field_of_view() const { return m_fov; }
    float larger_dimension() const { return m_larger; }

    std::unique_ptr<LandmarkBasis> landmarks_basis() const;
    std::unique_ptr<LandmarkBasis> edges_basis() const;
    std::unique_ptr<EarModel> stage2_basis() const;

    // The initial pose, then ten passes of the full fit. `lm_basis` is the working basis (its
    // contour entries follow the silhouette), `lm_basis2` the default one.
    std::vector<float> fit(LandmarkBasis& lm_basis, const LandmarkBasis& edge_basis, const LandmarkBasis& lm_basis2,
                           const std::vector<float>& landmarks, const std::vector<bool>& mask) const;
    // One pass of the full fit from `latents` (tracking).
    std::vector<float> refine(LandmarkBasis& lm_basis, const LandmarkBasis& edge_basis, const LandmarkBasis& lm_basis2,
                              const std::vector<float>& landmarks, const std::vector<float>& latents,
                              const std::vector<bool>& mask) const;
    // The same into `out` (its memory kept), which may be `latents` itself.
    void refine(LandmarkBasis& lm_basis, const LandmarkBasis& edge_basis, const LandmarkBasis& lm_basis2,
                const std::vector<float>& landmarks, const std::vector<float>& latents, const std::vector<bool>& mask,
                std::vector<float>& out) const;
    // The ear latents for the face latents and the two ear observations (x, y, score), from zeros or
    // from `prior`.
    EarLatents fit_stage2(EarModel& stage2_basis, const std::vector<float>& latents, const EarObservation& left,
                          const EarObservation& right) const;
    EarLatents fit_stage2(EarModel& stage2_basis, const std::vector<float>& latents, const EarObservation& left,
                          const EarObservation& right, const EarLatents& prior) const;
    // The 30 shape coefficients refitted with the pose of `latents` kept (landmarks as 2 × 68). The
    // landmark basis it fits with is kept for the next call under the same camera.
    std::vector<float> landmarks_fit(const Eigen::Matrix2Xf& landmarks, const std::vector<float>& latents,
                                     const std::vector<bool>& mask) const;
    // The same into `out` (its memory kept), which may be `latents` itself.
    void landmarks_fit(const Eigen::Matrix2Xf& landmarks, const std::vector<float>& latents,
                       const std::vector<bool>& mask, std::vector<float>& out) const;
    // Whether the shape's log prior is above −100.
    bool shape_is_plausible(const std::vector<float>& latents) const;

    // Mean shape + basis · c (3V floats).
    std::vector<float> mesh_from_latents(const std::vector<float>& latents) const;
    CameraRecord camera_matrices(const std::vector<float>& latents) const;
    // Pixels of the 68 landmark vertices (2 × 68).
    Eigen::Matrix2Xf landmarks_from_latents(const std::vector<float>& latents) const;
    void landmarks_from_latents(const std::vector<float>& latents, Eigen::Matrix2Xf& out) const;
    // Pixel x, pixel y and an OpenGL depth per point (x, y, z, w), near and far from the points' box.
    std::vector<float> project_vertices(const std::vector<float>& latents,
                                        const std::vector<Eigen::Vector4f>& points) const;
    // Pixels of every vertex (2 × V) and per vertex the dot product of its mean-shape normal with
    // the first three entries of the last row of the model-to-image matrix (negative: facing the
    // camera).
    std::pair<Eigen::Matrix2Xf, Eigen::VectorXf>
    project_vertices_with_visibility(const std::vector<float>& latents) const;
    // Pixels of both ears (x, y of the first, then the second) for the face latents and ear latents.
    std::array<float, 4> project_stage2(const EarModel& stage2_basis, const std::vector<float>& latents,
                                        const EarLatents& extra) const;

    const std::vector<std::array<int, 3>>& triangles() const { return m_model.triangles(); }
    const std::vector<std::array<float, 2>>& uvs() const { return m_model.uvs(); }
    const MorphableModel& model() const { return m_model; }
    const EdgeTopology& edge_topology() const { return m_edges; }
    int vertex_count() const { return m_model.vertex_count(); }

private:
    const Camera& need_camera() const;

    float m_fov = 0;
    float m_larger = 0;
    MorphableModel m_model;
    std::optional<Camera> m_camera;
    EdgeTopology m_edges;
    // landmarks_fit's basis (made under the camera projection it holds) and its flat targets.
    mutable std::optional<LandmarkBasis> m_fit_basis;
    mutable std::vector<float> m_fit_targets;
};

} // namespace frx
