#pragma once
// Faces as hosts see them: one tracked face and the frame's face recognition result, with static
// factories. Matrices cross as 16 floats column by column; placements as transformable_event.
#include <memory>
#include <utility>
#include <vector>

#include "vnt/types/interfaces/transformation.hpp"
#include "vnt/types/event_transformable.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

struct camera_position {
    camera_position(std::vector<float> model_view_m, std::vector<float> projection_m)
        : model_view_m(std::move(model_view_m)), projection_m(std::move(projection_m)) {}

    std::vector<float> model_view_m;
    std::vector<float> projection_m;
};

class VNT_EXPORT face_data {
public:
    virtual ~face_data() = default;

    virtual std::vector<float> get_landmarks() const = 0;
    virtual void set_landmarks(const std::vector<float>& landmarks) = 0;
    virtual std::vector<float> get_latents() const = 0;
    virtual void set_latents(const std::vector<float>& latents) = 0;
    virtual std::vector<float> get_vertices() const = 0;
    virtual void set_vertices(const std::vector<float>& vertices) = 0;
    virtual std::vector<float> get_ears_landmarks() const = 0;
    virtual void set_ears_landmarks(const std::vector<float>& landmarks) = 0;
    virtual std::vector<float> get_ears_latents() const = 0;
    virtual void set_ears_latents(const std::vector<float>& latents) = 0;
    virtual std::vector<float> get_brows_lms() const = 0;
    virtual void set_brows_lms(const std::vector<float>& landmarks) = 0;
    virtual camera_position get_camera_position() const = 0;
    // Needs 16 values in each matrix.
    virtual void set_camera_position(const camera_position& position) = 0;
    virtual std::vector<float> get_embeddings() const = 0;
    // Landmarks and latents are both present.
    virtual bool has_face() = 0;
    virtual pixel_rect get_face_rect() = 0;
    virtual void set_face_rect(const pixel_rect& rect) = 0;

    // A new face with no data.
    static std::shared_ptr<face_data> create();
};

class VNT_EXPORT frx_recognition_result {
public:
    virtual ~frx_recognition_result() = default;

    // Views of the result's faces, valid while the result lives and its faces are not replaced.
    virtual std::vector<std::shared_ptr<face_data>> get_faces() = 0;
    // Copies the faces; each must be a face made by face_data::create or taken from get_faces.
    virtual void set_faces(const std::vector<std::shared_ptr<face_data>>& faces) = 0;
    // The face mesh: u, v per vertex in 0..1, and three vertex indices per triangle.
    virtual std::vector<float> get_tex_coords() = 0;
    virtual std::vector<int> get_triangles() = 0;
    virtual transformable_event get_transform() = 0;
    // Needs 9 matrix values.
    virtual void set_transform(const transformable_event& transform) = 0;

    // A new result holding one face with no data.
    static std::shared_ptr<frx_recognition_result> create();
};

} // namespace vnt::interfaces
