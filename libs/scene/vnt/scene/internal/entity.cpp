/*
 * Keeps the links between entities, layers and components consistent. Children are held by
 * shared_ptr and point back through a weak m_parent, so add_child, remove_child and clear_children
 * change the list and the back link together. Because add_child admits nothing but entity objects,
 * the other methods can use static_cast on the children. Component kinds given at run time are
 * mapped by switch to the typed slots of one tuple, and attaching a subtree hands its components
 * their entity again. Layers are held weakly, so they are locked before use and expired ones are
 * passed over.
 */
#include "vnt/scene/internal/entity.hpp"

#include <algorithm>

#include "vnt/scene/internal/layer.hpp"

namespace vnt {

// weak_from_this() is still empty during construction, so the transformation is placed with the
// template add_component, which makes no set_entity call. It can receive its entity later through
// rebind_components, for instance when add_child attaches this entity.
entity::entity(std::string name) : logged_object("entity"), m_name(std::move(name)) {
    add_component<components::transformation>();
}

entity::~entity() {
    // Frees the subtree without recursion: every child that this entity alone holds gives up its own
    // children to the stack before it is released, so no destructor below runs with children.
    std::vector<std::shared_ptr<interfaces::entity>> stack = std::move(m_children);
    while (!stack.empty()) {
        std::shared_ptr<interfaces::entity> e = std::move(stack.back());
        stack.pop_back();
        // A count of 1 means e is the last holder, since the stack slot was moved from. A child
        // that is also held elsewhere keeps its children and merely loses this reference.
        if (e.use_count() == 1) {
            auto& children = static_cast<entity*>(e.get())->m_children;
            for (auto& c : children) stack.push_back(std::move(c));
            children.clear();
        }
    }
}

void entity::add_child(const std::shared_ptr<interfaces::entity>& child) {
    // A null child is refused here too, because casting a null pointer gives null.
    auto e = std::dynamic_pointer_cast<entity>(child);
    if (!e) VNT_THROW("Attempting to add an invalid entity as a child");
    if (e.get() == this) VNT_THROW("Attempting to add self as a child entity");
    // Moving an entity takes a remove_child on its old parent first. A parent that has been
    // destroyed does not count, since lock() then gives null.
    if (e->m_parent.lock()) VNT_THROW("Attempting to add already attached entity as a child");
    // e has no parent, so it is an ancestor of this entity exactly when this entity is in its subtree
    // (walked anyway to rebind the components below).
    bool ancestor = false;
    // The traversal leaves out e itself, which is why self is tested separately above and e is
    // rebound separately below.
    traverse_descendants(*e, [&](entity& d) { ancestor = ancestor || &d == this; });
    if (ancestor) VNT_THROW("Attempting to add an ancestor as a child entity");
    e->m_parent = weak_from_this();
    e->rebind_components();
    traverse_descendants(*e, [](entity& d) { d.rebind_components(); });
    m_children.push_back(child);
}

void entity::remove_child(const std::shared_ptr<interfaces::entity>& child) {
    if (child.get() == static_cast<interfaces::entity*>(this)) VNT_THROW("Attempting to remove self as a child");
    // A null pointer or a stranger is not in the list and raises the error below. After a match
    // the static_cast is valid, as add_child accepted this same pointer.
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) VNT_THROW("Attempting to remove non-existing child");
    m_children.erase(it);
    static_cast<entity*>(child.get())->m_parent.reset();
}

void entity::clear_children() {
    // Children held elsewhere outlive the list, so their back links are cut while they can still
    // be reached; add_child then accepts them again.
    for (auto& c : m_children) static_cast<entity*>(c.get())->m_parent.reset();
    m_children.clear();
}

// Tests this entity, then its descendants depth first, and returns at the first match, so with
// duplicate names the earliest in that order wins. No match gives null.
std::shared_ptr<interfaces::entity> entity::find_child_by_name(const std::string& name) {
    if (m_name == name) return shared_from_this();
    std::shared_ptr<entity> found;
    std::vector<entity*> stack;
    // Pushing in reverse makes the first child come off first. With children A (holding B) and C
    // the stack is C, A; A is popped and B pushed, so the order is A, B, C.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) stack.push_back(static_cast<entity*>(it->get()));
    while (!stack.empty()) {
        entity* current = stack.back();
        stack.pop_back();
        if (current->m_name == name) return current->shared_from_this();
        for (auto it = current->m_children.rbegin(); it != current->m_children.rend(); ++it)
            stack.push_back(static_cast<entity*>(it->get()));
    }
    return nullptr;
}

// Walks up and stops at the first cleared flag or past the root, so an entity whose own flag is
// set is still inactive under an inactive grandparent.
bool entity::is_active() const {
    for (const entity* e = this; e;) {
        if (!e->m_active) return false;
        auto parent = e->m_parent.lock();
        e = parent.get(); // the parent lives on while its child holds a link to it being walked
    }
    return true;
}

void entity::add_into_layer(const std::shared_ptr<interfaces::layer>& l) {
    if (!l) {
        m_logger.warning("Invalid layer pointer passed");
        return;
    }
    // Adding to the same layer twice does nothing. An expired entry locks to null and cannot equal
    // l, which is non-null here.
    for (const auto& w : m_layers)
        if (w.lock() == l) return;
    // Covers morphing added before the layer; add_component covers the opposite order.
    if (has_component<components::face_morphing>()) l->enable_morphing(true);
    m_layers.push_back(l);
    if (auto own = std::dynamic_pointer_cast<layer>(l)) own->add_entity(shared_from_this());
}

