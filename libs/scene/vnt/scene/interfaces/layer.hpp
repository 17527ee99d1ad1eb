#pragma once
// The exported interfaces of layers (named groups of entities that render tasks draw), render lists
// (the scene's ordered render tasks) and parameters (named shader values pushed to every parameter
// list that holds them). Each static create makes a new object that belongs to nobody until the
// caller places it. Task operations refuse an index that is negative or not below the task count
// with the engine error "task_index < m_tasks.size()" (std::logic_error). Used on the scene's thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/records.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT layer {
public:
    static std::shared_ptr<layer> create(const std::string& name);

    virtual ~layer() = default;
    virtual void set_name(const std::string& name) = 0;
    virtual std::string get_name() const = 0;
    virtual void set_active(bool active) = 0;
    virtual bool is_active() const = 0;
    virtual void enable_morphing(bool enable) = 0;
    virtual bool is_morphing_enabled() const = 0;
};

class VNT_EXPORT render_list {
public:
    static std::shared_ptr<render_list> create(const std::string& name);

    virtual ~render_list() = default;
    virtual void set_name(const std::string& name) = 0;
    virtual std::string get_name() const = 0;
    virtual int64_t get_tasks_count() const = 0;
    // The layer and the target must be the engine's own objects: anything else, empty pointers
    // included, is the engine error "A render task needs a layer and a render target".
    virtual int32_t add_task(const std::shared_ptr<layer>& layer, const std::shared_ptr<render_target>& target,
                             const std::optional<std::vector<std::string>>& sub_geometries) = 0;
    virtual void set_task_blit(const std::shared_ptr<render_target>& blit, int32_t task_index) = 0;
    virtual std::shared_ptr<layer> get_task_layer(int32_t task_index) const = 0;
    virtual std::vector<std::string> get_task_sub_geometries(int32_t task_index) const = 0;
    virtual std::shared_ptr<render_target> get_task_target(int32_t task_index) const = 0;
    virtual void clear() = 0;
};

class VNT_EXPORT parameter {
public:
    static std::shared_ptr<parameter> create(const std::string& name);

    virtual ~parameter() = default;
    virtual std::string get_name() const = 0;
    virtual void set_integer(int32_t value) = 0;
    // Truncates toward zero; saturates outside the int32 range; NaN gives 0.
    virtual int32_t get_integer() const = 0;
    virtual void set_real(float value) = 0;
    virtual float get_real() const = 0;
    virtual void set_x(float x) = 0;
    virtual void set_y(float y) = 0;
    virtual void set_z(float z) = 0;
    virtual void set_w(float w) = 0;
    virtual void set_vector3(const vec3& value) = 0;
    virtual vec3 get_vector3() const = 0;
    virtual void set_vector4(const vec4& value) = 0;
    virtual vec4 get_vector4() const = 0;
    virtual void set_mat2x4(const mat2x4& value) = 0;
    virtual mat2x4 get_mat2x4() const = 0;
    virtual void set_mat3x4(const mat3x4& value) = 0;
    virtual mat3x4 get_mat3x4() const = 0;
    virtual void set_mat4x4(const mat4x4& value) = 0;
    virtual mat4x4 get_mat4x4() const = 0;
};

} // namespace vnt::interfaces
