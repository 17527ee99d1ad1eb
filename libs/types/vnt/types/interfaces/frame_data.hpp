#pragma once
// The frame data as hosts see it: they add their inputs (image, frame number, time stamp, external
// faces, depth map, action units, feature parameters, a background mask, a face result) and read
// recognition results as plain records. Getters whose result the frame lacks throw
// std::runtime_error "No event with id ..." unless they say otherwise. Build one with create; the
// engine accepts only frame data made that way.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vnt/types/full_image.hpp"
#include "vnt/types/interfaces/face_data.hpp"
#include "vnt/types/interfaces/feature_id.hpp"
#include "vnt/types/interfaces/frame_records.hpp"
#include "vnt/types/interfaces/transformed_mask.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT frame_data {
public:
    virtual ~frame_data() = default;

    virtual full_image_format get_full_img_format() = 0;
    // The image's basis, nine values row by row.
    virtual std::vector<float> get_full_img_transform() = 0;
    // A view of the newest face result, valid while this frame data holds it; empty when none.
    virtual std::shared_ptr<frx_recognition_result> get_frx_recognition_result() = 0;
    // Adds a copy; the result must be one made by frx_recognition_result::create or taken from a
    // frame data.
    virtual void set_frx_recognition_result(const std::shared_ptr<frx_recognition_result>& result) = 0;
    virtual action_units_data get_action_units() = 0;
    virtual acne_regions get_acne_regions() = 0;
    virtual neuro_beauty_data get_neuro_beauty_data() = 0;
    virtual bool get_is_smile() = 0;
    virtual bool get_is_mouth_open() = 0;
    virtual bool get_is_brows_raised() = 0;
    virtual bool get_is_brows_shifted() = 0;
    virtual bool get_is_wear_glasses() = 0;
    virtual float get_ruler() = 0;
    virtual eyes_state get_eyes_state() = 0;
    virtual float get_light_correction() = 0;
    virtual transformed_mask_byte get_background() = 0;
    virtual transformed_mask_gpu get_background_gpu() = 0;
    virtual transformed_mask_byte get_hair() = 0;
    virtual transformed_mask_gpu get_hair_gpu() = 0;
    virtual transformed_mask_byte get_skin() = 0;
    virtual transformed_mask_gpu get_skin_gpu() = 0;
    virtual transformed_mask_byte get_lips() = 0;
    virtual transformed_mask_gpu get_lips_gpu() = 0;
    virtual transformed_mask_byte get_teeth() = 0;
    virtual transformed_mask_byte get_occlusion() = 0;
    virtual transformed_mask_byte get_body() = 0;
    virtual lips_shine_mask get_lips_shine() = 0;
    virtual brows_mask get_brows() = 0;
    virtual eyes_mask get_eyes() = 0;
    virtual transformed_mask_byte get_face() = 0;
    virtual transformed_mask_byte get_face_skin() = 0;
    // Empty when the frame has no face attributes.
    virtual std::optional<std::string> get_face_attributes() = 0;

    // Adds the image; readers see the newest.
    virtual void add_full_img(full_image_t image) = 0;
    // Makes the image the frame's only one.
    virtual void replace_full_img(full_image_t image) = 0;
    // Takes the mask's bytes: `mask.data` is left empty.
    virtual void add_background(const transformed_mask_byte& mask) = 0;
    virtual void add_external_face_data(face_data_source source, const std::vector<external_face_data>& faces) = 0;
    virtual void add_depth_map(const depth_map& map) = 0;
    virtual void add_frame_number(int64_t frame_number) = 0;
    virtual void add_action_units_data(const action_units_data& data) = 0;
    virtual void
    add_feature_parameters(const std::unordered_map<feature_id, std::vector<feature_parameter>>& parameters) = 0;
    // Microseconds, truncated toward zero.
    virtual void add_timestamp_us(double timestamp_us) = 0;

    // A new, empty frame data.
    static std::shared_ptr<frame_data> create();
};

} // namespace vnt::interfaces
