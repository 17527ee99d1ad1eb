/*
 * Supplies the failing default behind each kind cast, so a component answers just the cast it
 * overrides and a caller that asks for the wrong kind gets an exception instead of a null pointer
 * to test. The return after each check is not reached; it gives the function a value on every
 * path.
 */
#include "vnt/scene/internal/components/component_base.hpp"

#include "vnt/utils/error.hpp"

namespace vnt::components {

std::shared_ptr<interfaces::face_tracker> component_base::as_face_tracker() {
    VNT_CHECK_TEXT(false, "Bad component cast");
    return nullptr;
}

std::shared_ptr<interfaces::transformation_3d> component_base::as_transformation() {
    VNT_CHECK_TEXT(false, "Bad component cast");
    return nullptr;
}

std::shared_ptr<interfaces::mesh_instance> component_base::as_mesh_instance() {
    VNT_CHECK_TEXT(false, "Bad component cast");
    return nullptr;
}

std::shared_ptr<interfaces::face_morphing> component_base::as_face_morphing() {
    VNT_CHECK_TEXT(false, "Bad component cast");
    return nullptr;
}

std::shared_ptr<interfaces::hand_tracker> component_base::as_hand_tracker() {
    VNT_CHECK_TEXT(false, "Bad component cast");
    return nullptr;
}

std::shared_ptr<interfaces::body_tracker> component_base::as_body_tracker() {
    VNT_CHECK_TEXT(false, "Bad component cast");
    return nullptr;
}

} // namespace vnt::components
