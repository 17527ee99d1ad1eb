#pragma once
// The node of an effect's scene graph: a name, ordered children that it owns, a weak link to its
// parent, the layers it is drawn in (weakly), one slot per component kind, a draw id that selects its
// elements of the per-entity shader arrays, and an active flag that its ancestors' flags gate. A new
// entity holds a transformation. The hierarchy stays a tree: add_child refuses anything that would
// break it, before any change, as an engine error (std::runtime_error). Every walk uses an explicit
// stack, and destroying an entity frees its subtree without recursion, so trees of any depth are safe.
// Always owned by a std::shared_ptr (the scene's create_entity). Used on the scene's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "vnt/scene/interfaces/entity.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logged_object.hpp"
#include "vnt/utils/serializable_resource.hpp"

namespace vnt {

class layer;

class entity : public interfaces::entity,
               public serializable_resource,
               public std::enable_shared_from_this<entity>,
               private logged_object {
public:
    explicit entity(std::string name);
    ~entity() override;
    entity(const entity&) = delete;
    entity& operator=(const entity&) = delete;

    void set_name(const std::string& name) override { m_name = name; }
    std::string get_name() const override { return m_name; }
    void add_child(const std::shared_ptr<interfaces::entity>& child) override;
    void remove_child(const std::shared_ptr<interfaces::entity>& child) override;
    std::vector<std::shared_ptr<interfaces::entity>> get_children() const override { return m_children; }
    void clear_children() override;
    std::shared_ptr<interfaces::entity> find_child_by_name(const std::string& name) override;
    std::shared_ptr<interfaces::entity> get_parent() const override { return m_parent.lock(); }
    void set_active(bool active) override { m_active = active; }
    bool is_active() const override;
    void add_into_layer(const std::shared_ptr<interfaces::layer>& layer) override;
    void remove_from_layer(const std::shared_ptr<interfaces::layer>& layer) override;
    std::vector<std::shared_ptr<interfaces::layer>> get_layers() const override;
    void add_component(const std::shared_ptr<interfaces::component>& component) override;
    bool has_component(interfaces::component_type type) const override;
    std::shared_ptr<interfaces::component> get_component(interfaces::component_type type) const override;
    void remove_component(const std::shared_ptr<interfaces::component>& component) override;

    void set_draw_id(int32_t id) { m_draw_id = id; }
    int32_t get_draw_id() const { return m_draw_id; }
    const std::vector<std::shared_ptr<interfaces::entity>>& get_children_ref() const { return m_children; }
    std::shared_ptr<entity> get_parent_entity() const { return m_parent.lock(); }

    template <typename Component>
    bool has_component() const {
        return std::get<std::shared_ptr<Component>>(m_components) != nullptr;
    }
    template <typename Component>
    std::shared_ptr<Component>& get_component() {
        return std::get<std::shared_ptr<Component>>(m_components);
    }
    template <typename Component>
    const std::shared_ptr<Component>& get_component() const {
        return std::get<std::shared_ptr<Component>>(m_components);
    }
    // Requires an empty slot (engine error otherwise); does not call set_entity.
    template <typename Component>
    std::shared_ptr<Component>& add_component();
    // Requires a filled slot (engine error otherwise).
    template <typename Component>
    void remove_component() {
        VNT_CHECK(has_component<Component>());
        get_component<Component>().reset();
    }

    // Calls set_entity on the mesh instance, face tracker, face morphing and transformation present.
    void rebind_components();

private:
    std::tuple<std::shared_ptr<components::face_morphing>, std::shared_ptr<components::face_tracker>,
               std::shared_ptr<components::mesh_instance>, std::shared_ptr<components::transformation>,
               std::shared_ptr<components::hand_tracker>, std::shared_ptr<components::body_tracker>>
        m_components;
    std::string m_name;
    std::vector<std::shared_ptr<interfaces::entity>> m_children;
    std::weak_ptr<entity> m_parent;
    std::vector<std::weak_ptr<interfaces::layer>> m_layers;
    int32_t m_draw_id = -1;
    bool m_active = true;
};

template <typename Component>
std::shared_ptr<Component>& entity::add_component() {
    VNT_CHECK(!has_component<Component>());
    auto& slot = get_component<Component>();
    if constexpr (std::is_same_v<Component, components::transformation>)
        slot = std::static_pointer_cast<Component>(interfaces::transformation_3d::create());
    else if constexpr (std::is_same_v<Component, components::face_tracker>)
        slot = std::static_pointer_cast<Component>(interfaces::face_tracker::create());
    else if constexpr (std::is_same_v<Component, components::mesh_instance>)
        slot = std::static_pointer_cast<Component>(interfaces::mesh_instance::create());
    else if constexpr (std::is_same_v<Component, components::hand_tracker>)
        slot = std::static_pointer_cast<Component>(interfaces::hand_tracker::create());
    else if constexpr (std::is_same_v<Component, components::body_tracker>)
        slot = std::static_pointer_cast<Component>(interfaces::body_tracker::create());
    else
        slot = std::make_shared<Component>();
    return slot;
}

// Calls fn(entity&) on every descendant of e (not on e): depth first, pre-order, children in list
// order, with an explicit stack. fn must not add or remove entities.
template <typename F>
void traverse_descendants(const entity& e, F&& fn) {
    std::vector<entity*> stack;
    const auto push_children = [&stack](const entity& parent) {
        const auto& children = parent.get_children_ref();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(static_cast<entity*>(it->get()));
    };
    push_children(e);
    while (!stack.empty()) {
        entity* current = stack.back();
        stack.pop_back();
        fn(*current);
        push_children(*current);
    }
}

} // namespace vnt
