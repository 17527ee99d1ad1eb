#pragma once
// Image assets as far as the scene graph needs them: the base (name, the scene's render engine, the
// image's texture in it, the materials that sample it); the file texture is in images/texture.hpp,
// the attachment in images/attachment.hpp, the procedural textures' base in
// images/procedural_textures/. The render engine outlives every
// image; an image releases its texture when it is destroyed. Images live in std::shared_ptr and are
// used on the scene's thread.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/types/data.hpp"
#include "vnt/utils/serializable_resource.hpp"

namespace vnt {
class frame_data;
class fxr_resources_manager;
class render_commands_encoder;
} // namespace vnt

namespace vnt::assets {

class material;

class image : public interfaces::image, public serializable_resource {
public:
    // With create_texture, registers an empty texture named after the image.
    image(std::string name, render_engine* engine, bool create_texture);
    ~image() override;
    image(const image&) = delete;
    image& operator=(const image&) = delete;

    std::string get_name() const override { return m_name; }

    // All bits set when the image has no texture.
    virtual uint64_t get_texture_id() const { return m_texture_id; }
    // Per-frame refresh; nothing in the base. An image may write into the frame (the neural
    // beautification texture replaces its camera image); images updated later see that.
    virtual void update(frame_data& frame) {}
    // Every cast is the engine error "Bad asset cast" here; each kind answers its own.
    std::shared_ptr<interfaces::attachment> as_attachment() override;
    std::shared_ptr<interfaces::cubemap> as_cubemap() override;
    std::shared_ptr<interfaces::segmentation_mask> as_segmentation_mask() override;
    std::shared_ptr<interfaces::texture> as_texture() override;
    std::shared_ptr<interfaces::camera_texture> as_camera_texture() override;
    std::shared_ptr<interfaces::video> as_video() override;
    std::shared_ptr<interfaces::weighted_lut> as_weighted_lut() override;
    std::shared_ptr<interfaces::text_texture> as_text_texture() override;
    std::shared_ptr<interfaces::procedural_texture> as_procedural_texture() override;

    void attach_material(material* m);
    void detach_material(material* m);
    const std::vector<material*>& get_materials() const { return m_materials; }

protected:
    render_engine* m_engine;

private:
    std::vector<material*> m_materials;
    std::string m_name;
    uint64_t m_texture_id = no_handler;
};

} // namespace vnt::assets

// The file texture, which engine code reaches through this header too.
#include "vnt/scene/internal/assets/images/texture.hpp"
