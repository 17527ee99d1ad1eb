// A backend context for tests that has only a shader processor (every builder and the encoder are
// null). Give it a header generator, or none to test the processor's own checks. Not thread-safe.
#pragma once

#include <memory>
#include <utility>

#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_processor.hpp"

namespace vnt::test {

class processor_context : public vnt::backend_context {
public:
    explicit processor_context(std::unique_ptr<vnt::shader_header_generator> generator) {
        if (generator) processor.set_header_generator(std::move(generator));
    }
    vnt::parameters_builder* get_parameters_builder() override { return nullptr; }
    vnt::mesh_builder* get_mesh_builder() override { return nullptr; }
    vnt::shader_builder* get_shader_builder() override { return nullptr; }
    vnt::textures_builder* get_textures_builder() override { return nullptr; }
    vnt::passes_builder* get_passes_builder() override { return nullptr; }
    vnt::render_commands_encoder* get_render_commands_encoder() override { return nullptr; }
    vnt::morph_builder* get_morph_builder() override { return nullptr; }
    vnt::shader_processor* get_shader_processor() override { return &processor; }
    vnt::interfaces::render_backend_type get_backend_type() const override {
        return vnt::interfaces::render_backend_type::opengl;
    }

    vnt::shader_processor processor;
};

} // namespace vnt::test
