#pragma once
// Public records that hosts put into a frame's data and read back from it.
#include <cstdint>
#include <utility>
#include <vector>

#include "vnt/types/interfaces/transformation.hpp"
#include "vnt/types/interfaces/transformed_mask.hpp"

namespace vnt::interfaces {

struct full_image_format {
    full_image_format(int32_t width, int32_t height, rotation orientation)
        : width(width), height(height), orientation(orientation) {}

    int32_t width;
    int32_t height;
    rotation orientation; // the camera orientation
};

struct eyes_state {
    eyes_state(bool is_left_open, bool is_right_open) : is_left_open(is_left_open), is_right_open(is_right_open) {}

    bool is_left_open;
    bool is_right_open;
};

// Per face: the three rotation angles of the face model and the action-unit weights.
struct action_units {
    action_units(float rotation_0, float rotation_1, float rotation_2, std::vector<float> weights)
        : rotation_0(rotation_0), rotation_1(rotation_1), rotation_2(rotation_2), weights(std::move(weights)) {}

    float rotation_0;
    float rotation_1;
    float rotation_2;
    std::vector<float> weights;
};

// One entry per face, in the face order of the recognition result.
struct action_units_data {
    explicit action_units_data(std::vector<action_units> units) : units(std::move(units)) {}

    std::vector<action_units> units;
};

struct depth_map {
    depth_map(std::vector<uint8_t> data, int32_t width, int32_t height)
        : data(std::move(data)), width(width), height(height) {}

    std::vector<uint8_t> data;
    int32_t width;
    int32_t height;
};

// Where a host's faces come from. With `replace_detection` the host's faces take the place of the
// engine's own face detection; with any other value they are only carried with the frame.
enum class face_data_source : int32_t { replace_detection = 0, carried = 1 };

struct external_face_data {
    external_face_data(std::vector<float> landmarks, std::vector<float> aux_values_1, std::vector<float> aux_values_2,
                       std::vector<float> aux_values_3, std::vector<float> aux_values_4,
                       std::vector<bool> landmarks_mask, std::vector<float> brows_lms, std::vector<float> latents)
        : landmarks(std::move(landmarks)), aux_values_1(std::move(aux_values_1)), aux_values_2(std::move(aux_values_2)),
          aux_values_3(std::move(aux_values_3)), aux_values_4(std::move(aux_values_4)),
          landmarks_mask(std::move(landmarks_mask)), brows_lms(std::move(brows_lms)), latents(std::move(latents)) {}

    std::vector<float> landmarks; // x, y interleaved
    // Carried with the record, never read by the engine.
    std::vector<float> aux_values_1;
    std::vector<float> aux_values_2;
    std::vector<float> aux_values_3;
    std::vector<float> aux_values_4;
    std::vector<bool> landmarks_mask;
    std::vector<float> brows_lms;
    std::vector<float> latents;
};

struct feature_parameter {
    feature_parameter(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}

    float x;
    float y;
    float z;
    float w;
};

struct acne_regions {
    acne_regions(std::vector<pixel_rect> regions, std::vector<float> basis_transform)
        : regions(std::move(regions)), basis_transform(std::move(basis_transform)) {}

    std::vector<pixel_rect> regions;
    std::vector<float> basis_transform; // nine values, row by row
};

// What beauty preprocessing prepares for the neural makeup renderer, first face only. Rectangles
// are in camera-image pixels; vertices and lash_points hold four values (x, y, z, 1) per point.
struct neuro_beauty_data {
    neuro_beauty_data(pixel_rect face_rect, pixel_rect eyes_rect, pixel_rect brows_rect, pixel_rect lips_rect,
                      std::vector<float> latents, transformed_mask_byte target_filtered,
                      transformed_mask_float skin_segmentation_mask, transformed_mask_float face_mask,
                      transformed_mask_float spare_mask_a, transformed_mask_float spare_mask_b,
                      std::vector<float> vertices, std::vector<float> lash_points, float mean_lightness)
        : face_rect(face_rect), eyes_rect(eyes_rect), brows_rect(brows_rect), lips_rect(lips_rect),
          latents(std::move(latents)), target_filtered(std::move(target_filtered)),
          skin_segmentation_mask(std::move(skin_segmentation_mask)), face_mask(std::move(face_mask)),
          spare_mask_a(std::move(spare_mask_a)), spare_mask_b(std::move(spare_mask_b)), vertices(std::move(vertices)),
          lash_points(std::move(lash_points)), mean_lightness(mean_lightness) {}

    pixel_rect face_rect;
    pixel_rect eyes_rect;
    pixel_rect brows_rect;
    pixel_rect lips_rect;
    std::vector<float> latents;
    transformed_mask_byte target_filtered; // shader_param holds the values per pixel
    transformed_mask_float skin_segmentation_mask;
    transformed_mask_float face_mask;
    transformed_mask_float spare_mask_a;
    transformed_mask_float spare_mask_b;
    std::vector<float> vertices;
    std::vector<float> lash_points;
    float mean_lightness;
};

} // namespace vnt::interfaces
