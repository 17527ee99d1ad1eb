/*
 * Manages the engine texture behind an image and the list of materials attached to it, and gives
 * the casts their failing defaults. An image made without a texture keeps no_handler as its id,
 * and the destructor goes by that id alone.
 */
#include "vnt/scene/internal/assets/image.hpp"

#include <algorithm>

#include "vnt/utils/error.hpp"

namespace vnt::assets {

image::image(std::string name, render_engine* engine, bool create_texture) : m_engine(engine), m_name(std::move(name)) {
    VNT_CHECK(engine != nullptr);
    if (create_texture) {
        texture_desc desc;
        desc.name = m_name;
        m_texture_id = engine->create_texture(desc);
    }
}

image::~image() {
    // An image built with create_texture false still has no_handler here and has nothing to give
    // back to the engine.
    if (m_texture_id != no_handler) m_engine->release_texture(m_texture_id);
}

void image::attach_material(material* m) {
    // A material is listed once however often it attaches, so a single detach_material removes it.
    // The pointers are not owned: a material must be detached before it is destroyed.
    if (std::find(m_materials.begin(), m_materials.end(), m) == m_materials.end()) m_materials.push_back(m);
}

void image::detach_material(material* m) { std::erase(m_materials, m); }

namespace {
// The shared_ptr type cannot be deduced from arguments, so each cast names it.
template <typename T>
std::shared_ptr<T> bad_cast() {
    VNT_CHECK_TEXT(false, "Bad asset cast");
    return nullptr;
}
} // namespace

std::shared_ptr<interfaces::attachment> image::as_attachment() { return bad_cast<interfaces::attachment>(); }
std::shared_ptr<interfaces::cubemap> image::as_cubemap() { return bad_cast<interfaces::cubemap>(); }
std::shared_ptr<interfaces::segmentation_mask> image::as_segmentation_mask() {
    return bad_cast<interfaces::segmentation_mask>();
}
std::shared_ptr<interfaces::texture> image::as_texture() { return bad_cast<interfaces::texture>(); }
std::shared_ptr<interfaces::camera_texture> image::as_camera_texture() {
    return bad_cast<interfaces::camera_texture>();
}
std::shared_ptr<interfaces::video> image::as_video() { return bad_cast<interfaces::video>(); }
std::shared_ptr<interfaces::weighted_lut> image::as_weighted_lut() { return bad_cast<interfaces::weighted_lut>(); }
std::shared_ptr<interfaces::text_texture> image::as_text_texture() { return bad_cast<interfaces::text_texture>(); }
std::shared_ptr<interfaces::procedural_texture> image::as_procedural_texture() {
    return bad_cast<interfaces::procedural_texture>();
}

} // namespace vnt::assets
