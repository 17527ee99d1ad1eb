/*
 * Creates the morph component for a requested kind and carries its state into the morph asset's
 * material: the weight as a parameter, the tracked face's texture as an image. Both are pushed at
 * the moment of the call and just for a MESH morph with a material. The morph therefore has to be
 * set before the weight and before the entity, since set_morphing only stores the pointer.
 */
#include "vnt/scene/internal/components/face_morphing.hpp"

#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

std::shared_ptr<interfaces::face_morphing> interfaces::face_morphing::create(morphing_type type) {
    switch (type) {
    case morphing_type::BEAUTY:
        return std::make_shared<components::beauty_morphing>();
    case morphing_type::MESH:
    case morphing_type::LIPS:
        return std::make_shared<components::face_morphing>();
    }
    VNT_THROW("invalid morph time.");
}

} // namespace vnt

namespace vnt::components {

std::shared_ptr<interfaces::beauty_morphing> face_morphing::as_beauty_morphing() {
    VNT_CHECK_TEXT(false, "Bad component cast");
    return nullptr;
}

std::shared_ptr<interfaces::beauty_morphing> beauty_morphing::as_beauty_morphing() {
    // shared_from_this comes from the face_morphing base and yields a pointer to it, hence the
    // cast down; the result shares ownership with the component.
    return std::static_pointer_cast<beauty_morphing>(shared_from_this());
}

void face_morphing::set_weight(float weight) {
    m_weight = weight;
    auto morph = std::dynamic_pointer_cast<assets::morphing>(m_morphing);
    if (!morph || morph->get_morphing_type() != interfaces::morphing_type::MESH || !morph->get_material()) return;
    if (auto p = morph->get_material()->find_parameter(morph->get_name() + "_weight"))
        p->set_vector4({weight, 0.f, 0.f, 1.f});
}

void face_morphing::set_entity(const std::weak_ptr<vnt::entity>& owner) {
    auto morph = std::dynamic_pointer_cast<assets::morphing>(m_morphing);
    auto e = owner.lock();
    if (e && morph && morph->get_morphing_type() == interfaces::morphing_type::MESH && morph->get_material()) {
        // The walk starts at the parent, so a tracker on the same entity is not considered, and it
        // ends at the nearest tracker even when that one has no face.
        for (auto ancestor = e->get_parent_entity(); ancestor; ancestor = ancestor->get_parent_entity()) {
            const auto& tracker = ancestor->get_component<face_tracker>();
            if (!tracker) continue;
            auto face = std::dynamic_pointer_cast<assets::face>(tracker->get_face());
            if (face) morph->get_material()->add_image("vnt_UVMORPH", face->get_auto_morph(0).attachment);
            break;
        }
    }
    component_base::set_entity(owner);
}

} // namespace vnt::components
