#include "vnt/scene/internal/assets/material.hpp"

#include <algorithm>

#include "vnt/scene/internal/assets/image.hpp"

namespace vnt::assets {

material::material(std::string name, render_engine* engine)
    : m_name(std::move(name)), m_engine(engine), m_params(std::make_shared<params_list>(m_name, engine)) {}

material::material(std::string name, render_engine* engine, std::string vertex_source, std::string fragment_source,
                   std::string vertex_path, std::string fragment_path, std::vector<std::string> defines)
    : material(std::move(name), engine) {
    if (!vertex_path.empty()) vertex_path += ".vert";
    if (!fragment_path.empty()) fragment_path += ".frag";
    shader_desc desc;
    desc.name = m_name;
    desc.state = m_state;
    desc.defines = std::move(defines);
    desc.sources = {
        {{std::move(vertex_source), std::move(vertex_path)}, {std::move(fragment_source), std::move(fragment_path)}}};
    m_shader = engine->create_shader(desc);
}

void material::set_state(const interfaces::state& state) {
    m_state = state;
    if (m_shader != no_handler) m_engine->set_shader_state(m_shader, state);
}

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
    const uint64_t texture = own ? own->get_texture_id() : no_handler;
    auto it = std::find(m_samplers.begin(), m_samplers.end(), sampler);
    if (it == m_samplers.end()) {
        m_samplers.push_back(sampler);
        m_images.push_back(nullptr);
        it = m_samplers.end() - 1;
        if (m_shader != no_handler) {
            sampler_desc desc;
            desc.name = sampler;
            desc.texture = texture;
            desc.bound = texture != no_handler;
            m_engine->add_shader_sampler(m_shader, desc);
        }
    } else if (m_shader != no_handler && texture != no_handler) {
        m_engine->set_sampler_texture(m_shader, uint32_t(it - m_samplers.begin()), texture);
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
