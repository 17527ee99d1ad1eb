#pragma once
// Face records: what the face tracker and its model fitting know about each tracked face, and the
// frame's face recognition result that carries them as a pooled event.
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

// The fixed topology of the engine's face mesh, shared by every result: u, v per vertex (65535
// stands for 1.0), three vertex indices per triangle and the region colour of each vertex (r, g, b, a
// bytes). The tables come with the head-model data of face fitting: on first use they are read from
// the engine resources face_mesh_topology_files (raw little-endian arrays), or installed directly.
struct face_mesh_topology {
    static constexpr std::size_t vertex_count = 3308;
    static constexpr std::size_t triangle_count = 6478;

    std::vector<uint16_t> tex_coords;   // 2 * vertex_count values
    std::vector<uint16_t> triangles;    // 3 * triangle_count indices below vertex_count
    std::vector<uint8_t> region_colors; // 4 * vertex_count bytes
};

// The engine resources of the tables: texture coordinates, triangles, region colours.
inline constexpr std::array<const char*, 3> face_mesh_topology_files = {
    "face_mesh/tex_coords.bin", "face_mesh/triangles.bin", "face_mesh/region_colors.bin"};

// Installs the tables after checking their counts and indices (engine error otherwise).
void set_face_mesh_topology(std::vector<uint16_t> tex_coords, std::vector<uint16_t> triangles,
                            std::vector<uint8_t> region_colors);
// The same from the stored form: little-endian unsigned 16-bit arrays and the colour bytes.
void load_face_mesh_topology(const std::vector<uint8_t>& tex_coord_bytes, const std::vector<uint8_t>& triangle_bytes,
                             const std::vector<uint8_t>& region_color_bytes);
// The installed tables, read from the engine resources on first use. While they are missing (no
// resource manager, or a file absent) the engine error "The face mesh tables are not loaded: they
// come with the head-model data" names the missing table; broken files are engine errors naming
// theirs. Any thread.
std::shared_ptr<const face_mesh_topology> get_face_mesh_topology();
// The bytes of one head-model table from the engine resources, or that "not loaded" error naming it.
std::vector<uint8_t> read_face_mesh_table(const std::string& name);
// Little-endian 16-bit values of a table's bytes; an odd count is an engine error naming the table.
std::vector<uint16_t> face_mesh_table_u16(const std::vector<uint8_t>& bytes, const std::string& name);
// The texture coordinates as floats in 0..1.
std::vector<float> get_float_uvs();

} // namespace vnt
