#pragma once
// Material assets as far as the scene graph needs them: the material's own parameter list (named
// after the material) and its samplers with their images, in declaration order. The shader comes
// with the render engine's builders. Materials live in std::shared_ptr and are used on the scene's
// thread.
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"

namespace vnt::assets {

class image;

class material : public interfaces::material, public std::enable_shared_from_this<material> {
public:
    material(std::string name, render_engine* engine);
    ~material() override;
    material(const material&) = delete;
    material& operator=(const material&) = delete;

    std::string get_name() const override { return m_name; }
    void add_parameter(const std::shared_ptr<interfaces::parameter>& parameter) override;
    std::shared_ptr<interfaces::parameter> find_parameter(const std::string& name) const override;
    void add_image(const std::string& sampler, const std::shared_ptr<interfaces::image>& image) override;
    std::vector<std::string> get_samplers() const override { return m_samplers; }
    std::vector<std::shared_ptr<interfaces::image>> get_images() const override;

    // The image bound to a sampler; empty when the sampler is not declared or has no image.
    std::shared_ptr<image> get_image(const std::string& sampler) const;
    // Per-frame refresh; nothing yet.
    void update() {}
    const std::shared_ptr<params_list>& get_params_list() const { return m_params; }

private:
    std::string m_name;
    std::shared_ptr<params_list> m_params;
    std::vector<std::string> m_samplers;
    std::vector<std::shared_ptr<image>> m_images;
};

} // namespace vnt::assets
