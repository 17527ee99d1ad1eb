#pragma once
// The morph builder: for each morphing render-list task, while the render engine is being built,
// makes the resources of its morph chain and registers them as one morph view: a warp-field draw
// pass (two 16-bit float channels, 320 texels high, with depth; single-sampled unless the settings
// ask for more), a horizontal and a vertical blur pass of the same height, an apply pass at the frame
// size, the two blur shaders and the apply shader over the built-in morph shaders, and a full-screen
// triangle. Each call makes a new, independent set; nothing is made per frame.
//
// Errors: the builders' refusals and a missing built-in shader file propagate; what was made before
// stays registered. Log tag "morph_builder". One thread: the render thread.
#include <cstdint>

#include <fxr/resources.hpp>

#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class backend_context;

struct morph_settings {
    uint32_t samples = 1;       // of the warp-field draw pass
    uint32_t draw_height = 320; // not read: the morph passes are 320 texels high
    uint32_t instances = 9;     // instance count of the warp-mesh draws
    uint32_t blur_height = 320; // not read
};

class morph_builder : public logged_object {
public:
    // The resource description is not kept.
    morph_builder(::fxr::resources* resources, fxr_resources_manager* manager, backend_context* context,
                  morph_settings settings);
    ~morph_builder() override;

    // Makes one morph pass set and returns the handler of its morph view.
    uint64_t create_morph_pass();
    const morph_settings& get_settings() const { return m_settings; }

    // The samples of the warp-field draw pass in the render engines built from now on: 1 by default.
    // The field is blurred twice, over about 9 field texels each way, before anything reads it, so
    // multisampling its edges changes the warped picture by a fraction of a level (the makeup tests
    // compare the two); it cost 4 times the field's draws, clears and a resolve. For those tests;
    // process-wide, read when a render engine is made.
    static void set_field_samples(uint32_t samples);
    static uint32_t field_samples();

private:
    backend_context* m_context;
    fxr_resources_manager* m_manager;
    morph_settings m_settings;
};

} // namespace vnt
