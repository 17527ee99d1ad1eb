#pragma once
// Face records: what the face tracker and its model fitting know about each tracked face, and the
// frame's face recognition result that carries them as a pooled event. The face mesh topology the
// result serves (get_tex_coords, get_triangles) is the head model's (vnt/head_model/topology.hpp).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "vnt/types/interfaces/face_data.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/event_transformable.hpp"

namespace vnt {

struct face_data : interfaces::face_data {
    struct face_rect_t {
        // Non-zero when the face is present and fitted.
        int32_t valid = 0;
        // Frame-image pixels: top-left, top-right, bottom-right, bottom-left.
        std::array<point2d, 4> corners{};
    };
    struct camera_position_t {
        // Column by column.
        std::array<float, 16> model_view_m{};
        std::array<float, 16> projection_m{};
    };

    std::vector<float> get_landmarks() const override;
    void set_landmarks(const std::vector<float>& landmarks) override;
    std::vector<float> get_latents() const override;
    void set_latents(const std::vector<float>& latents) override;
    std::vector<float> get_vertices() const override;
    void set_vertices(const std::vector<float>& vertices) override;
    std::vector<float> get_ears_landmarks() const override;
    void set_ears_landmarks(const std::vector<float>& landmarks) override;
    std::vector<float> get_ears_latents() const override;
    void set_ears_latents(const std::vector<float>& latents) override;
    std::vector<float> get_brows_lms() const override;
    void set_brows_lms(const std::vector<float>& landmarks) override;
    interfaces::camera_position get_camera_position() const override;
    void set_camera_position(const interfaces::camera_position& position) override;
    std::vector<float> get_embeddings() const override;
    bool has_face() override;
    interfaces::pixel_rect get_face_rect() override;
    void set_face_rect(const interfaces::pixel_rect& rect) override;

    face_rect_t face_rect;
    camera_position_t camera_position;
    std::vector<float> landmarks;      // x, y interleaved, frame-image pixels
    std::vector<float> brows_lms;      // x, y interleaved
    std::vector<float> latents;        // face model coefficients; the first six are its pose
    std::vector<float> ears_landmarks; // x, y interleaved
    std::vector<float> ears_latents;
    std::vector<float> vertices;           // fitted mesh, x, y, z interleaved
    std::vector<float> corrected_vertices; // by the tracker's face-mesh correction, else empty
    std::vector<float> filtered_vertices;  // from anti-jitter-filtered latents, else empty
    std::vector<std::tuple<std::array<int, 3>, std::array<float, 3>>> vertex_weights; // carried only
    bool tracker_flag = true;
    bool landmarks_reused = false; // the tracker kept last frame's landmarks
    std::vector<float> embeddings;
};

struct frx_recognition_result : transformable_event<frx_recognition_result>, interfaces::frx_recognition_result {
    // One default face, not an empty list.
    frx_recognition_result();
    frx_recognition_result(const frx_recognition_result&) = default;
    frx_recognition_result(frx_recognition_result&&) = default;
    frx_recognition_result& operator=(const frx_recognition_result&) = default;
    frx_recognition_result& operator=(frx_recognition_result&&) = default;
    ~frx_recognition_result() override = default;

    std::vector<std::shared_ptr<interfaces::face_data>> get_faces() override;
    // An empty pointer or a face of another implementation is an engine error.
    void set_faces(const std::vector<std::shared_ptr<interfaces::face_data>>& faces) override;
    std::vector<float> get_tex_coords() override;
    std::vector<int> get_triangles() override;
    interfaces::transformable_event get_transform() override;
    void set_transform(const interfaces::transformable_event& transform) override;

    std::vector<face_data> faces;
};

} // namespace vnt
