/*
 * Creates the tracker and transformation components and maintains the transformation's two
 * matrices. Each setter rebuilds the local matrix at once, but the world matrix changes only in
 * update_world_matrix, so it is out of date between a setter and that call. Parents have to be
 * updated before their children, since a child's result is built on the parent's world matrix.
 */
#include "vnt/scene/internal/components/trackers.hpp"

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

namespace vnt {

std::shared_ptr<interfaces::face_tracker> interfaces::face_tracker::create() {
    return std::make_shared<components::face_tracker>();
}
std::shared_ptr<interfaces::hand_tracker> interfaces::hand_tracker::create() {
    return std::make_shared<components::hand_tracker>();
}
std::shared_ptr<interfaces::body_tracker> interfaces::body_tracker::create() {
    return std::make_shared<components::body_tracker>();
}
std::shared_ptr<interfaces::transformation_3d> interfaces::transformation_3d::create() {
    return std::make_shared<components::transformation>();
}

} // namespace vnt

namespace vnt::components {

void face_tracker::set_triggers(bool mouth_open, bool smiling, bool eyebrows_up, bool disgust,
                                interfaces::eyes_status eyes) {
    m_mouth_open = mouth_open;
    m_smiling = smiling;
    m_eyebrows_up = eyebrows_up;
    m_disgust = disgust;
    m_eyes = eyes;
}

transformation::transformation() {
    update_local_matrix();
    update_world_matrix(glm::mat4(1.f));
}

void transformation::set_translation(const interfaces::vec3& v) {
    m_translation = {v.x, v.y, v.z};
    update_local_matrix();
}
interfaces::vec3 transformation::get_translation() const { return {m_translation.x, m_translation.y, m_translation.z}; }
void transformation::set_rotation(const interfaces::vec3& v) {
    m_rotation = {v.x, v.y, v.z};
    update_local_matrix();
}
interfaces::vec3 transformation::get_rotation() const { return {m_rotation.x, m_rotation.y, m_rotation.z}; }
void transformation::set_scale(const interfaces::vec3& v) {
    m_scale = {v.x, v.y, v.z};
    update_local_matrix();
}
interfaces::vec3 transformation::get_scale() const { return {m_scale.x, m_scale.y, m_scale.z}; }

// Each glm call multiplies on the right, so a point meets the steps in reverse: scale, z, y, x,
// then translation. With scale 2 and translation (5, 0, 0), the point (1, 0, 0) lands on (7, 0,
// 0).
void transformation::update_local_matrix() {
    glm::mat4 m = glm::translate(glm::mat4(1.f), m_translation);
    m = glm::rotate(m, m_rotation.x, glm::vec3(1.f, 0.f, 0.f));
    m = glm::rotate(m, m_rotation.y, glm::vec3(0.f, 1.f, 0.f));
    m = glm::rotate(m, m_rotation.z, glm::vec3(0.f, 0.f, 1.f));
    m_local = glm::scale(m, m_scale);
}

void transformation::set_matrix(const glm::mat4& m) {
    // The matrix is kept exactly as given, including any skew the three vectors cannot hold; a
    // later setter call rebuilds it from the vectors and loses that part.
    m_local = m;
    glm::vec3 scale, translation, skew;
    glm::quat orientation;
    glm::vec4 perspective;
    if (!glm::decompose(m, scale, orientation, translation, skew, perspective)) return;
    m_scale = scale;
    m_translation = translation;
    m_rotation = glm::eulerAngles(orientation);
}

// The parent stands on the left so that the local transform applies first; swapping the factors
// would give a different result.
void transformation::update_world_matrix(const glm::mat4& parent_world) { m_world = parent_world * m_local; }

} // namespace vnt::components
