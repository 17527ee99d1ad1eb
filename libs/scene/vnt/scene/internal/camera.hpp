#pragma once
// The scene's only camera: the parameters scripts and the scene set (projection kind, field of view
// in degrees across the longer side, near and far values kept for callers, frame size) and the 4x4
// projection derived from them with the planes 1 and 1000 (glm, column-major, clip depth -1..1). The
// face, hand and watch updaters set the members directly and then adapt the projection to the
// backend. A frame size of 0 counts as 1 for the projection; a perspective field of view that is not
// a positive finite number keeps the previous matrix. Used on the scene's thread.
#include <cstdint>
#include <memory>

#include <glm/mat4x4.hpp>

#include "vnt/scene/interfaces/scene.hpp"

namespace vnt {

class camera : public interfaces::camera, public std::enable_shared_from_this<camera> {
public:
    camera();

    void set_parameters(const interfaces::camera_parameters& parameters) override;
    interfaces::camera_parameters get_parameters() const override;

    glm::mat4& get_projection() { return projection_matrix; }
    const glm::mat4& get_projection() const { return projection_matrix; }
    // Backend 1 maps the clip depth -1..1 onto 0..1; any other value changes nothing.
    void apply_backend_depth_range(int backend_type);

    glm::mat4 projection_matrix{1.f};
    struct {
        uint32_t width = 640;
        uint32_t height = 480;
    } frame_size;
    float fov = 55.f;
    float z_near = 0.f;
    float z_far = 0.f;
    float aspect = 4.f / 3.f;
    interfaces::projection_type projection = interfaces::projection_type::perspective;

private:
    void update_projection();
};

} // namespace vnt
