#pragma once
// The exported interface of a scene graph node: a name, ordered children (owned), a weak link to the
// parent, the layers it is drawn in, at most one component of each kind and an active flag that its
// ancestors' flags gate. Entities are made by the scene's create_entity. Hierarchy errors are engine
// errors (std::runtime_error) raised before any change. Used on the scene's thread.
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/component.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class layer;

class VNT_EXPORT entity {
public:
    virtual ~entity() = default;
    virtual void set_name(const std::string& name) = 0;
    virtual std::string get_name() const = 0;
    // Refuses an empty or foreign object, the entity itself, an attached entity and any ancestor.
    virtual void add_child(const std::shared_ptr<entity>& child) = 0;
    virtual void remove_child(const std::shared_ptr<entity>& child) = 0;
    virtual std::vector<std::shared_ptr<entity>> get_children() const = 0;
    virtual void clear_children() = 0;
    // Depth first, pre-order, starting with this entity.
    virtual std::shared_ptr<entity> find_child_by_name(const std::string& name) = 0;
    virtual std::shared_ptr<entity> get_parent() const = 0;
    virtual void set_active(bool active) = 0;
    // Its own flag and every ancestor's.
    virtual bool is_active() const = 0;
    virtual void add_into_layer(const std::shared_ptr<layer>& layer) = 0;
    virtual void remove_from_layer(const std::shared_ptr<layer>& layer) = 0;
    virtual std::vector<std::shared_ptr<layer>> get_layers() const = 0;
    // Replaces what the component's slot holds.
    virtual void add_component(const std::shared_ptr<component>& component) = 0;
    virtual bool has_component(component_type type) const = 0;
    virtual std::shared_ptr<component> get_component(component_type type) const = 0;
    // Empties the slot of the component's kind.
    virtual void remove_component(const std::shared_ptr<component>& component) = 0;
};

} // namespace vnt::interfaces
