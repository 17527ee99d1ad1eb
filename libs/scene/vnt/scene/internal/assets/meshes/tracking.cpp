/*
 * Walks up the entity tree to find which tracked face a mesh follows, and builds the
 * transformation and matrix that put result-space points on the surface. The two halves share no
 * state.
 */
#include "vnt/scene/internal/assets/meshes/tracking.hpp"

#include "vnt/renderer_common/rect_transformations.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/entity.hpp"

namespace vnt::assets {

std::shared_ptr<entity> find_tracker(const entity& e, interfaces::component_type type) {
    // Starting at the parent keeps a tracker on the entity itself from matching.
    for (auto p = e.get_parent_entity(); p; p = p->get_parent_entity())
        if (p->has_component(type)) return p;
    return nullptr;
}

int32_t face_index_of(const entity& tracker) {
    const auto& component = tracker.get_component<components::face_tracker>();
    if (!component) return -1;
    const auto& face = component->get_face_ref();
    return face ? face->get_index() : -1;
}

int32_t find_tracked_face_index(const entity& e) {
    const auto tracker = find_tracker(e, interfaces::component_type::FACE_TRACKER);
    return tracker ? face_index_of(*tracker) : -1;
}

transformation screen_transformation(const transformation& result_basis, const pixel_rect& image_rect,
                                     uint32_t fx_width, uint32_t fx_height) {
    const pixel_rect surface(0, 0, int32_t(fx_width), int32_t(fx_height));
    // Applied left to right: the inverse leads from result space back to image space, then the fit
    // leads to device coordinates.
    return result_basis.inverse() >> make_ndc_transformation(surface, image_rect, rect_fit_mode::by_height);
}

interfaces::mat4x4 screen_matrix(const transformation& t) {
    const auto a = t.transposed_data();
    interfaces::mat4x4 m;
    // Groups of three fill separate rows, so a[3] goes to m21, not m14.
    m.m11 = a[0], m.m12 = a[1], m.m13 = a[2];
    m.m21 = a[3], m.m22 = a[4], m.m23 = a[5];
    m.m31 = a[6], m.m32 = a[7], m.m33 = a[8];
    return m;
}

} // namespace vnt::assets
