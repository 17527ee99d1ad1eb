#pragma once
// The backend's shader processor: every stage source of a scene (materials, morph and copy shaders)
// passes through it before the GPU device compiles it. It puts the generated GLSL header in front of
// the preprocessed source. The backend context owns it and installs its header generator before any
// shader is processed. Used on the render thread.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/renderer_common/internal/shader_preprocessor.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_header_generator.hpp"

namespace fxr {
struct shader;
}

namespace vnt {

class shader_processor {
public:
    shader_processor();
    virtual ~shader_processor();
    shader_processor(const shader_processor&) = delete;
    shader_processor& operator=(const shader_processor&) = delete;

    // Takes ownership; a generator set earlier is destroyed.
    void set_header_generator(std::unique_ptr<shader_header_generator> generator);
    shader_header_generator* get_header_generator() const { return m_header_generator.get(); }

    // The final text of one stage (0 vertex, 1 fragment): the header, generated anew, followed
    // directly by preprocess_shader of the source with the settings. The shader record and the stage
    // are not read here. Errors of the generator and the preprocessor pass through; without a
    // generator this is the engine error "header generator was not settled.".
    virtual std::string process(const ::fxr::shader& shader, const std::string& source, uint32_t stage,
                                const shader_preprocess_settings& settings);
    // Open and close one build's processing run; end_processing is called also when processing
    // failed. Both do nothing here.
    virtual void begin_processing();
    virtual void end_processing();

private:
    std::unique_ptr<shader_header_generator> m_header_generator;
};

} // namespace vnt
