/*
 * Keeps a local record of state, topology and images and passes changes on to the shader held by
 * the render engine, skipping the engine when the handle is no_handler. The link between the two
 * sides is position: a sampler's place in m_images is the index sent to the engine, so entries
 * must be added and removed on both sides in step. Images hold a back-reference to the material,
 * which add_image sets up and release_binding, or the destructor, takes down.
 */
#include "vnt/scene/internal/assets/material.hpp"

#include <algorithm>

#include "vnt/scene/internal/assets/image.hpp"

namespace vnt::assets {

namespace {

std::string with_extension(std::string path, const char* extension) {
    if (!path.empty()) path += extension;
    return path;
}

} // namespace

// An image bound to two samplers still samples for this material when one binding goes.
void material::release_binding(std::size_t index) {
    // A reference into the slot itself, so callers must run this before they overwrite or erase
    // the entry; afterwards the old image could no longer be reached here.
    const auto& img = m_images[index].second;
    if (!img) return;
    for (std::size_t i = 0; i < m_images.size(); ++i)
        if (i != index && m_images[i].second == img) return;
    img->detach_material(this);
}

// The name is copied twice before it is moved: m_params is declared ahead of m_name, so it is
// initialised first. Declaring them the other way round would give the parameter list a moved-from
// name.
material::material(std::string name, render_engine* engine)
    : logged_object(name), m_params(std::make_shared<params_list>(name, engine)), m_name(std::move(name)),
      m_engine(engine) {}

material::material(std::string name, render_engine* engine, std::string vertex_source, std::string fragment_source,
                   std::string vertex_path, std::string fragment_path, std::vector<std::string> defines)
    : material(std::move(name), engine) {
    // The delegated constructor has already filled m_name and the default state and topology, so
    // the description below reads those members and not the moved-from arguments.
    m_defines = std::move(defines);
    m_paths = {with_extension(std::move(vertex_path), ".vert"), with_extension(std::move(fragment_path), ".frag")};
    shader_desc desc;
    desc.name = m_name;
    desc.state = m_state;
    desc.defines = m_defines;
    desc.topology = uint32_t(m_topology);
    desc.sources = {{{std::move(vertex_source), m_paths.first}, {std::move(fragment_source), m_paths.second}}};
    m_shader = m_engine->create_shader(desc);
}

material::~material() {
    for (const auto& [sampler, img] : m_images)
        if (img) img->detach_material(this);
}

// The cast gives null for a parameter that is not the internal type, and that null is passed on to
// the list.
void material::add_parameter(const std::shared_ptr<interfaces::parameter>& p) {
    m_params->add_parameter(std::dynamic_pointer_cast<parameter>(p));
}

std::vector<std::shared_ptr<interfaces::parameter>> material::get_parameters() const {
    const auto held = m_params->get_parameters();
    return {held.begin(), held.end()};
}

void material::remove_parameter(const std::shared_ptr<interfaces::parameter>& p) {
    m_params->remove_parameter(std::dynamic_pointer_cast<parameter>(p));
}

std::shared_ptr<interfaces::parameter> material::find_parameter(const std::string& name) const {
    return m_params->find_parameter(name);
}

void material::set_geometry_topology(interfaces::geometry_topology topology) {
    m_topology = topology;
    if (m_shader != no_handler) m_engine->set_shader_topology(m_shader, uint32_t(topology));
}

void material::set_state(const interfaces::state& state) {
    m_state = state;
    if (m_shader != no_handler) m_engine->set_shader_state(m_shader, state);
}

// Rebinding a known sampler keeps its position: with samplers a and b, giving a new image to a
// still addresses index 0 and leaves b at 1.
void material::add_image(const std::string& sampler, const std::shared_ptr<interfaces::image>& given) {
    auto img = std::dynamic_pointer_cast<image>(given);
    auto it = std::find_if(m_images.begin(), m_images.end(), [&](const auto& pair) { return pair.first == sampler; });
    if (it != m_images.end()) {
        release_binding(std::size_t(it - m_images.begin()));
        it->second = img;
        if (img && m_shader != no_handler)
            m_engine->set_sampler_texture(m_shader, uint32_t(it - m_images.begin()), img->get_texture_id());
    } else {
        m_images.emplace_back(sampler, img);
        if (m_shader != no_handler) {
            // A sampler is declared even without an image, marked as not bound, so that the
            // engine's indices stay equal to the positions in m_images.
            sampler_desc desc;
            desc.name = sampler;
            desc.texture = img ? img->get_texture_id() : no_handler;
            desc.bound = img != nullptr;
            m_engine->add_shader_sampler(m_shader, desc);
        }
    }
    // Attaching comes after the release above, so binding the same image to its sampler again
    // detaches it first and still ends attached.
    if (img) img->attach_material(this);
}

void material::remove_image(const std::string& sampler) {
    auto it = std::find_if(m_images.begin(), m_images.end(), [&](const auto& pair) { return pair.first == sampler; });
    if (it == m_images.end()) return;
    if (m_shader != no_handler) m_engine->remove_shader_sampler(m_shader, uint32_t(it - m_images.begin()));
    // Both the engine call and the release need the index while the entry exists; erasing it moves
    // each later sampler down by one.
    release_binding(std::size_t(it - m_images.begin()));
    m_images.erase(it);
}

// Runs parallel to get_samplers: entry i belongs to sampler i, and a sampler without an image
// gives a null entry.
std::vector<std::shared_ptr<interfaces::image>> material::get_images() const {
    std::vector<std::shared_ptr<interfaces::image>> images;
    images.reserve(m_images.size());
    for (const auto& pair : m_images) images.push_back(pair.second);
    return images;
}

std::vector<std::string> material::get_samplers() const {
    std::vector<std::string> samplers;
    samplers.reserve(m_images.size());
    for (const auto& pair : m_images) samplers.push_back(pair.first);
    return samplers;
}

std::pair<std::string, std::string> material::get_shader_sources() {
    if (m_shader == no_handler) return {};
    return m_engine->get_shader_sources(m_shader);
}

// Compares addresses, so passing null counts the samplers that have no image.
std::size_t material::count_bindings(const interfaces::image* image) const {
    return std::size_t(
        std::count_if(m_images.begin(), m_images.end(), [&](const auto& pair) { return pair.second.get() == image; }));
}

std::shared_ptr<image> material::get_image(const std::string& sampler) const {
    for (const auto& pair : m_images)
        if (pair.first == sampler) return pair.second;
    return nullptr;
}

} // namespace vnt::assets
