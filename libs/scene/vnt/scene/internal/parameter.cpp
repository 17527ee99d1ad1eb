/*
 * Stores a shader value in one array of 16 floats, whatever its type, and tells the lists that
 * hold it about each write. Whole-value setters go through set_floats, which also sets the type;
 * the single-component setters write their float directly. Either way the value is stored first
 * and notify_params_lists runs after it, since the lists read the new floats back through
 * get_value_data. Getters read the same array without looking at the type.
 */
#include "vnt/scene/internal/parameter.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "vnt/scene/internal/params_list.hpp"

namespace vnt {

parameter::parameter(std::string name) : m_name(std::move(name)) {}

std::shared_ptr<interfaces::parameter> interfaces::parameter::create(const std::string& name) {
    return std::make_shared<vnt::parameter>(name);
}

std::string parameter::get_name() const { return m_name; }

// count must not exceed 16, the size of m_value. Floats past count keep their old values:
// set_real(5) on (1, 2, 3, 4) leaves (5, 2, 3, 4).
void parameter::set_floats(parameter_type type, const float* values, std::size_t count) {
    m_type = type;
    std::memcpy(m_value.data(), values, count * sizeof(float));
    notify_params_lists();
}

void parameter::set_integer(int32_t value) {
    const float v = float(value);
    set_floats(parameter_type::vec4, &v, 1);
}

int32_t parameter::get_integer() const {
    const float v = m_value[0];
    // Converting NaN or an out-of-range float to int32_t is undefined, so those cases are settled
    // first. 2147483647 has no exact float and is stored as 2147483648, which the next test turns
    // back into 2147483647.
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.f) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

void parameter::set_real(float value) { set_floats(parameter_type::vec4, &value, 1); }

float parameter::get_real() const { return m_value[0]; }

// The type stays as it was, so on a matrix this changes the first float of its first row.
void parameter::set_x(float x) {
    m_value[0] = x;
    notify_params_lists();
}
void parameter::set_y(float y) {
    m_value[1] = y;
    notify_params_lists();
}
void parameter::set_z(float z) {
    m_value[2] = z;
    notify_params_lists();
}
void parameter::set_w(float w) {
    m_value[3] = w;
    notify_params_lists();
}

void parameter::set_vector3(const interfaces::vec3& value) {
    const float v[3] = {value.x, value.y, value.z};
    set_floats(parameter_type::vec4, v, 3);
}

interfaces::vec3 parameter::get_vector3() const { return {m_value[0], m_value[1], m_value[2]}; }

void parameter::set_vector4(const interfaces::vec4& value) {
    const float v[4] = {value.x, value.y, value.z, value.w};
    set_floats(parameter_type::vec4, v, 4);
}

interfaces::vec4 parameter::get_vector4() const { return {m_value[0], m_value[1], m_value[2], m_value[3]}; }

// The matrix records are plain sequences of floats in declaration order.
static_assert(sizeof(interfaces::mat2x4) == 8 * sizeof(float));
static_assert(sizeof(interfaces::mat3x4) == 12 * sizeof(float));
static_assert(sizeof(interfaces::mat4x4) == 16 * sizeof(float));

void parameter::set_mat2x4(const interfaces::mat2x4& value) { set_floats(parameter_type::mat2x4, &value.m11, 8); }
interfaces::mat2x4 parameter::get_mat2x4() const {
    interfaces::mat2x4 r;
    // Reads 8 floats whatever the type: after set_vector4 on a new parameter the first row is the
    // vector and the second is zeros.
    std::memcpy(static_cast<void*>(&r), m_value.data(), sizeof r);
    return r;
}
void parameter::set_mat3x4(const interfaces::mat3x4& value) { set_floats(parameter_type::mat3x4, &value.m11, 12); }
interfaces::mat3x4 parameter::get_mat3x4() const {
    interfaces::mat3x4 r;
    std::memcpy(static_cast<void*>(&r), m_value.data(), sizeof r);
    return r;
}
void parameter::set_mat4x4(const interfaces::mat4x4& value) { set_floats(parameter_type::mat4x4, &value.m11, 16); }
interfaces::mat4x4 parameter::get_mat4x4() const {
    interfaces::mat4x4 r;
    std::memcpy(static_cast<void*>(&r), m_value.data(), sizeof r);
    return r;
}

void parameter::add_params_list(const std::weak_ptr<params_list>& list) {
    const auto locked = list.lock();
    bool known = false;
    for (const auto& holder : m_holders)
        if (holder.lock() == locked) known = true;
    if (!known) m_holders.push_back(list);
    // A newly recorded list gets the current value at once and need not wait for the next setter.
    notify_params_lists();
}

void parameter::remove_params_list(const std::weak_ptr<params_list>& list) {
    const auto locked = list.lock();
    std::erase_if(m_holders, [&](const std::weak_ptr<params_list>& h) { return h.lock() == locked; });
}

void parameter::notify_params_lists() {
    const auto self = shared_from_this();
    // The size is read anew at each step and entries are reached by index, so a list recorded
    // during a call does not invalidate the loop.
    for (std::size_t i = 0; i < m_holders.size(); ++i)
        if (auto list = m_holders[i].lock()) list->on_parameter_changed(self);
}

} // namespace vnt
