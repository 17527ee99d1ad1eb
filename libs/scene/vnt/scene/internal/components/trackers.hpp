#pragma once
// The face, hand and body tracker components and the transformation component.
// - The face tracker follows the face its face asset names; the updaters store whether that face was
//   found, its trigger states and its ears.
// - The hand tracker holds a hand asset and the kind of result that drives its entity.
// - The body tracker holds a tracking type (0: body landmarks) and the index of the tracked body.
// - The transformation holds translation, rotation (radians about x, then y, then z) and scale, the
//   local matrix T * Rx * Ry * Rz * S built from them (or set directly by an updater) and the world
//   matrix, the parent's world matrix times the local one.
// Used on the scene's thread.
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "vnt/scene/interfaces/trackers.hpp"
#include "vnt/scene/internal/components/component_base.hpp"

namespace vnt::components {

class face_tracker : public component_base,
                     public interfaces::face_tracker,
                     public std::enable_shared_from_this<face_tracker> {
public:
    interfaces::component_type get_component_type() const override { return interfaces::component_type::FACE_TRACKER; }
    std::shared_ptr<interfaces::face_tracker> as_face_tracker() override { return shared_from_this(); }

    void set_face(const std::shared_ptr<interfaces::face>& face) override { m_face = face; }
    std::shared_ptr<interfaces::face> get_face() override { return m_face; }
    const std::shared_ptr<interfaces::face>& get_face_ref() const { return m_face; }
    bool has_face() const override { return m_has_face; }
    bool is_mouth_open() const override { return m_mouth_open; }
    bool is_smiling() const override { return m_smiling; }
    bool is_eyebrows_up() const override { return m_eyebrows_up; }
    bool is_disgust() const override { return m_disgust; }
    interfaces::eyes_status get_eyes_status() const override { return m_eyes; }
    std::vector<interfaces::ear> get_ears() const override { return m_ears; }
    std::shared_ptr<interfaces::component> as_component() override { return shared_from_this(); }

    void set_has_face(bool has_face) {
        if (m_has_face != has_face) m_has_face = has_face;
    }
    void set_triggers(bool mouth_open, bool smiling, bool eyebrows_up, bool disgust, interfaces::eyes_status eyes);
    void set_ears(std::vector<interfaces::ear> ears) { m_ears = std::move(ears); }

private:
    bool m_has_face = false;
    std::shared_ptr<interfaces::face> m_face;
    bool m_mouth_open = false;
    bool m_smiling = false;
    bool m_eyebrows_up = false;
    bool m_disgust = false;
    interfaces::eyes_status m_eyes{true, true};
    std::vector<interfaces::ear> m_ears;
};

class hand_tracker : public component_base,
                     public interfaces::hand_tracker,
                     public std::enable_shared_from_this<hand_tracker> {
public:
    interfaces::component_type get_component_type() const override { return interfaces::component_type::HAND_TRACKER; }
    std::shared_ptr<interfaces::hand_tracker> as_hand_tracker() override { return shared_from_this(); }

    void set_hand(const std::shared_ptr<interfaces::hand>& hand) override { m_hand = hand; }
    std::shared_ptr<interfaces::hand> get_hand() override { return m_hand; }
    interfaces::hand_tracker_type get_type() override { return m_type; }
    void set_type(interfaces::hand_tracker_type type) override { m_type = type; }
    std::shared_ptr<interfaces::component> as_component() override { return shared_from_this(); }

private:
    std::shared_ptr<interfaces::hand> m_hand;
    interfaces::hand_tracker_type m_type = interfaces::hand_tracker_type::HAND_SKELET;
};

class body_tracker : public component_base,
                     public interfaces::body_tracker,
                     public std::enable_shared_from_this<body_tracker> {
public:
    interfaces::component_type get_component_type() const override { return interfaces::component_type::BODY_TRACKER; }
    std::shared_ptr<interfaces::body_tracker> as_body_tracker() override { return shared_from_this(); }

    int32_t get_type() override { return m_type; }
    void set_type(int32_t type) override { m_type = type; }
    void set_index(int32_t index) override { m_index = index; }
    int32_t get_index() override { return m_index; }
    std::shared_ptr<interfaces::component> as_component() override { return shared_from_this(); }

private:
    int32_t m_type = 0;
    int32_t m_index = 0;
};

class transformation : public component_base,
                       public interfaces::transformation_3d,
                       public std::enable_shared_from_this<transformation> {
public:
    transformation();

    interfaces::component_type get_component_type() const override {
        return interfaces::component_type::TRANSFORMATION;
    }
    std::shared_ptr<interfaces::transformation_3d> as_transformation() override { return shared_from_this(); }

    void set_translation(const interfaces::vec3& translation) override;
    interfaces::vec3 get_translation() const override;
    void set_rotation(const interfaces::vec3& rotation) override;
    interfaces::vec3 get_rotation() const override;
    void set_scale(const interfaces::vec3& scale) override;
    interfaces::vec3 get_scale() const override;
    std::shared_ptr<interfaces::component> as_component() override { return shared_from_this(); }

    void update_local_matrix();
    // Replaces the local matrix and derives translation, rotation (radians) and scale from it; a matrix
    // that cannot be decomposed leaves the three vectors as they were.
    void set_matrix(const glm::mat4& m);
    void update_world_matrix(const glm::mat4& parent_world);
    const glm::mat4& get_world_matrix() const { return m_world; }
    const glm::mat4& get_local_matrix() const { return m_local; }

private:
    glm::vec3 m_translation{0.f};
    glm::vec3 m_rotation{0.f};
    glm::vec3 m_scale{1.f};
    glm::mat4 m_local{1.f};
    glm::mat4 m_world{1.f};
};

} // namespace vnt::components
