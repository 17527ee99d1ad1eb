#pragma once
// The OpenGL backend context: creates and owns every render builder of the OpenGL backend (mesh,
// textures, parameters, shader, shader processor with its GLSL header generator, passes, morph) and
// the command encoder, an aggregate running the face, morph draw, procedural textures and main
// encoders in that order. The resource description and the resources manager it is given outlive it.
// A failure while constructing destroys what was made before and propagates. Used on the render
// thread.
#include <memory>

#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/meshes/mesh_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/morph_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/parameters/parameters_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/passes/passes_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_processor.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/textures/textures_builder.hpp"

namespace vnt {

class gl_backend_context : public backend_context {
public:
    gl_backend_context(::fxr::resources& resources, fxr_resources_manager& manager);
    ~gl_backend_context() override;

    parameters_builder* get_parameters_builder() override { return &m_parameters; }
    mesh_builder* get_mesh_builder() override { return &m_mesh; }
    shader_builder* get_shader_builder() override { return &m_shader; }
    textures_builder* get_textures_builder() override { return &m_textures; }
    passes_builder* get_passes_builder() override { return &m_passes; }
    render_commands_encoder* get_render_commands_encoder() override { return m_encoder.get(); }
    morph_builder* get_morph_builder() override { return &m_morph; }
    shader_processor* get_shader_processor() override { return &m_processor; }
    interfaces::render_backend_type get_backend_type() const override {
        return interfaces::render_backend_type::opengl;
    }

private:
    mesh_builder m_mesh;
    textures_builder m_textures;
    parameters_builder m_parameters;
    shader_builder m_shader;
    shader_processor m_processor;
    passes_builder m_passes;
    morph_builder m_morph;
    std::unique_ptr<render_commands_encoders_aggregate> m_encoder;
};

} // namespace vnt
