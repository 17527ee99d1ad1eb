#pragma once
// Masks inside the engine: a small raster of its own size with the transformation that places it in
// the frame. T is the storage: std::vector<uint8_t> (bytes), std::vector<float> or unsigned int (an
// OpenGL texture name).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vnt/types/interfaces/transformed_mask.hpp"
#include "vnt/types/transformation.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/event.hpp"

namespace vnt {

// The nine values of a header's basis as a transformation; fewer than nine is an engine error.
inline transformation transformation_from_values(const std::vector<float>& values, const char* what) {
    if (values.size() < 9)
        VNT_THROW(std::string(what) + " needs 9 matrix values, got " + std::to_string(values.size()));
    return transformation(values.data());
}

inline std::vector<float> transformation_values(const transformation& t) {
    const auto values = t.get_mat();
    return {values.begin(), values.end()};
}

template <typename T>
struct transformed_mask {
    transformed_mask() = default;
    transformed_mask(int32_t width, int32_t height, int32_t shader_param)
        : width(width), height(height), shader_param(shader_param) {}
    // From a host's header and values; shader_flag is always false in engine masks.
    transformed_mask(interfaces::transformed_mask header, T data)
        : width(header.width), height(header.height), shader_param(header.shader_param), shader_flag(false),
          data(std::move(data)),
          basis_transform(transformation_from_values(header.basis_transform, "The basis of a mask")) {}

    // The header: size, shader values and the nine basis values; data is not copied.
    interfaces::transformed_mask get() const {
        return {width, height, shader_param, shader_flag, transformation_values(basis_transform)};
    }

    int32_t width = 0;
    int32_t height = 0;
    int32_t shader_param = 0;
    bool shader_flag = false;
    T data{};
    // Maps the frame's upright space onto the mask's pixels.
    transformation basis_transform;
};

// A mask as an event; N only makes distinct types for distinct kinds of mask.
template <typename T, unsigned int N>
struct transformed_mask_event : base_event<transformed_mask_event<T, N>>, transformed_mask<T> {
    transformed_mask_event() = default;
    transformed_mask_event(int32_t width, int32_t height, int32_t shader_param)
        : transformed_mask<T>(width, height, shader_param) {}
    transformed_mask_event(interfaces::transformed_mask header, T data)
        : transformed_mask<T>(std::move(header), std::move(data)) {}
    explicit transformed_mask_event(transformed_mask<T> mask) : transformed_mask<T>(std::move(mask)) {}
};

// Host forms of engine masks: the header and a copy of the values (bytes as int8_t).
inline interfaces::transformed_mask_byte to_interface(const transformed_mask<std::vector<uint8_t>>& mask) {
    return {mask.get(), std::vector<int8_t>(mask.data.begin(), mask.data.end())};
}
inline interfaces::transformed_mask_float to_interface(const transformed_mask<std::vector<float>>& mask) {
    return {mask.get(), mask.data};
}
inline interfaces::transformed_mask_gpu to_interface(const transformed_mask<unsigned int>& mask) {
    return {mask.get(), static_cast<int32_t>(mask.data)};
}

} // namespace vnt
