#pragma once
// Masks as hosts see them: a header with the mask's size, its two shader values and the nine values
// of its basis transformation (upright frame space -> mask pixels, row by row), and wrappers that add
// the values or the texture that holds them.
#include <cstdint>
#include <utility>
#include <vector>

namespace vnt::interfaces {

struct transformed_mask {
    transformed_mask(int32_t width, int32_t height, int32_t shader_param, bool shader_flag,
                     std::vector<float> basis_transform)
        : width(width), height(height), shader_param(shader_param), shader_flag(shader_flag),
          basis_transform(std::move(basis_transform)) {}

    int32_t width;
    int32_t height;
    int32_t shader_param; // handed unchanged to the effect's shaders
    bool shader_flag;     // handed unchanged to the effect's shaders
    std::vector<float> basis_transform;
};

// One value per mask pixel, row by row (shader_param values per pixel in the neural beauty masks).
struct transformed_mask_byte {
    transformed_mask_byte(transformed_mask mask, std::vector<int8_t> data)
        : mask(std::move(mask)), data(std::move(data)) {}

    transformed_mask mask;
    std::vector<int8_t> data;
};

struct transformed_mask_float {
    transformed_mask_float(transformed_mask mask, std::vector<float> data)
        : mask(std::move(mask)), data(std::move(data)) {}

    transformed_mask mask;
    std::vector<float> data;
};

// The mask lives in an OpenGL texture that stays owned by its maker.
struct transformed_mask_gpu {
    transformed_mask_gpu(transformed_mask mask, int32_t texture) : mask(std::move(mask)), texture(texture) {}

    transformed_mask mask;
    int32_t texture;
};

// Two masks of one kind, in the order their feature makes them (brows; left and right eye).
struct mask_pair {
    mask_pair(transformed_mask_byte first, transformed_mask_byte second)
        : first(std::move(first)), second(std::move(second)) {}

    transformed_mask_byte first;
    transformed_mask_byte second;
};

struct brows_mask : mask_pair {
    using mask_pair::mask_pair;
};
struct eyes_iris_mask : mask_pair {
    using mask_pair::mask_pair;
};
struct eyes_corneosclera_mask : mask_pair {
    using mask_pair::mask_pair;
};
struct eyes_pupil_mask : mask_pair {
    using mask_pair::mask_pair;
};

struct eyes_mask {
    eyes_mask(eyes_iris_mask iris, eyes_corneosclera_mask corneosclera, eyes_pupil_mask pupil)
        : iris(std::move(iris)), corneosclera(std::move(corneosclera)), pupil(std::move(pupil)) {}

    eyes_iris_mask iris;
    eyes_corneosclera_mask corneosclera;
    eyes_pupil_mask pupil;
};

// The lips ring and the range of lips brightness, which effects use as a shine parameter.
struct lips_shine_mask {
    lips_shine_mask(transformed_mask_byte mask, float shine_x, float shine_y)
        : mask(std::move(mask)), shine_x(shine_x), shine_y(shine_y) {}

    transformed_mask_byte mask;
    float shine_x;
    float shine_y;
};

} // namespace vnt::interfaces
