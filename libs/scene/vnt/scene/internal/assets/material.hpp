#pragma once
// The material asset: one shader of the scene's render engine, registered when the material is
// constructed, with the material's own parameter list (a uniform block named after the material),
// the images bound to its samplers in the order the samplers were added (a sampler's position is its
// index in the shader), its render state, topology, draw instance count and defines. Every change is
// handed to the render engine at once; what the engine does with it depends on its phase (before
// the build structure and values are recorded, after it only parameter values and sampler textures
// reach the GPU), while the material always reports the last values set. Images know the materials
// that sample them (attach_material / detach_material): a material is detached from an image once no
// sampler of it holds the image any more, and from every image it still holds when it is destroyed. The material never releases its shader.
//
// The material checks nothing itself: errors of the render engine and of the parameter list reach
// the caller unchanged. Materials live in std::shared_ptr and are used on the scene's thread; the
// render engine outlives them.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vnt/scene/interfaces/material.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/logged_object.hpp"
#include "vnt/utils/serializable_resource.hpp"

namespace vnt {
class frame_data;
}

namespace vnt::assets {

class image;

class material : public interfaces::material,
                 public serializable_resource,
                 protected logged_object,
                 public std::enable_shared_from_this<material> {
public:
    // Registers the shader built from the two source texts. Non-empty paths (the sources' base paths,
    // which locate their includes) gain ".vert" and ".frag"; empty ones stay empty. Each define is the
    // text after "#define ".
    material(std::string name, render_engine* engine, std::string vertex_source, std::string fragment_source,
             std::string vertex_path, std::string fragment_path, std::vector<std::string> defines);
    // A material without a shader (its handle has all bits set): it keeps parameters, samplers and
    // state but sends nothing about them to a shader, and draws nothing. The face and morph records
    // use it until they bring shaders of their own.
    material(std::string name, render_engine* engine);
    ~material() override;
    material(const material&) = delete;
    material& operator=(const material&) = delete;

    std::string get_name() const override { return m_name; }
    void add_parameter(const std::shared_ptr<interfaces::parameter>& parameter) override;
    std::vector<std::shared_ptr<interfaces::parameter>> get_parameters() const override;
    void remove_parameter(const std::shared_ptr<interfaces::parameter>& parameter) override;
    std::shared_ptr<interfaces::parameter> find_parameter(const std::string& name) const override;
    void set_geometry_topology(interfaces::geometry_topology topology) override;
    interfaces::geometry_topology get_geometry_topology() const override { return m_topology; }
    void set_state(const interfaces::state& state) override;
    interfaces::state get_state() const override { return m_state; }
    void add_image(const std::string& sampler, const std::shared_ptr<interfaces::image>& image) override;
    std::vector<std::shared_ptr<interfaces::image>> get_images() const override;
    void remove_image(const std::string& sampler) override;
    std::vector<std::string> get_samplers() const override;
    std::pair<std::string, std::string> get_shader_sources() override;

    // Per-frame refresh, after the images; nothing here (the camera material follows the frame).
    virtual void update(const frame_data& frame) {}

    // The image bound to a sampler; empty when the sampler is not declared or has no image.
    std::shared_ptr<image> get_image(const std::string& sampler) const;
    // How many samplers hold the image.
    std::size_t count_bindings(const interfaces::image* image) const;
    const std::shared_ptr<params_list>& get_params_list() const { return m_params; }
    // The shader in the render engine; all bits set without one.
    uint64_t get_render_handle() const { return m_shader; }
    int32_t get_instance_count() const { return m_instance_count; }
    // Only stored: the render encoders read it for every draw.
    void set_instance_count(int32_t count) { m_instance_count = count; }
    // The sources' paths with their extensions; empty for sources that came from elsewhere.
    const std::string& get_vs_path() const { return m_paths.first; }
    const std::string& get_fs_path() const { return m_paths.second; }
    const std::vector<std::string>& get_defines() const { return m_defines; }

private:
    // Detaches from the image at `index` unless another sampler holds it too.
    void release_binding(std::size_t index);

    std::shared_ptr<params_list> m_params;
    std::vector<std::pair<std::string, std::shared_ptr<image>>> m_images;
    interfaces::geometry_topology m_topology = interfaces::geometry_topology::triangles_list;
    interfaces::state m_state{interfaces::blending_mode::OFF, true, false, false, false, false};
    std::string m_name;
    uint64_t m_shader = no_handler;
    render_engine* m_engine;
    std::pair<std::string, std::string> m_paths;
    int32_t m_instance_count = 0;
    std::vector<std::string> m_defines;
};

} // namespace vnt::assets
