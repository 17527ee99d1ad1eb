#pragma once
// Segmentation mask images: textures that show, frame after frame, one mask recognition computed
// for the camera frame (background, hair, skin, lips, an eye's iris, a brow, the nails...), with two
// shader parameters in a list named after the asset plus "_nn_parameters": kind + "_nn_transform",
// the matrix from a position on the effect's drawing surface (normalized device coordinates) to the
// mask's texture coordinates, and kind + "_nn_meta", (mask width, mask height, the mask's shader
// value, its flag as 0 or 1). "kind" is the config name of the mask kind, not the asset name.
//
// Each frame with a camera image a mask shows the frame's result: its bytes uploaded as a view (R8,
// nearest), or, where the kind has a GPU result and the byte result is missing, the producer's GPU
// texture; otherwise one texel of value 0 with the parameters kept. A frame without a camera image
// changes nothing. Byte data that is not exactly width x height bytes, both above 0, counts as no
// result (one warning per mask); with an effect size of 0 the parameters are not recomputed.
//
// The name table between kinds and config names is built once and only read afterwards (any
// thread). Masks are made with create, live in std::shared_ptr and are used on the render thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/records.hpp"
#include "vnt/scene/interfaces/segmentation_mask.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt::assets {

class segmentation_mask : public image,
                          public interfaces::segmentation_mask,
                          public std::enable_shared_from_this<segmentation_mask> {
public:
    // A mask of the class the kind needs; empty for a value outside 0 to 20.
    static std::shared_ptr<segmentation_mask> create(const std::string& name, interfaces::segmentation_mask_type type,
                                                     render_engine* engine);
    // The config names; an unknown kind is the engine error "Unknown segmentation mask type.", an
    // unknown name (letter case counts) "Unknown segmentation mask name.".
    static std::string type_to_name(interfaces::segmentation_mask_type type);
    static interfaces::segmentation_mask_type name_to_type(const std::string& name);

    segmentation_mask(std::string name, render_engine* engine, interfaces::segmentation_mask_type type);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::SEGM_MASK; }
    std::shared_ptr<interfaces::segmentation_mask> as_segmentation_mask() override { return shared_from_this(); }
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }

    interfaces::segmentation_mask_type get_mask_type() const override { return m_type; }
    void set_active(bool active) override { m_active = active; }
    bool is_active() override { return m_active; }

    // One texel of value 0; the mask size and the parameters stay.
    virtual void reset_texture();
    // The surface-to-mask matrix for the frame image, the mask's basis transformation and the effect
    // size (both above 0), from the stored mask size.
    virtual interfaces::mat4x4 get_mask_transform(const full_image_t& frame_image, const transformation& basis,
                                                  uint32_t effect_width, uint32_t effect_height);
    virtual void set_shader_params(const interfaces::mat4x4& transform, int32_t shader_param, bool shader_flag);

    const std::shared_ptr<params_list>& get_params_list() const { return m_params; }
    uint32_t get_mask_width() const { return m_mask_width; }
    uint32_t get_mask_height() const { return m_mask_height; }

protected:
    // Whether the byte result can be shown: exactly width x height bytes, both above 0. Warns once
    // per mask when it cannot.
    template <typename Mask>
    bool usable(const Mask& mask) {
        return usable_bytes(mask.width, mask.height, mask.data.size());
    }
    template <typename Mask>
    void upload(const Mask& mask) {
        upload_bytes(uint32_t(mask.width), uint32_t(mask.height), mask.data);
    }
    template <typename Mask>
    void hand_over(const Mask& mask) {
        hand_over_gpu(uint32_t(mask.width), uint32_t(mask.height), mask.data);
    }
    // Recomputes the matrix and calls set_shader_params, unless the effect size is 0.
    template <typename Mask>
    void publish(const full_image_t& frame_image, const Mask& mask) {
        publish(frame_image, mask.basis_transform, mask.shader_param, mask.shader_flag);
    }

    void publish(const full_image_t& frame_image, const transformation& basis, int32_t shader_param, bool shader_flag);

    std::shared_ptr<parameter> make_parameter(const std::string& suffix);

private:
    bool usable_bytes(int32_t width, int32_t height, std::size_t size);
    void upload_bytes(uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes);
    void hand_over_gpu(uint32_t width, uint32_t height, unsigned int texture);

    interfaces::segmentation_mask_type m_type;
    std::shared_ptr<params_list> m_params;
    std::shared_ptr<parameter> m_transform;
    std::shared_ptr<parameter> m_meta;
    uint32_t m_mask_width = 0;
    uint32_t m_mask_height = 0;
    bool m_active = false;
    bool m_warned = false;
};

} // namespace vnt::assets
