/*
 * Keeps a table of attachment images in step with one pass of the render engine. The constructor
 * creates the pass, and the setters for extent, scale and samples store their value and push all
 * of them together. Adding an image checks its type and the free slots, then records it and
 * describes it to the engine; removing or updating one finds it by its slot.
 */
#include "vnt/scene/internal/assets/render_target.hpp"

#include <algorithm>

#include "vnt/utils/error.hpp"

namespace vnt::assets {

namespace {

// The attachment behind an image given by a caller; "Bad asset cast" for any other image.
std::shared_ptr<attachment> attachment_of(const std::shared_ptr<interfaces::image>& image) {
    VNT_CHECK_TEXT(image != nullptr, "Bad asset cast");
    // A cast to the concrete class is needed because describing an attachment takes its texture id
    // and owner from there, not from the interface.
    auto own = std::dynamic_pointer_cast<attachment>(image->as_attachment());
    VNT_CHECK_TEXT(own != nullptr, "Bad asset cast");
    return own;
}

} // namespace

render_target::render_target(std::string name, render_engine* engine, float scale, uint32_t width, uint32_t height,
                             size further, size surface)
    : logged_object("assets::render_target " + name), m_name(std::move(name)), m_scale(scale), m_extent{width, height},
      m_further(further), m_surface(surface), m_engine(engine) {
    // Must come before the pass is created, which is the first use of the engine.
    VNT_CHECK(engine != nullptr);
    render_pass_desc desc;
    desc.name = m_name;
    desc.width = width;
    desc.height = height;
    desc.scale = scale;
    desc.samples = 1;
    m_pass = m_engine->create_pass(desc);
}

void render_target::push_extent() {
    m_surface = m_further;
    m_engine->set_pass_extent(m_pass, m_extent.width, m_extent.height, uint32_t(m_samples), m_scale);
}

void render_target::set_samples_count(int samples) {
    m_samples = samples;
    push_extent();
}

void render_target::set_extent(int width, int height) {
    // Negative sizes would wrap to huge unsigned values, so -5 becomes 0.
    m_extent = {uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0))};
    push_extent();
}

void render_target::set_scale(float scale) {
    m_scale = scale;
    push_extent();
}

void render_target::set_force_load_store(bool force_load, bool force_save) {
    // Nothing is sent to the engine here; the flags take effect the next time an attachment is
    // described.
    m_force_load = force_load;
    m_force_save = force_save;
}

pass_attachment_desc render_target::describe(const attachment& a) const {
    const interfaces::attachment_info info = a.get_info();
    pass_attachment_desc desc;
    desc.name = a.get_name();
    desc.format = info.format;
    desc.load_op = m_force_load ? interfaces::attachment_load_op::LOAD : info.load_op;
    desc.store_op = m_force_save ? interfaces::attachment_store_op::SAVE : info.store_op;
    desc.clear_color = {info.clear_color.x, info.clear_color.y, info.clear_color.z, info.clear_color.w};
    desc.texture = a.get_texture_id();
    return desc;
}

void render_target::add_attachment(const std::shared_ptr<interfaces::image>& image) {
    // Empty slots hold null, so a null image would count as already added; the second test lets it
    // go on to the cast error instead.
    if (std::find(m_slots.begin(), m_slots.end(), image) != m_slots.end() && image) return;
    auto own = attachment_of(image);
    if (own->get_attachment_type() == interfaces::attachment_type::COLOR) {
        VNT_CHECK(m_color_attachments < vnt::max_color_attachments);
        const pass_attachment_desc desc = describe(*own);
        // shared_from_this throws unless a std::shared_ptr already owns the target.
        own->set_owner(shared_from_this());
        // The counter doubles as the next free slot, which holds only because removal closes gaps
        // among the colour slots.
        m_slots[m_color_attachments++] = image;
        m_engine->add_pass_attachment(m_pass, true, desc);
    } else if (own->get_attachment_type() == interfaces::attachment_type::DEPTH) {
        VNT_CHECK(m_depth_attachments < vnt::max_depth_attachments);
        own->set_owner(shared_from_this());
        pass_attachment_desc desc = describe(*own);
        if (m_samples > 1) {
            desc.texture = no_handler;
            own->set_width(1);
            own->set_height(1);
        }
        m_slots[max_color_attachments + m_depth_attachments++] = image;
        m_engine->add_pass_attachment(m_pass, false, desc);
    }
}

void render_target::remove_attachment(const std::shared_ptr<interfaces::image>& image) {
    auto own = attachment_of(image);
    if (own->get_attachment_type() == interfaces::attachment_type::COLOR) {
        auto it = std::find(m_slots.begin(), m_slots.end(), image);
        if (it == m_slots.end()) return;
        // The engine is told the slot as it was before the compaction below changes the numbering.
        m_engine->remove_pass_attachment(m_pass, uint32_t(it - m_slots.begin()), true);
        auto color_end = m_slots.begin() + max_color_attachments;
        // Removing A from [A, B, C] leaves [B, C, null]: `kept` ends at slot 2, one slot is freed
        // and the count drops from 3 to 2. The range stops before the depth slot so that the depth
        // attachment never shifts.
        auto kept = std::remove(m_slots.begin(), color_end, image);
        const auto freed = unsigned(color_end - kept);
        std::fill(kept, color_end, nullptr);
        m_color_attachments -= std::min(freed, m_color_attachments);
    } else if (own->get_attachment_type() == interfaces::attachment_type::DEPTH) {
        // The count drops only if this image held the slot, so an image that was not added cannot
        // wrap it below zero.
        if (m_slots[max_color_attachments] == image) {
            m_slots[max_color_attachments] = nullptr;
            --m_depth_attachments;
        }
        m_engine->remove_pass_attachment(m_pass, uint32_t(-1), false);
    }
}

void render_target::update_attachment(const std::shared_ptr<interfaces::image>& image) {
    auto it = std::find(m_slots.begin(), m_slots.end(), image);
    if (it == m_slots.end() || !image) return;
    auto own = attachment_of(image);
    const auto attachment_index = unsigned(it - m_slots.begin());
    const bool is_color = own->get_attachment_type() == interfaces::attachment_type::COLOR;
    // Slots 0 to 2 need a colour type and slot 3 a type other than colour; a colour image found in
    // slot 3 gives true == false and fails.
    const bool fits = is_color == (attachment_index < vnt::max_color_attachments);
    VNT_CHECK_TEXT(fits, "change attachment type after attachment assignment is not allowed.: attachment_index < "
                         "vnt::max_color_attachments && is_color || attachment_index >= vnt::max_color_attachments "
                         "&& !is_color");
    m_engine->update_pass_attachment(m_pass, attachment_index, is_color, describe(*own));
}

std::vector<std::shared_ptr<interfaces::image>> render_target::get_attachments() const {
    // The result has four entries, null where a slot is empty, so an entry's position still tells
    // its slot.
    return {m_slots.begin(), m_slots.end()};
}

} // namespace vnt::assets
