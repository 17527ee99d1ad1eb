#pragma once
// The exported interface of every scene component and the component kinds. A component is made by
// the static create of its kind's interface, attached to an entity with entity::add_component and
// cast to its kind's interface with the as_ operation of that kind; every other cast fails with the
// engine error "Bad component cast" (std::logic_error). Components are used on the thread that
// updates and draws the scene.
#include <cstdint>
#include <memory>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

enum class component_type : int32_t {
    FACE_TRACKER = 0,
    TRANSFORMATION = 1,
    MESH_INSTANCE = 2,
    FACE_MORPHING = 3,
    HAND_TRACKER = 4,
    BODY_TRACKER = 5,
};

class face_tracker;
class mesh_instance;
class face_morphing;
class transformation_3d;
class hand_tracker;
class body_tracker;

class VNT_EXPORT component {
public:
    virtual ~component() = default;
    virtual component_type get_component_type() const = 0;
    virtual std::shared_ptr<face_tracker> as_face_tracker() = 0;
    virtual std::shared_ptr<mesh_instance> as_mesh_instance() = 0;
    virtual std::shared_ptr<face_morphing> as_face_morphing() = 0;
    virtual std::shared_ptr<transformation_3d> as_transformation() = 0;
    virtual std::shared_ptr<hand_tracker> as_hand_tracker() = 0;
    virtual std::shared_ptr<body_tracker> as_body_tracker() = 0;
};

} // namespace vnt::interfaces
