#include "vnt/scene/internal/assets/material.hpp"

#include <algorithm>

#include "vnt/scene/internal/assets/image.hpp"

namespace vnt::assets {

material::material(std::string name, render_engine* engine)
    : m_name(std::move(name)), m_params(std::make_shared<params_list>(m_name, engine)) {}

material::~material() {
    for (const auto& img : m_images)
        if (img) img->detach_material(this);
}

void material::add_parameter(const std::shared_ptr<interfaces::parameter>& p) {
    m_params->add_parameter(std::dynamic_pointer_cast<parameter>(p));
}

std::shared_ptr<interfaces::parameter> material::find_parameter(const std::string& name) const {
    return m_params->find_parameter(name);
}

void material::add_image(const std::string& sampler, const std::shared_ptr<interfaces::image>& img) {
    auto own = std::dynamic_pointer_cast<image>(img);
    auto it = std::find(m_samplers.begin(), m_samplers.end(), sampler);
    if (it == m_samplers.end()) {
        m_samplers.push_back(sampler);
        m_images.push_back(nullptr);
        it = m_samplers.end() - 1;
    }
    auto& slot = m_images[std::size_t(it - m_samplers.begin())];
    if (slot == own) return;
    if (slot && std::count(m_images.begin(), m_images.end(), slot) == 1) slot->detach_material(this);
    slot = std::move(own);
    if (slot) slot->attach_material(this);
}

std::vector<std::shared_ptr<interfaces::image>> material::get_images() const {
    return {m_images.begin(), m_images.end()};
}

std::shared_ptr<image> material::get_image(const std::string& sampler) const {
    auto it = std::find(m_samplers.begin(), m_samplers.end(), sampler);
    return it == m_samplers.end() ? nullptr : m_images[std::size_t(it - m_samplers.begin())];
}

} // namespace vnt::assets
