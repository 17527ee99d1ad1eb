#pragma once
// Render target assets: a named target that render tasks draw into. Its render pass is created in
// the render engine with the target (one sample; an extent of 0 x 0 follows the frame size times the
// scale), and every attachment added joins that pass: colour attachments in order, a depth-format
// attachment as the pass's depth attachment. Attachments must be added before the render engine is
// built; later additions are kept here but the built pass does not change. Used on the scene's
// thread; the render engine outlives the target.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"

namespace vnt::assets {

class render_target : public interfaces::render_target, public std::enable_shared_from_this<render_target> {
public:
    // The further sizes are kept for the assets that resize targets with the surface; nothing here
    // reads them.
    render_target(std::string name, render_engine* engine, float scale = 1.f, uint32_t width = 0, uint32_t height = 0,
                  size further = {}, size surface = {});

    std::string get_name() const override { return m_name; }
    // An attachment (an image that is not one is the engine error "Bad asset cast") joins the pass.
    void add_attachment(const std::shared_ptr<image>& attachment);
    const std::vector<std::shared_ptr<image>>& get_attachments() const { return m_attachments; }
    // The pass handler in the render engine.
    uint64_t get_render_handle() const { return m_pass; }

private:
    std::string m_name;
    render_engine* m_engine;
    std::vector<std::shared_ptr<image>> m_attachments;
    size m_further;
    size m_surface;
    uint64_t m_pass = no_handler;
};

} // namespace vnt::assets
