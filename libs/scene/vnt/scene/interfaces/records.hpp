#pragma once
// Plain value records of the exported scene interface: vectors and matrices of 32-bit floats (members
// in declaration order), the camera's parameters, a face tracker's eye and ear states. Standard
// library only.
#include <cstdint>

namespace vnt::interfaces {

struct vec3 {
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
};

struct vec4 {
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
    float w = 0.f;
};

struct mat2x4 {
    float m11 = 0.f, m12 = 0.f, m13 = 0.f, m14 = 0.f;
    float m21 = 0.f, m22 = 0.f, m23 = 0.f, m24 = 0.f;
};

struct mat3x4 {
    float m11 = 0.f, m12 = 0.f, m13 = 0.f, m14 = 0.f;
    float m21 = 0.f, m22 = 0.f, m23 = 0.f, m24 = 0.f;
    float m31 = 0.f, m32 = 0.f, m33 = 0.f, m34 = 0.f;
};

struct mat4x4 {
    float m11 = 0.f, m12 = 0.f, m13 = 0.f, m14 = 0.f;
    float m21 = 0.f, m22 = 0.f, m23 = 0.f, m24 = 0.f;
    float m31 = 0.f, m32 = 0.f, m33 = 0.f, m34 = 0.f;
    float m41 = 0.f, m42 = 0.f, m43 = 0.f, m44 = 0.f;
};

enum class projection_type : int32_t { orthographic = 0, perspective = 1 };

struct camera_parameters {
    camera_parameters(projection_type projection, float z_near, float z_far, float fov, int32_t frame_width,
                      int32_t frame_height)
        : projection(projection), z_near(z_near), z_far(z_far), fov(fov), frame_width(frame_width),
          frame_height(frame_height) {}

    projection_type projection;
    float z_near; // kept and returned; the projection uses the planes 1 and 1000
    float z_far;
    float fov; // degrees, across the longer side of the frame
    int32_t frame_width;
    int32_t frame_height;
};

struct eyes_status {
    bool is_left_open = true;
    bool is_right_open = true;
};

struct ear {
    vec3 translate;
    bool visible = false;
};

} // namespace vnt::interfaces
