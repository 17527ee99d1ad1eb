/*
 * Creates the OpenGL backend context over the shared resources and manager, then passes the build
 * and encoding steps on to its builders and encoder. Preprocessing, encoding and finalizing reach
 * them through get_backend_context, which fails if there is no context. release_uploaded_data
 * works on the resource description directly and belongs after the upload, since it empties the
 * source data.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/assets_builder.hpp"

#include "vnt/scene/internal/render/fxr_renderer/builders/gl_backend_context.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

assets_builder::assets_builder(interfaces::render_backend_type type) { create_backend_context(type); }

// Members are destroyed in reverse order, so the backend context goes before the resources and
// manager it was given.
assets_builder::~assets_builder() = default;

void assets_builder::create_backend_context(interfaces::render_backend_type type) {
    // A second request for the same type keeps the context, so pointers already handed out stay
    // valid.
    if (m_backend_context && m_backend_context->get_backend_type() == type) return;
    if (type == interfaces::render_backend_type::external_surface)
        VNT_THROW("error occured, Metal backend not available.");
    if (type != interfaces::render_backend_type::opengl) VNT_THROW("unsupported backend type.");
    m_backend_context = std::make_unique<gl_backend_context>(m_resources, m_manager);
}

backend_context& assets_builder::get_backend_context() {
    VNT_CHECK_MSG(m_backend_context != nullptr, "backend_context was not initialized");
    return *m_backend_context;
}

const backend_context& assets_builder::get_backend_context() const {
    VNT_CHECK_MSG(m_backend_context != nullptr, "backend_context was not initialized");
    return *m_backend_context;
}

void assets_builder::preprocess(const scene& scene, uint64_t& mask) {
    mask = 0;
    uint64_t mask_bit = 0;
    get_backend_context().get_render_commands_encoder()->preprocess(scene, mask_bit, mask);
}

void assets_builder::encode(const scene& scene, std::vector<::fxr::render_command>& commands) {
    get_backend_context().get_render_commands_encoder()->encode_commands(scene, commands);
}

void assets_builder::finalize() {
    auto& context = get_backend_context();
    context.get_mesh_builder()->finalize();
    context.get_textures_builder()->finalize();
    context.get_parameters_builder()->finalize();
    context.get_shader_builder()->finalize();
}

void assets_builder::release_uploaded_data() {
    // Swapping with an empty temporary frees the memory at the end of the statement; clear() would
    // keep the capacity. The records themselves stay, so indices into these lists still hold.
    for (auto& texture : m_resources.textures_) std::vector<uint8_t>().swap(texture.data_);
    for (auto& shader : m_resources.shaders_) {
        std::string().swap(shader.vertex_source_);
        std::string().swap(shader.fragment_source_);
    }
    for (auto& source : m_resources.vertex_sources_) std::vector<uint8_t>().swap(source.static_data_);
    for (auto& source : m_resources.index_sources_) std::vector<uint8_t>().swap(source.data_);
}

} // namespace vnt
