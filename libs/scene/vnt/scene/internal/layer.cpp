/*
 * Keeps a layer's name, switches and entity list, and supplies the interface's factory, which
 * returns the concrete layer as a shared interface pointer.
 */
#include "vnt/scene/internal/layer.hpp"

#include <algorithm>

namespace vnt {

layer::layer(std::string name) : m_name(std::move(name)) {}

std::shared_ptr<interfaces::layer> interfaces::layer::create(const std::string& name) {
    return std::make_shared<vnt::layer>(name);
}

void layer::set_name(const std::string& name) { m_name = name; }
std::string layer::get_name() const { return m_name; }
void layer::set_active(bool active) { m_active = active; }
bool layer::is_active() const { return m_active; }
void layer::enable_morphing(bool enable) { m_morphing = enable; }
bool layer::is_morphing_enabled() const { return m_morphing; }

void layer::add_entity(const std::shared_ptr<entity>& e) {
    // Entities are compared by pointer, not by content. Null is never stored, so remove_entity
    // with null or an unknown entity changes nothing.
    if (!e || std::find(m_entities.begin(), m_entities.end(), e) != m_entities.end()) return;
    m_entities.push_back(e);
}

void layer::remove_entity(const std::shared_ptr<entity>& e) { std::erase(m_entities, e); }

} // namespace vnt
