#pragma once
// A named shader value (a vec4 or a matrix of two, three or four rows of four floats, 16 floats of
// storage) that remembers, by weak reference, every parameter list that holds it and pushes each new
// value to all of them at once. Always owned by a std::shared_ptr (parameter::create makes it so); a
// setter on an object that no shared pointer owns stores the value and then throws std::bad_weak_ptr.
// Used on the scene's thread.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/layer.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"

namespace vnt {

class params_list;

class parameter : public interfaces::parameter, public std::enable_shared_from_this<parameter> {
public:
    explicit parameter(std::string name);

    std::string get_name() const override;
    void set_integer(int32_t value) override;
    int32_t get_integer() const override;
    void set_real(float value) override;
    float get_real() const override;
    void set_x(float x) override;
    void set_y(float y) override;
    void set_z(float z) override;
    void set_w(float w) override;
    void set_vector3(const interfaces::vec3& value) override;
    interfaces::vec3 get_vector3() const override;
    void set_vector4(const interfaces::vec4& value) override;
    interfaces::vec4 get_vector4() const override;
    void set_mat2x4(const interfaces::mat2x4& value) override;
    interfaces::mat2x4 get_mat2x4() const override;
    void set_mat3x4(const interfaces::mat3x4& value) override;
    interfaces::mat3x4 get_mat3x4() const override;
    void set_mat4x4(const interfaces::mat4x4& value) override;
    interfaces::mat4x4 get_mat4x4() const override;

    parameter_type get_type() const { return m_type; }
    const float* get_value_data() const { return m_value.data(); }

    // Records the list unless it is there already, then pushes the value to every list.
    void add_params_list(const std::weak_ptr<params_list>& list);
    // Forgets every record of the list.
    void remove_params_list(const std::weak_ptr<params_list>& list);
    // Pushes the value to every living list, in the order of recording; dead ones are skipped.
    void notify_params_lists();

private:
    void set_floats(parameter_type type, const float* values, std::size_t count);

    std::string m_name;
    parameter_type m_type = parameter_type::vec4;
    std::array<float, 16> m_value{};
    std::vector<std::weak_ptr<params_list>> m_holders;
};

} // namespace vnt