void entity::remove_from_layer(const std::shared_ptr<interfaces::layer>& l) {
    for (auto it = m_layers.begin(); it != m_layers.end(); ++it) {
        auto locked = it->lock();
        // The null test matters when l is null: an expired entry also locks to null and would
        // otherwise match it.
        if (!locked || locked != l) continue;
        if (auto own = std::dynamic_pointer_cast<layer>(locked)) own->remove_entity(shared_from_this());
        // erase invalidates the iterator, so the loop must end here. add_into_layer admits no
        // duplicates, so no second entry is left behind.
        m_layers.erase(it);
        return;
    }
}

std::vector<std::shared_ptr<interfaces::layer>> entity::get_layers() const {
    std::vector<std::shared_ptr<interfaces::layer>> layers;
    for (const auto& w : m_layers)
        if (auto l = w.lock()) layers.push_back(std::move(l));
    return layers;
}

// Replaces whatever the slot for this kind holds, unlike the template add_component, which
// requires an empty slot. Null and components not built on component_base are logged and ignored.
void entity::add_component(const std::shared_ptr<interfaces::component>& c) {
    auto base = std::dynamic_pointer_cast<components::component_base>(c);
    if (!base) {
        m_logger.warning("Invalid component pointer passed");
        return;
    }
    using type = interfaces::component_type;
    switch (c->get_component_type()) {
    case type::FACE_TRACKER:
        get_component<components::face_tracker>() = std::dynamic_pointer_cast<components::face_tracker>(c);
        break;
    case type::TRANSFORMATION:
        get_component<components::transformation>() = std::dynamic_pointer_cast<components::transformation>(c);
        break;
    case type::MESH_INSTANCE:
        get_component<components::mesh_instance>() = std::dynamic_pointer_cast<components::mesh_instance>(c);
        break;
    case type::FACE_MORPHING:
        get_component<components::face_morphing>() = std::dynamic_pointer_cast<components::face_morphing>(c);
        for (const auto& w : m_layers)
            if (auto l = w.lock()) l->enable_morphing(true);
        break;
    case type::HAND_TRACKER:
        get_component<components::hand_tracker>() = std::dynamic_pointer_cast<components::hand_tracker>(c);
        break;
    case type::BODY_TRACKER:
        get_component<components::body_tracker>() = std::dynamic_pointer_cast<components::body_tracker>(c);
        break;
    default:
        m_logger.error("Unsupported component type");
        break;
    }
    base->set_entity(weak_from_this());
}

// std::get needs the slot type at compile time, so each case names it. A value outside the listed
// kinds leaves the switch, is logged and counts as not present.
bool entity::has_component(interfaces::component_type type) const {
    using t = interfaces::component_type;
    switch (type) {
    case t::FACE_TRACKER:
        return has_component<components::face_tracker>();
    case t::TRANSFORMATION:
        return has_component<components::transformation>();
    case t::MESH_INSTANCE:
        return has_component<components::mesh_instance>();
    case t::FACE_MORPHING:
        return has_component<components::face_morphing>();
    case t::HAND_TRACKER:
        return has_component<components::hand_tracker>();
    case t::BODY_TRACKER:
        return has_component<components::body_tracker>();
    }
    m_logger.error("Unsupported component type");
    return false;
}

std::shared_ptr<interfaces::component> entity::get_component(interfaces::component_type type) const {
    using t = interfaces::component_type;
    switch (type) {
    case t::FACE_TRACKER:
        return get_component<components::face_tracker>();
    case t::TRANSFORMATION:
        return get_component<components::transformation>();
    case t::MESH_INSTANCE:
        return get_component<components::mesh_instance>();
    case t::FACE_MORPHING:
        return get_component<components::face_morphing>();
    case t::HAND_TRACKER:
        return get_component<components::hand_tracker>();
    case t::BODY_TRACKER:
        return get_component<components::body_tracker>();
    }
    m_logger.error("Unsupported component type");
    return nullptr;
}

// The kind of c alone selects the slot; c is not compared with the component stored there.
// Clearing an empty slot does nothing, whereas the template remove_component demands a filled one.
void entity::remove_component(const std::shared_ptr<interfaces::component>& c) {
    if (!c) {
        m_logger.warning("Invalid component pointer passed");
        return;
    }
    using t = interfaces::component_type;
    switch (c->get_component_type()) {
    case t::FACE_TRACKER:
        get_component<components::face_tracker>().reset();
        break;
    case t::TRANSFORMATION:
        get_component<components::transformation>().reset();
        break;
    case t::MESH_INSTANCE:
        get_component<components::mesh_instance>().reset();
        break;
    case t::FACE_MORPHING:
        get_component<components::face_morphing>().reset();
        break;
    case t::HAND_TRACKER:
        get_component<components::hand_tracker>().reset();
        break;
    case t::BODY_TRACKER:
        get_component<components::body_tracker>().reset();
        break;
    default:
        m_logger.error("Unsupported component type");
        break;
    }
}

void entity::rebind_components() {
    const auto self = weak_from_this();
    if (auto& c = get_component<components::mesh_instance>()) c->set_entity(self);
    if (auto& c = get_component<components::face_tracker>()) c->set_entity(self);
    if (auto& c = get_component<components::face_morphing>()) c->set_entity(self);
    if (auto& c = get_component<components::transformation>()) c->set_entity(self);
}

} // namespace vnt
