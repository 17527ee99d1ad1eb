/*
 * Supplies the settings and the preprocessing step that the concrete header generators share; a
 * derived generator starts from these settings and changes what its backend needs.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_header_generator.hpp"

namespace vnt {

shader_header_generator::~shader_header_generator() = default;

shader_preprocess_settings shader_header_generator::make_preprocess_settings() {
    shader_preprocess_settings settings;
    // The macros build on one another: vnt_MVP becomes (vnt_PROJ * vnt_MV) and then (vnt_PROJ *
    // vnt_MV_[fxr_DrawID]), so shader code picks its draw's matrix without naming the index.
    settings.defines = {"vnt_ANIM vnt_ANIM_[fxr_DrawID]",
                        "vnt_ANIMKEY float(vnt_ANIM.x)",
                        "vnt_MV vnt_MV_[fxr_DrawID]",
                        "vnt_MVP (vnt_PROJ * vnt_MV)",
                        "FXR",
                        "VNT_OS_WINDOWS"};
    settings.unimplemented = false;
    settings.shader_syntax = shader_syntax_type::glsl;
    return settings;
}

std::string shader_header_generator::preprocess(const std::string& text, const shader_preprocess_settings& settings) {
    return preprocess_shader(text.c_str(), settings);
}

} // namespace vnt
