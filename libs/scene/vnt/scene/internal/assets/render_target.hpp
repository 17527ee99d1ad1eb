#pragma once
// The render target asset: an offscreen render pass of the scene's render engine, registered when the
// target is constructed, whose outputs are attachment images. Slots 0 to 2 hold the colour
// attachments in order (a colour attachment's slot is its index in the pass), slot 3 the depth
// attachment. Attachments join and leave the pass before the render engine's build; after it the
// engine ignores them, while extent, scale and samples count still reach the pass. With force load or
// force save set, every attachment added later loads or stores regardless of its own info. A depth
// attachment added while the target multisamples (samples count above 1) joins without its texture
// and is sized 1 x 1.
//
// Errors (engine errors, std::logic_error; the target and its pass stay as they were): an image
// that is not an attachment ("Bad asset cast"), a fourth colour or a second depth attachment, an
// attachment whose type changed after it was added ("change attachment type after attachment
// assignment is not allowed."). Lives in std::shared_ptr; used on the scene's thread; the render
// engine outlives it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/render_target.hpp"
#include "vnt/scene/internal/assets/images/attachment.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/logged_object.hpp"
#include "vnt/utils/serializable_resource.hpp"

namespace vnt {

inline constexpr unsigned max_color_attachments = 3;
inline constexpr unsigned max_depth_attachments = 1;

} // namespace vnt

namespace vnt::assets {

class render_target : public interfaces::render_target,
                      public serializable_resource,
                      public std::enable_shared_from_this<render_target>,
                      protected logged_object {
public:
    // `further` and `surface` are kept for the assets that resize targets with the drawing surface
    // (the first is copied over the second whenever samples, scale or extent change); nothing here
    // reads them. An extent of 0 x 0 lets the render engine size the pass.
    render_target(std::string name, render_engine* engine, float scale = 1.f, uint32_t width = 0, uint32_t height = 0,
                  size further = {}, size surface = {});

    std::string get_name() const override { return m_name; }
    void set_samples_count(int samples) override;
    int get_samples_count() const override { return m_samples; }
    void set_extent(int width, int height) override;
    int get_width() const override { return int(m_extent.width); }
    int get_height() const override { return int(m_extent.height); }
    void set_scale(float scale) override;
    float get_scale() const override { return m_scale; }
    void add_attachment(const std::shared_ptr<interfaces::image>& image) override;
    void remove_attachment(const std::shared_ptr<interfaces::image>& image) override;
    std::vector<std::shared_ptr<interfaces::image>> get_attachments() const override;

    // The pass in the render engine.
    uint64_t get_render_handle() const { return m_pass; }
    // Effect settings "force_load" and "force_save", read by later additions.
    void set_force_load_store(bool force_load, bool force_save);
    bool get_force_load() const { return m_force_load; }
    bool get_force_save() const { return m_force_save; }
    // Refreshes the pass entry of an attachment this target holds (nothing for another image).
    void update_attachment(const std::shared_ptr<interfaces::image>& image);

private:
    pass_attachment_desc describe(const attachment& a) const;
    void push_extent();

    std::array<std::shared_ptr<interfaces::image>, 4> m_slots;
    std::string m_name;
    float m_scale;
    size m_extent;
    size m_further;
    size m_surface;
    int m_samples = 1;
    unsigned m_color_attachments = 0;
    unsigned m_depth_attachments = 0;
    bool m_force_load = false;
    bool m_force_save = false;
    uint64_t m_pass = no_handler;
    render_engine* m_engine;
};

} // namespace vnt::assets
