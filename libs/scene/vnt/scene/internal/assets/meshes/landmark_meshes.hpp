#pragma once
// Meshes whose vertices follow the frame's recognition results. The scene's mesh updater calls
// update with the entity whose mesh instance shows the mesh; update reads the frame and replaces the
// dynamic vertex stream (mesh::update_vertices), so the geometry of the first upload must carry that
// stream:
// - face_lms_mesh: the 68 landmarks of the tracked face (2 floats each, result space), with the
//   shader parameter "vnt_landmarks_transform" mapping the result space onto the render surface;
// - face_box_mesh: the outlines of the first 4 detected face rectangles (4 x 8 points of 2 floats;
//   absent faces are zeros), with "vnt_face_box_transform";
// - nail_mesh: static geometry; the hands updater places its texture through "vnt_<name>_tex_st";
// - beauty_corrected_face_mesh: the tracked face's 3308 corrected vertices (3 floats each);
// - body_lms_mesh: the 39 joints of the tracked body (3 floats each).
// The face meshes track the face of the nearest face-tracker ancestor, the body mesh the body of the
// nearest body-tracker ancestor (tracking.hpp; the entity itself never counts). A frame without the
// result, with an index out of range or with a list of another length uploads nothing and the mesh
// keeps its last vertices; the face box alone clears its outlines whenever a camera image is present.
// A missing tracker ancestor is logged at ERROR level every frame by the landmarks and body meshes.
// The transforms start as zero matrices and keep their last value between frames; each lives in a
// parameter list named "<mesh name>_parameters" (created with the mesh, before the render engine's
// build). Used on the scene's thread.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "vnt/head_model/tables.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/params_list.hpp"

namespace vnt::assets {

// Counts of the per-frame uploads.
inline constexpr std::size_t face_landmark_count = 68;
inline constexpr std::size_t face_vertex_count = head_model_data::vertex_count;
inline constexpr std::size_t body_landmark_count = 39;
inline constexpr std::size_t face_box_outline_count = 4;

class face_lms_mesh : public mesh {
public:
    face_lms_mesh(std::string name, render_engine* engine);
    void update(scene& scene, const frame_data& frame, entity& entity) override;
    const std::shared_ptr<params_list>& get_params_list() const { return m_params; }

private:
    std::shared_ptr<parameter> m_transform;
    std::shared_ptr<params_list> m_params;
};

class face_box_mesh : public mesh {
public:
    // One outline: the segments D-A, A-B, B-C, C-D of a rectangle, as 8 points of 2 floats.
    using outline = std::array<float, 16>;

    face_box_mesh(std::string name, render_engine* engine);
    void update(scene& scene, const frame_data& frame, entity& entity) override;
    const std::shared_ptr<params_list>& get_params_list() const { return m_params; }

private:
    std::shared_ptr<parameter> m_transform;
    std::shared_ptr<params_list> m_params;
    std::vector<outline> m_outlines;
};

// A nail of the textured-nails hand: update does nothing.
class nail_mesh : public mesh {
public:
    nail_mesh(std::string name, render_engine* engine);

    // Sets "vnt_<name>_tex_st" to (s, t, 0, 0).
    void set_tex_st(float s, float t);
    const std::shared_ptr<parameter>& get_tex_st_parameter() const { return m_tex_st; }
    const std::shared_ptr<params_list>& get_params_list() const { return m_params; }

private:
    std::shared_ptr<parameter> m_tex_st;
    std::shared_ptr<params_list> m_params;
};

class beauty_corrected_face_mesh : public mesh {
public:
    using mesh::mesh;
    void update(scene& scene, const frame_data& frame, entity& entity) override;
};

class body_lms_mesh : public mesh {
public:
    using mesh::mesh;
    void update(scene& scene, const frame_data& frame, entity& entity) override;
};

} // namespace vnt::assets
