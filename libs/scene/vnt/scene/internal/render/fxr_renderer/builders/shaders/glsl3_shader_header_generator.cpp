/*
 * Assembles the GLSL text placed ahead of a shader stage: precision statements, the draw-id
 * uniform, one uniform block with the scene's parameters, and a macro for each name declared
 * there. The backend type decides the version in make_preprocess_settings, and generate_header
 * reads that version back to choose between plain uniforms and set and binding declarations. The
 * parameter lists give the order of the block's members, while the resource table gives the type
 * and name of each single parameter. The finished text goes through the preprocessor with the same
 * settings.
 */
#include <set>

#include <fxr/resources.hpp>

#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_header_generator.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {
namespace {

// Every type without a case of its own is declared as mat4.
const char* type_name(::fxr::parameter_type type) {
    switch (type) {
    case ::fxr::parameter_type::vec4:
        return "vec4";
    case ::fxr::parameter_type::mat2x4:
        return "mat2x4";
    case ::fxr::parameter_type::mat3x4:
        return "mat3x4";
    default:
        return "mat4";
    }
}

} // namespace

glsl3_shader_header_generator::glsl3_shader_header_generator(const fxr_resources_manager* manager,
                                                             const ::fxr::resources* resources,
                                                             interfaces::render_backend_type backend)
    : m_manager(manager), m_resources(resources), m_backend(backend) {}

glsl3_shader_header_generator::~glsl3_shader_header_generator() = default;

shader_preprocess_settings glsl3_shader_header_generator::make_preprocess_settings() {
    shader_preprocess_settings settings = shader_header_generator::make_preprocess_settings();
    switch (m_backend) {
    case interfaces::render_backend_type::opengl:
        settings.version = 0;
        break;
    case interfaces::render_backend_type::external_surface:
        settings.version = 2;
        break;
    default:
        VNT_THROW("Tried to preprocess glsl3 shaders with invalid backend type.");
    }
    return settings;
}

std::string glsl3_shader_header_generator::generate_header() {
    const shader_preprocess_settings settings = make_preprocess_settings();
    std::string text = "#ifdef GL_ES\n"
                       "    precision highp float;\n"
                       "    precision mediump int;\n"
                       "    precision lowp sampler3D;\n"
                       "    precision highp samplerCube;\n"
                       "    precision highp sampler2DArray;\n"
                       "#endif\n";
    std::string block_opening;
    // Version 2 comes from the external_surface case above. GLSL with set and binding declarations
    // takes no loose uint uniform, so the draw id gets a block of its own at binding 1, beside the
    // parameters at binding 0.
    if (settings.version == 2) {
        text += "layout( set = 0, binding = 1 ) uniform u_draw_id\n{\n\tuint fxr_DrawID;\n};\n";
        block_opening = "layout( set = 0, binding = 0 ) uniform u_global_data\n{\n";
    } else {
        text += "uniform uint fxr_DrawID;\n";
        block_opening = "layout(std140) uniform fxr_global\n{\n";
    }

    std::string members;
    std::set<std::string> declared;
    const auto& table = m_resources->parameters_;
    for (const auto& list : m_manager->get_params_lists()) {
        // An array list becomes a single member: a mat3x4 list named L with 20 parameters gives
        // "mat3x4 L [20];". Its name does not enter the declared set, so no macro is written for
        // it.
        if (list.has_array && !list.fxr_parameters.empty()) {
            members += type_name(list.array_type);
            members += " " + list.name + " [" + std::to_string(list.fxr_parameters.size()) + "];\n";
            continue;
        }
        for (const auto& parameter : list.fxr_parameters) {
            VNT_CHECK(parameter.index < table.size());
            const auto& info = table[parameter.index];
            // Two lists may hold a parameter of the same name. GLSL refuses a repeated block
            // member, so the first one met is declared and later ones are skipped.
            if (!declared.insert(info.name_).second) continue;
            members += type_name(info.type_);
            members += " " + info.name_ + ";\n";
        }
    }
    // GLSL refuses an empty block: with no parameter to declare it is left out.
    if (!members.empty()) text += block_opening + members + "};\n";
    for (const auto& name : declared) text += "#define VNT_HAS_PARAM_" + name + "\n";
    return preprocess(text, settings);
}

} // namespace vnt
