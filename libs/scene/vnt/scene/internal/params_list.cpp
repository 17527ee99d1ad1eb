/*
 * Mirrors an ordered parameter list into the render engine and forwards value changes to the right
 * slot. m_parameters holds the order, m_positions maps each object to its place and m_first_named
 * each name to its first holder; all three have to change together with the engine's list. A
 * setter on a held parameter reaches on_parameter_changed, which looks up the slot and writes the
 * value.
 */
#include "vnt/scene/internal/params_list.hpp"

#include <algorithm>

#include "vnt/utils/error.hpp"

namespace vnt {

namespace {
uint64_t create_list(const std::string& name, render_engine* engine) {
    VNT_CHECK(engine != nullptr);
    params_list_desc desc;
    desc.name = name;
    return engine->create_params_list(desc);
}
} // namespace

// m_handler is declared before m_name, so create_list reads the name before it is moved away. A
// null engine fails there, before the list exists.
params_list::params_list(std::string name, render_engine* engine)
    : m_handler(create_list(name, engine)), m_engine(engine), m_name(std::move(name)) {}

bool params_list::refuse_after_build() {
    if (!m_engine->is_built()) return false;
    if (!m_warned) {
        m_warned = true;
        m_logger.warning("Parameters of list `%s` cannot be added or removed after the effect was activated",
                         m_name.c_str());
    }
    return true;
}

void params_list::index_from(std::size_t first) {
    if (first == 0) m_first_named.clear();
    for (std::size_t i = first; i < m_parameters.size(); ++i) {
        const auto& p = m_parameters[i];
        m_positions[p.get()] = i;
        // try_emplace keeps the earlier entry: with names a, b, a the name a maps to 0, and once
        // position 0 is removed, to 1.
        m_first_named.try_emplace(p->get_name(), i);
    }
}

void params_list::add_parameter(const std::shared_ptr<parameter>& p) {
    if (!p) return;
    if (m_positions.count(p.get())) return;
    if (refuse_after_build()) return;
    m_parameters.push_back(p);
    index_from(m_parameters.size() - 1);
    m_engine->add_parameter(m_handler, {p->get_name(), p->get_type()}, false);
    // Comes last because it calls back on_parameter_changed, which needs the position indexed and
    // the slot present in the engine.
    p->add_params_list(weak_from_this());
}

void params_list::remove_parameter(const std::shared_ptr<parameter>& p) {
    if (!p) return;
    const auto found = m_positions.find(p.get());
    if (found != m_positions.end()) {
        if (refuse_after_build()) return;
        const std::size_t position = found->second;
        m_engine->remove_parameter(m_handler, uint32_t(position));
        m_parameters.erase(m_parameters.begin() + long(position));
        // index_from only overwrites the positions of parameters still held, so the removed one's
        // entry has to go here.
        m_positions.erase(found);
        // Names may now point at a later parameter of the same name: they are found anew.
        index_from(0);
    }
    p->remove_params_list(weak_from_this());
}

std::shared_ptr<parameter> params_list::find_parameter(const std::string& name) const {
    const auto found = m_first_named.find(name);
    return found == m_first_named.end() ? nullptr : m_parameters[found->second];
}

void params_list::on_parameter_changed(const std::shared_ptr<parameter>& p) {
    const auto found = m_positions.find(p.get());
    if (found == m_positions.end()) return;
    m_engine->set_parameter(m_handler, uint32_t(found->second), p->get_value_data());
}

} // namespace vnt
