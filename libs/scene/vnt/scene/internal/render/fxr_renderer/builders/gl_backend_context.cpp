#include "vnt/scene/internal/render/fxr_renderer/builders/gl_backend_context.hpp"

#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/camera_fusion_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/face_commands_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/main_render_commands_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/procedural_textures_commands_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_header_generator.hpp"
#include "vnt/scene/internal/render/fxr_renderer/misc/types_casts.hpp"

namespace vnt {

// The warp meshes are drawn once each: the engine's warp shaders (beauty_morph, mesh_morph) do not
// read the instance id, so further instances would draw the same field over itself.
constexpr uint32_t warp_instances = 1;

gl_backend_context::gl_backend_context(::fxr::resources& resources, fxr_resources_manager& manager)
    : m_mesh(attrib_type_cast(&gl_scene_attrib_type_cast), &resources, &manager, this),
      m_textures(&resources, &manager), m_parameters(&resources, &manager), m_shader(resources, this),
      m_passes(&resources, &manager, this),
      m_morph(&resources, &manager, this, morph_settings{morph_builder::field_samples(), 320, warp_instances, 320}),
      m_encoder(std::make_unique<render_commands_encoders_aggregate>(&manager)) {
    m_processor.set_header_generator(
        std::make_unique<glsl3_shader_header_generator>(&manager, &resources, interfaces::render_backend_type::opengl));
    // The morph draws first: they append no command of their own, and the face encoder draws a
    // face's deformation picture only when a morph draw of the frame reads it.
    auto& morph = m_encoder->add_encoder<morph_draw_commands_encoder>(&manager, this);
    m_encoder->add_encoder<face_commands_encoder>(&manager, this).set_morph_encoder(&morph);
    const auto& fusion = m_encoder->add_encoder<camera_fusion_encoder>(&manager, this);
    m_encoder->add_encoder<procedural_textures_commands_encoder>(&manager, this);
    auto& main = m_encoder->add_encoder<main_render_commands_encoder>(&manager, &resources, this);
    main.set_morph_encoder(&morph);
    main.set_fusion_encoder(&fusion);
}

gl_backend_context::~gl_backend_context() = default;

} // namespace vnt
