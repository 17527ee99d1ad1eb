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

void params_list::add_parameter(const std::shared_ptr<parameter>& p) {
    if (!p) return;
    if (std::find(m_parameters.begin(), m_parameters.end(), p) != m_parameters.end()) return;
    if (refuse_after_build()) return;
    m_parameters.push_back(p);
    m_engine->add_parameter(m_handler, {p->get_name(), p->get_type()}, false);
    p->add_params_list(weak_from_this());
}

void params_list::remove_parameter(const std::shared_ptr<parameter>& p) {
    if (!p) return;
    auto it = std::find(m_parameters.begin(), m_parameters.end(), p);
    if (it != m_parameters.end()) {
        if (refuse_after_build()) return;
        m_engine->remove_parameter(m_handler, uint32_t(it - m_parameters.begin()));
        std::erase(m_parameters, p);
    }
    p->remove_params_list(weak_from_this());
}

std::shared_ptr<parameter> params_list::find_parameter(const std::string& name) const {
    for (const auto& p : m_parameters)
        if (p->get_name() == name) return p;
    return nullptr;
}

void params_list::on_parameter_changed(const std::shared_ptr<parameter>& p) {
    auto it = std::find(m_parameters.begin(), m_parameters.end(), p);
    if (it == m_parameters.end()) return;
    m_engine->set_parameter(m_handler, uint32_t(it - m_parameters.begin()), p->get_value_data());
}

} // namespace vnt
