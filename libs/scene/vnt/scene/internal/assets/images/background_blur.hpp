#pragma once
// The background blur of the camera composer: a chain of passes that halve a source image level by
// level and double it back, the last with the apply shader, which keeps the source sharp where its
// alpha (person coverage) is 1 and shows the blurred image where it is 0. The chain has four levels
// each way; the radius (1 to 4) chooses how many run, so the result is always upscale attachment 3
// at full size. Every pass draws the full-screen triangle.
//
// The pipeline's materials, attachments, render targets and mesh are ordinary assets registered with
// the render engine when the pipeline is constructed (before the engine is built). Its encoder is
// made on first request and emits nothing until a source is set. Used on the render thread; the
// render engine outlives the pipeline.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"

namespace vnt::assets::background_blur {

class blur_pipeline;

class background_blur_commands_encoder : public render_commands_encoder {
public:
    background_blur_commands_encoder(fxr_resources_manager* manager, const blur_pipeline* pipeline);

    void preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) override;
    // The passes of the current radius: downscale levels 0 to r - 1, then upscale levels 4 - r to 3;
    // nothing without a source.
    void encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) override;

private:
    const blur_pipeline* m_pipeline;
};

class blur_pipeline {
public:
    static constexpr uint32_t levels = 4;

    // Reads the blur shaders through the resource manager (missing files throw its error) and
    // creates every asset under `name`.
    blur_pipeline(std::string name, render_engine* engine);
    ~blur_pipeline();
    blur_pipeline(const blur_pipeline&) = delete;
    blur_pipeline& operator=(const blur_pipeline&) = delete;

    // The image blurred: "s_downscale_tex" of downscale level 0 and "s_src_tex" of the apply level.
    void set_source_texture(const std::shared_ptr<interfaces::image>& image);
    // Clamped to 1 to 4; relinks the upscale chain. Takes effect in the next frame's commands.
    void set_radius(uint32_t radius);
    uint32_t get_radius() const { return m_radius; }
    uint64_t get_output_texture() const;
    std::shared_ptr<interfaces::image> get_output_image() const;
    std::shared_ptr<interfaces::image> get_source_texture() const { return m_source; }
    // Made with the manager on the first call; the pipeline owns it.
    render_commands_encoder* get_commands_encoder(fxr_resources_manager* manager);

    const std::vector<std::shared_ptr<render_target>>& get_downscale_targets() const { return m_down_targets; }
    const std::vector<std::shared_ptr<render_target>>& get_upscale_targets() const { return m_up_targets; }
    const std::vector<std::shared_ptr<material>>& get_downscale_materials() const { return m_down_materials; }
    const std::vector<std::shared_ptr<material>>& get_upscale_materials() const { return m_up_materials; }
    const std::vector<std::shared_ptr<attachment>>& get_downscale_attachments() const { return m_down_attachments; }
    const std::vector<std::shared_ptr<attachment>>& get_upscale_attachments() const { return m_up_attachments; }
    const std::shared_ptr<mesh>& get_mesh() const { return m_mesh; }

private:
    std::vector<std::shared_ptr<render_target>> m_down_targets;
    std::vector<std::shared_ptr<attachment>> m_down_attachments;
    std::vector<std::shared_ptr<material>> m_down_materials;
    std::vector<std::shared_ptr<render_target>> m_up_targets;
    std::vector<std::shared_ptr<attachment>> m_up_attachments;
    std::vector<std::shared_ptr<material>> m_up_materials;
    std::shared_ptr<mesh> m_mesh;
    std::unique_ptr<background_blur_commands_encoder> m_encoder;
    uint32_t m_radius = levels;
    std::shared_ptr<interfaces::image> m_source;
};

} // namespace vnt::assets::background_blur
