/*
 * Joins the generated header and the preprocessed source of a stage into the text the device
 * compiles.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_processor.hpp"

#include "vnt/utils/error.hpp"

namespace vnt {

shader_processor::shader_processor() = default;

shader_processor::~shader_processor() = default;

void shader_processor::set_header_generator(std::unique_ptr<shader_header_generator> generator) {
    m_header_generator = std::move(generator);
}

std::string shader_processor::process(const fxr::shader& /*shader*/, const std::string& source, uint32_t /*stage*/,
                                      const shader_preprocess_settings& settings) {
    VNT_CHECK_TEXT(m_header_generator != nullptr, "header generator was not settled.");
    // The header is built again for each stage, so two times per shader. The settings passed in
    // apply to the source alone; the generator preprocesses its header with its own.
    std::string text = m_header_generator->generate_header();
    text += preprocess_shader(source.c_str(), settings);
    return text;
}

void shader_processor::begin_processing() {}

void shader_processor::end_processing() {}

} // namespace vnt
