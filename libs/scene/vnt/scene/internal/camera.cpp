/*
 * Derives the projection matrix from the camera's parameters, at construction and whenever they
 * are set. The depth-range step is separate and rewrites the finished matrix, so it belongs after
 * an update.
 */
#include "vnt/scene/internal/camera.hpp"

#include <algorithm>
#include <cmath>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/trigonometric.hpp>

namespace vnt {

camera::camera() { update_projection(); }

void camera::set_parameters(const interfaces::camera_parameters& p) {
    projection = p.projection;
    z_near = p.z_near;
    z_far = p.z_far;
    fov = p.fov;
    frame_size.width = uint32_t(p.frame_width);
    frame_size.height = uint32_t(p.frame_height);
    update_projection();
}

interfaces::camera_parameters camera::get_parameters() const {
    return {projection, z_near, z_far, fov, int32_t(frame_size.width), int32_t(frame_size.height)};
}

void camera::update_projection() {
    // At least 1, so a frame size of 0 cannot cause a division by zero.
    const float w = float(std::max(frame_size.width, 1u));
    const float h = float(std::max(frame_size.height, 1u));
    if (projection == interfaces::projection_type::orthographic) {
        projection_matrix = glm::ortho(-w / 2.f, w / 2.f, -h / 2.f, h / 2.f, 1.f, 1000.f);
    } else if (projection == interfaces::projection_type::perspective) {
        // An unusable angle keeps the previous matrix.
        if (!std::isfinite(fov) || fov <= 0.f) return;
        const float a = w / h;
        const float f = glm::radians(fov);
        // For wide frames the angle is horizontal and is converted to vertical: 90 degrees at 2:1
        // gives 2 atan(1 / 2), about 53.1 degrees.
        const float fy = a > 1.f ? 2.f * std::atan(std::tan(f / 2.f) / a) : f;
        projection_matrix = glm::perspectiveFov(fy, w, h, 1.f, 1000.f);
    }
}

void camera::apply_backend_depth_range(int backend_type) {
    if (backend_type != 1) return;
    glm::mat4 d(1.f);
    // Depth becomes 0.5 z + 0.5 w, taking -1..1 to 0..1; a second call on the same matrix would
    // squeeze it again.
    d[2][2] = 0.5f;
    d[3][2] = 0.5f;
    projection_matrix = d * projection_matrix;
}

} // namespace vnt
