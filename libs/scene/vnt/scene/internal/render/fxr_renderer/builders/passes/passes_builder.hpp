#pragma once
// The passes builder: turns the scene's render targets into the render passes of the framework's
// resource description, before the GPU device exists, and registers each pass with the resources
// manager. Every pass is made here and gets exactly one pass view, so a pass handler always
// equals its pass's index in the description (blits and begin-pass commands rely on it).
//
// Every field is translated before the description changes: a refused format, load or store
// operation (the casts' std::runtime_error) leaves passes and views as they were. Other refusals
// are the engine's std::logic_error: a second depth attachment ("!fxr_pass.depth_attachment_"), a
// colour index past the list ("attachment_index < fxr_pass.color_attachments_.size()"), a depth
// update or removal without one ("fxr_pass.depth_attachment_"), a handler the manager does not
// hold ("cannot find pass."). Handlers are taken 64 bits wide so that upper bits are refused, not
// cut. Log tag "passes_builder". One thread: the render thread.
#include <cstdint>

#include <fxr/resources.hpp>

#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class backend_context;

class passes_builder : public logged_object {
public:
    passes_builder(::fxr::resources* resources, fxr_resources_manager* manager, backend_context* context);
    ~passes_builder() override;

    uint32_t create_pass(const render_pass_desc& desc);
    // Appends a colour attachment, or sets the depth attachment.
    void add_pass_attachment(uint64_t pass_handler, bool is_color, const pass_attachment_desc& desc);
    // Overwrites colour attachment `attachment_index`, or the depth attachment (index not read).
    void update_pass_attachment(uint64_t pass_handler, uint32_t attachment_index, bool is_color,
                                const pass_attachment_desc& desc);
    // Erases colour attachment `attachment_index` (later ones move down), or the depth attachment.
    void remove_pass_attachment(uint64_t pass_handler, uint32_t attachment_index, bool is_color);
    // Replaces the extent; the attachments stay.
    void set_pass_extent(uint64_t pass_handler, uint32_t width, uint32_t height, uint32_t samples, float scale);

private:
    ::fxr::render_pass& pass_of(uint64_t pass_handler);

    ::fxr::resources* m_resources;
    fxr_resources_manager* m_manager;
    [[maybe_unused]] backend_context* m_context;
};

} // namespace vnt
