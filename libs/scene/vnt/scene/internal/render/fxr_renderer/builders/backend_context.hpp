#pragma once
// The render builders of one render backend as one object: whoever holds a backend context (the
// builders themselves, the command encoders, the render engine) reaches the parameters, mesh,
// shader, textures and passes builders, the command encoder, the morph builder and the shader
// processor of that backend, and learns the backend's type. The OpenGL backend context creates and
// owns all of them; the pointers it hands out are not owned by the caller and live as long as the
// context. One thread: the render thread.
#include "vnt/scene/interfaces/render_backend_type.hpp"

namespace vnt {

class parameters_builder;
class mesh_builder;
class shader_builder;
class textures_builder;
class passes_builder;
class render_commands_encoder;
class morph_builder;
class shader_processor;

class backend_context {
public:
    virtual ~backend_context() = default;

    virtual parameters_builder* get_parameters_builder() = 0;
    virtual mesh_builder* get_mesh_builder() = 0;
    virtual shader_builder* get_shader_builder() = 0;
    virtual textures_builder* get_textures_builder() = 0;
    virtual passes_builder* get_passes_builder() = 0;
    virtual render_commands_encoder* get_render_commands_encoder() = 0;
    virtual morph_builder* get_morph_builder() = 0;
    virtual shader_processor* get_shader_processor() = 0;
    virtual interfaces::render_backend_type get_backend_type() const = 0;
};

} // namespace vnt
