#pragma once
// What the scene's render engine holds between itself and the render framework: the framework's
// resource description, the resources manager with the scene-side views, and the backend context
// with all builders and encoders, made for the engine's backend type (OpenGL only: type 1 is the
// error "error occured, Metal backend not available.", any other "unsupported backend type.", both
// std::runtime_error). It runs the build steps that concern every builder (preprocess, finalize,
// encode) and drops the CPU copies of uploaded data once the GPU device holds them.
//
// The builders keep pointers to the members, so the assets builder never moves: it lives inside the
// render engine. Used on the render thread.
#include <cstdint>
#include <memory>
#include <vector>

#include <fxr/render_command.hpp>
#include <fxr/resources.hpp>

#include "vnt/scene/interfaces/render_backend_type.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"

namespace vnt {

class scene;

class assets_builder {
public:
    explicit assets_builder(interfaces::render_backend_type type);
    ~assets_builder();
    assets_builder(const assets_builder&) = delete;
    assets_builder& operator=(const assets_builder&) = delete;

    // The engine error "backend_context was not initialized" without one.
    backend_context& get_backend_context();
    const backend_context& get_backend_context() const;

    // The encoders' preparation; `mask` starts at 0 and keeps what they write.
    void preprocess(const scene& scene, uint64_t& mask);
    void encode(const scene& scene, std::vector<::fxr::render_command>& commands);
    // Finalizes the mesh, textures, parameters and shader builders, in that order.
    void finalize();
    // Empties every texture's data, every shader's texts and every vertex and index source's bytes;
    // counts, layouts and sampler lists stay.
    void release_uploaded_data();

    const params_list_view& get_params_list(uint64_t handler) const { return m_manager.get_params_list(handler); }
    const mesh_view& get_mesh(uint64_t handler) const { return m_manager.get_mesh(handler); }
    ::fxr::resources& get_resources() { return m_resources; }
    const ::fxr::resources& get_resources() const { return m_resources; }
    fxr_resources_manager& get_resources_manager() { return m_manager; }
    const fxr_resources_manager& get_resources_manager() const { return m_manager; }

private:
    void create_backend_context(interfaces::render_backend_type type);

    ::fxr::resources m_resources;
    fxr_resources_manager m_manager;
    std::unique_ptr<backend_context> m_backend_context;
};

} // namespace vnt
