#pragma once
// The GLSL header every effect shader stage is compiled behind, and its generators. The header
// declares the draw-id uniform `fxr_DrawID` and one uniform block with every parameter of every
// parameter list of the scene, defines "VNT_HAS_PARAM_" + name per parameter and the draw-call macros
// (vnt_MV, vnt_ANIM, vnt_ANIMKEY, vnt_MVP) over the "vnt_MV_" and "vnt_ANIM_" arrays.
//
// A generator keeps no state between calls: each generate_header reads the parameter lists as they
// are. Used on the render thread, inside the render engine's build.
#include <string>

#include "vnt/renderer_common/internal/shader_preprocessor.hpp"
#include "vnt/scene/interfaces/render_backend_type.hpp"

namespace fxr {
struct resources;
}

namespace vnt {

class fxr_resources_manager;

class shader_header_generator {
public:
    virtual ~shader_header_generator();

    // The preprocessed header text.
    virtual std::string generate_header() = 0;
    // The settings the header is preprocessed with: the six draw-call defines ("vnt_ANIM
    // vnt_ANIM_[fxr_DrawID]", "vnt_ANIMKEY float(vnt_ANIM.x)", "vnt_MV vnt_MV_[fxr_DrawID]", "vnt_MVP
    // (vnt_PROJ * vnt_MV)", "FXR", "VNT_OS_WINDOWS"), no version line.
    virtual shader_preprocess_settings make_preprocess_settings();
    // preprocess_shader of the text with the settings.
    virtual std::string preprocess(const std::string& text, const shader_preprocess_settings& settings);
};

// The header for GLSL ES 3.00 (backend type 0, "#version 300 es") and for GLSL 4.50 with set and
// binding declarations (backend type 1). Reads the params-list views of the resources manager and
// the parameter table of the resource description; both outlive the generator.
class glsl3_shader_header_generator : public shader_header_generator {
public:
    glsl3_shader_header_generator(const fxr_resources_manager* manager, const ::fxr::resources* resources,
                                  interfaces::render_backend_type backend);
    ~glsl3_shader_header_generator() override;

    std::string generate_header() override;
    // The base settings with version 0 (backend type 0) or 2 (type 1); any other backend type throws
    // std::runtime_error "Tried to preprocess glsl3 shaders with invalid backend type.".
    shader_preprocess_settings make_preprocess_settings() override;

private:
    const fxr_resources_manager* m_manager;
    const ::fxr::resources* m_resources;
    interfaces::render_backend_type m_backend;
};

} // namespace vnt
