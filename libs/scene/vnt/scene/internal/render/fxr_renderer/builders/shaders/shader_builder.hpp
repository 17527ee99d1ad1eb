#pragma once
// The shader builder: turns the scene's materials into the shader (pipeline) records of the
// framework's resource description: the two stage sources, the render state, the draw topology and
// the named sampler slots. A shader handler is the shader's index in `fxr::resources::shaders_`.
// finalize, once per build, runs every stage through the backend's shader processor and stores the
// final GLSL text in the records, from which the GPU device compiles its programs.
//
// One builder per backend context, which owns it; the resource description outlives it. Handlers
// come only from create_shader: an unknown one is the engine error "shader_handler <
// m_resources.shaders_.size()" (std::logic_error). Used on the render thread.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/logged_object.hpp"

namespace fxr {
struct resources;
struct shader;
} // namespace fxr

namespace vnt {

class backend_context;

// What finalize needs of a shader besides its texts: the stage file names includes resolve against,
// and the material's macro definitions (each the text after "#define ").
struct shader_stage_inputs {
    std::string vertex_file;
    std::string fragment_file;
    std::vector<std::string> defines;
};

class shader_builder : public logged_object {
public:
    shader_builder(::fxr::resources& resources, backend_context* context);
    ~shader_builder() override;
    shader_builder(const shader_builder&) = delete;
    shader_builder& operator=(const shader_builder&) = delete;

    // Appends a shader filled from the description and returns its handler. A blend mode the cast
    // refuses throws; the record then stays without a handler being returned.
    uint64_t create_shader(const shader_desc& desc);
    // Fills the shader again; the sampler list is rebuilt from scratch.
    void update_shader(uint64_t shader_handler, const shader_desc& desc);
    void add_sampler(uint64_t shader_handler, const sampler_desc& sampler);
    // Erases sampler `sampler_handler`; later ones move down by one.
    void remove_sampler(uint64_t shader_handler, uint32_t sampler_handler);
    void set_state(uint64_t shader_handler, const interfaces::state& state);
    void set_topology(uint64_t shader_handler, uint32_t topology);
    // Replaces both texts and both file names; the defines stay.
    void set_sources(uint64_t shader_handler, const shader_desc::sources_type& sources);
    // A shader made from another one that keeps its samplers in the same places: the render engine
    // hands the other's sampler changes after the build to it as well, and where the follower's own
    // pipeline cannot be built the device draws it as the other one (see set_build_error).
    void add_follower(uint64_t shader_handler, uint64_t follower);
    const std::vector<uint64_t>& get_followers(uint64_t shader_handler) const;
    // Why the device could not build a follower's own pipeline (the render engine records it after
    // the build); null for a shader built as made.
    void set_build_error(uint64_t shader_handler, std::string error);
    const std::string* get_build_error(uint64_t shader_handler) const;
    // (vertex, fragment) as the record holds them: raw before finalize, processed after it.
    std::pair<std::string, std::string> get_sources(uint64_t shader_handler) const;

    // Processes every stage of every shader. Errors of the processor propagate after its run has been
    // closed; the shaders processed before the failing one keep their processed texts.
    void finalize();

private:
    void fill(::fxr::shader& shader, shader_stage_inputs& inputs, const shader_desc& desc);

    ::fxr::resources& m_resources;
    backend_context* m_context;
    std::vector<shader_stage_inputs> m_stage_inputs;
    std::unordered_map<uint64_t, std::vector<uint64_t>> m_followers;
    std::unordered_map<uint64_t, std::string> m_build_errors;
};

} // namespace vnt
