/*
 * Creates render passes in the framework's resource description and edits their attachments and
 * extent afterwards. Creation translates a scene description into a local pass, appends it and
 * registers a view that records its index. Each later call goes from handler to view to stored
 * pass through pass_of and changes that pass in place. The bounds and presence checks come before
 * the write they guard, so a refused call leaves the pass unchanged.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/passes/passes_builder.hpp"

#include <utility>
#include <vector>

#include "vnt/scene/internal/render/fxr_renderer/misc/types_casts.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace {
// Every field translated before anything is stored: a refusal here changes nothing.
::fxr::attachment make_attachment(const pass_attachment_desc& desc) {
    ::fxr::attachment attachment;
    attachment.format_ = scene_attachment_format_cast(desc.format);
    attachment.clear_value_ = desc.clear_color;
    attachment.load_op_ = scene_load_op_cast(desc.load_op);
    attachment.store_op_ = scene_store_op_cast(desc.store_op);
    // The handle is cut to its low 32 bits and then read as signed, so an all-ones handle becomes
    // -1 and small handles keep their value.
    attachment.texture_ = static_cast<int32_t>(static_cast<uint32_t>(desc.texture));
    return attachment;
}
} // namespace

passes_builder::passes_builder(::fxr::resources* resources, fxr_resources_manager* manager, backend_context* context)
    : logged_object("passes_builder"), m_resources(resources), m_manager(manager), m_context(context) {}

passes_builder::~passes_builder() = default;

// The pass is filled as a local and joins the description only at the end, so a cast that throws
// on the third attachment leaves no half-made pass behind.
uint32_t passes_builder::create_pass(const render_pass_desc& desc) {
    ::fxr::render_pass pass;
    pass.width_ = desc.width;
    pass.height_ = desc.height;
    pass.scale_ = desc.scale;
    pass.samples_ = desc.samples;
    pass.color_attachments_.reserve(desc.color_attachments.size());
    for (const pass_attachment_desc& attachment : desc.color_attachments) {
        pass.color_attachments_.push_back(make_attachment(attachment));
    }
    // Without a depth description the optional stays empty, which is the state add_pass_attachment
    // requires before it sets one.
    if (desc.depth_attachment) pass.depth_attachment_ = make_attachment(*desc.depth_attachment);

    // The pass and its view are added together, so the handler is the pass's index.
    const auto index = static_cast<uint32_t>(m_resources->passes_.size());
    // The index is the size before this push: with two passes stored, the new one gets 2.
    m_resources->passes_.push_back(std::move(pass));
    m_logger.info("pass %s fxr resources created. pass id: %d", desc.name.c_str(), static_cast<int>(index));
    return static_cast<uint32_t>(m_manager->create_pass({desc.name, index, ~uint64_t(0)}));
}

::fxr::render_pass& passes_builder::pass_of(uint64_t pass_handler) {
    // The reference points into passes_, which create_pass grows, so use it within one call and do
    // not keep it.
    return m_resources->passes_[m_manager->get_pass(pass_handler).fxr_pass_index];
}

void passes_builder::add_pass_attachment(uint64_t pass_handler, bool is_color, const pass_attachment_desc& desc) {
    ::fxr::render_pass& fxr_pass = pass_of(pass_handler);
    // Adding never replaces: an existing depth attachment has to be changed through
    // update_pass_attachment or removed first.
    if (!is_color) VNT_CHECK(!fxr_pass.depth_attachment_);
    ::fxr::attachment attachment = make_attachment(desc);
    if (is_color) {
        fxr_pass.color_attachments_.push_back(attachment);
    } else {
        fxr_pass.depth_attachment_ = attachment;
    }
}

void passes_builder::update_pass_attachment(uint64_t pass_handler, uint32_t attachment_index, bool is_color,
                                            const pass_attachment_desc& desc) {
    ::fxr::render_pass& fxr_pass = pass_of(pass_handler);
    if (is_color) {
        VNT_CHECK(attachment_index < fxr_pass.color_attachments_.size());
        fxr_pass.color_attachments_[attachment_index] = make_attachment(desc);
    } else {
        VNT_CHECK(fxr_pass.depth_attachment_);
        fxr_pass.depth_attachment_ = make_attachment(desc);
    }
}

void passes_builder::remove_pass_attachment(uint64_t pass_handler, uint32_t attachment_index, bool is_color) {
    ::fxr::render_pass& fxr_pass = pass_of(pass_handler);
    if (is_color) {
        VNT_CHECK(attachment_index < fxr_pass.color_attachments_.size());
        // Removing index 0 of three turns the old 1 and 2 into 0 and 1, so a caller holding
        // attachment indices must adjust them.
        fxr_pass.color_attachments_.erase(fxr_pass.color_attachments_.begin() + attachment_index);
    } else {
        VNT_CHECK(fxr_pass.depth_attachment_);
        fxr_pass.depth_attachment_.reset();
    }
}

// The four values are stored as given; scale is kept beside width and height and is not multiplied
// into them here.
void passes_builder::set_pass_extent(uint64_t pass_handler, uint32_t width, uint32_t height, uint32_t samples,
                                     float scale) {
    ::fxr::render_pass& fxr_pass = pass_of(pass_handler);
    fxr_pass.width_ = width;
    fxr_pass.height_ = height;
    fxr_pass.samples_ = samples;
    fxr_pass.scale_ = scale;
}

} // namespace vnt
