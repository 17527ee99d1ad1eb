#pragma once
// The neural beautification texture (procedural algorithm "neuro_beautification"): each active
// frame it runs the makeup engine's driver on the frame's beauty-preprocessing result, or shows the
// upright camera picture when the frame has none, uploads the picture to its own texture
// ("<name>_texture") and replaces the frame's camera image by it (RGBA, upright), so that whatever
// reads the camera image later in the frame sees the processed picture. Its string parameters go to
// the driver unchanged.
//
// A failing frame (an unreadable resource the parameters name, a broken folder, an engine error)
// is logged as an ERROR once per distinct message (again after a good frame); the texture keeps
// its previous picture, the frame its camera image, and the effect draws on. Render thread only;
// lives in std::shared_ptr.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "vnt/neuro_beauty/neuro_beauty_renderer.hpp"
#include "vnt/scene/interfaces/neuro_beautification_processed_texture.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::assets {

class texture;

class neurobeauty_texture : public procedural_texture, public interfaces::neuro_beautification_processed_texture {
public:
    neurobeauty_texture(std::string name, render_engine* engine);
    ~neurobeauty_texture() override;

    void set_parameters(const std::unordered_map<std::string, std::string>& parameters) override {
        m_parameters = parameters;
    }
    std::unordered_map<std::string, std::string> get_parameters() const override { return m_parameters; }
    // Turning the texture off keeps its renderer and picture.
    void set_active(bool active) override { m_active = active; }
    bool is_active() const override { return m_active; }

    // The result texture's id, fixed from construction.
    uint64_t get_texture_id() const override;
    void update(frame_data& frame) override;
    render_commands_encoder* get_commands_encoder(fxr_resources_manager*) override { return nullptr; }
    std::shared_ptr<interfaces::neuro_beautification_processed_texture>
    as_neuro_beautification_processed_texture() override;

    // The texture that shows the picture.
    const std::shared_ptr<texture>& result_texture() const { return m_result; }
    // Whether the driver (and the makeup engine with its head model) was made.
    bool has_renderer() const { return m_renderer.has_value(); }

private:
    void publish(frame_data& frame, const cv::Mat& picture);

    std::shared_ptr<texture> m_result;
    std::optional<neuro_beauty_renderer> m_renderer;
    std::unordered_map<std::string, std::string> m_parameters;
    bool m_active = true;
    std::string m_last_error;
    logger m_logger{"neurobeauty_texture"};
};

} // namespace vnt::assets
