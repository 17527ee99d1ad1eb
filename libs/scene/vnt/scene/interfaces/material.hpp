#pragma once
// The exported interface of a material (script class "Material"): one shader of the scene's render
// engine with its parameters, the images bound to its samplers (in the order the samplers were
// added), its render state and its primitive topology. Changes go to the render engine at once;
// once the engine is built only parameter values and sampler images still reach the GPU, while the
// material itself always reports the last values set. The order of the operations is fixed: the
// script bindings call through it. Standard library only; used on the scene's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class image;
class parameter;

// The primitives a material's draws assemble ("triangles_list" and so on in effect files).
enum class geometry_topology : int32_t { triangles_list = 0, triangles_strip = 1, lines_list = 2, points_list = 3 };

class VNT_EXPORT material {
public:
    virtual ~material() = default;
    virtual std::string get_name() const = 0;
    // The same parameter object twice keeps one entry; two objects of one name are both kept.
    virtual void add_parameter(const std::shared_ptr<parameter>& parameter) = 0;
    virtual std::vector<std::shared_ptr<parameter>> get_parameters() const = 0;
    virtual void remove_parameter(const std::shared_ptr<parameter>& parameter) = 0;
    // Empty when the material has no parameter of that name.
    virtual std::shared_ptr<parameter> find_parameter(const std::string& name) const = 0;
    virtual void set_geometry_topology(geometry_topology topology) = 0;
    virtual geometry_topology get_geometry_topology() const = 0;
    virtual void set_state(const state& state) = 0;
    virtual state get_state() const = 0;
    // Binds the image to the sampler, replacing the sampler's earlier image, or appends a new sampler.
    // An empty image appends the sampler unbound, or empties an existing one while the shader keeps
    // the texture it had.
    virtual void add_image(const std::string& sampler, const std::shared_ptr<image>& image) = 0;
    // Parallel to get_samplers; empty entries included.
    virtual std::vector<std::shared_ptr<image>> get_images() const = 0;
    // Removes the sampler; the later ones move down by one. A name no sampler has changes nothing.
    virtual void remove_image(const std::string& sampler) = 0;
    virtual std::vector<std::string> get_samplers() const = 0;
    // (vertex, fragment) as the render engine holds them.
    virtual std::pair<std::string, std::string> get_shader_sources() = 0;
};

} // namespace vnt::interfaces
