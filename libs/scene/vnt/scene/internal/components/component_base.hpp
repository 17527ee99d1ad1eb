#pragma once
// The common base of the scene's components: the casts of every kind fail with the engine error
// "Bad component cast" (std::logic_error) unless the component overrides the one of its own kind,
// and set_entity stores a weak reference to the entity that now owns the component. Components are
// made by std::make_shared through their interfaces' create, so their casts can share ownership. Used
// on the scene's thread.
#include <memory>

#include "vnt/scene/interfaces/component.hpp"

namespace vnt {
class entity;
}

namespace vnt::components {

class component_base : public interfaces::component {
public:
    std::shared_ptr<interfaces::face_tracker> as_face_tracker() override;
    std::shared_ptr<interfaces::mesh_instance> as_mesh_instance() override;
    std::shared_ptr<interfaces::face_morphing> as_face_morphing() override;
    std::shared_ptr<interfaces::transformation_3d> as_transformation() override;
    std::shared_ptr<interfaces::hand_tracker> as_hand_tracker() override;
    std::shared_ptr<interfaces::body_tracker> as_body_tracker() override;

    virtual void set_entity(const std::weak_ptr<vnt::entity>& owner) { entity = owner; }
    const std::weak_ptr<vnt::entity>& get_entity() const { return entity; }

protected:
    std::weak_ptr<vnt::entity> entity;
};

} // namespace vnt::components
