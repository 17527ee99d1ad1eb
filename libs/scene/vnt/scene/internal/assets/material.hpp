#pragma once
// Material assets as far as the scene graph and the render engine need them: the material's own
// parameter list (named after the material), its samplers with their images in declaration order,
// and, for a material made from shader sources, its shader in the render engine: each sampler is a
// sampler of the shader bound to its image's texture, the render state and the draw instance count
// (0 draws without instancing) go with it. A material made from a name alone has no shader (its
// handle has all bits set) and draws nothing. Samplers and state must be set before the render
// engine is built; afterwards only a sampler's image can change. Materials live in std::shared_ptr
// and are used on the scene's thread.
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
    // Creates the shader from the two source texts; non-empty paths gain ".vert" and ".frag" and
    // locate the sources' includes; each define is the text after "#define ".
    material(std::string name, render_engine* engine, std::string vertex_source, std::string fragment_source,
             std::string vertex_path, std::string fragment_path, std::vector<std::string> defines);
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

    // The shader handler in the render engine; all bits set without one.
    uint64_t get_render_handle() const { return m_shader; }
    uint32_t get_instance_count() const { return m_instance_count; }
    void set_instance_count(uint32_t count) { m_instance_count = count; }
    const interfaces::state& get_state() const { return m_state; }
    // Stores the state and hands it to the shader.
    void set_state(const interfaces::state& state);

private:
    std::string m_name;
    render_engine* m_engine;
    uint64_t m_shader = no_handler;
    uint32_t m_instance_count = 0;
    interfaces::state m_state;
    std::shared_ptr<params_list> m_params;
    std::vector<std::string> m_samplers;
    std::vector<std::shared_ptr<image>> m_images;
};

} // namespace vnt::assets
