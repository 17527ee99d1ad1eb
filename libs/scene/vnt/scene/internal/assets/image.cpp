#include "vnt/scene/internal/assets/image.hpp"

#include <algorithm>

#include "vnt/scene/internal/check.hpp"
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
    if (m_texture_id != no_handler) m_engine->release_texture(m_texture_id);
}

void image::attach_material(material* m) {
    if (std::find(m_materials.begin(), m_materials.end(), m) == m_materials.end()) m_materials.push_back(m);
}

void image::detach_material(material* m) { std::erase(m_materials, m); }

std::shared_ptr<interfaces::attachment> image::as_attachment() {
    VNT_CHECK_TEXT(false, "Bad asset cast");
    return nullptr;
}

std::shared_ptr<procedural_texture> image::as_procedural_texture() {
    VNT_CHECK_TEXT(false, "Bad asset cast");
    return nullptr;
}

} // namespace vnt::assets
