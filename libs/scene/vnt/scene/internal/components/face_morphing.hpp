#pragma once
// The face morphing component (a morph asset on its entity, a visible flag and a weight) and the
// beauty morphing that a BEAUTY morph needs (face and eyes weights stored times the component weight,
// the nose weight read times it). Attaching a MESH morph below a face-tracking entity binds the face's
// fisheye auto-morph texture into the morph's material as "vnt_UVMORPH". Used on the scene's thread.
#include <memory>

#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/internal/components/component_base.hpp"

namespace vnt::components {

class face_morphing : public component_base,
                      public interfaces::face_morphing,
                      public std::enable_shared_from_this<face_morphing> {
public:
    interfaces::component_type get_component_type() const override { return interfaces::component_type::FACE_MORPHING; }
    std::shared_ptr<interfaces::face_morphing> as_face_morphing() override { return shared_from_this(); }
    void set_entity(const std::weak_ptr<vnt::entity>& owner) override;

    void set_morphing(const std::shared_ptr<interfaces::morphing>& morphing) override { m_morphing = morphing; }
    std::shared_ptr<interfaces::morphing> get_morphing() const override { return m_morphing; }
    const std::shared_ptr<interfaces::morphing>& get_morphing_ref() const { return m_morphing; }
    std::shared_ptr<interfaces::beauty_morphing> as_beauty_morphing() override;
    bool is_visible() const override { return m_visible; }
    void set_visible(bool visible) override { m_visible = visible; }
    // For a MESH morph also sets "<morph name>_weight" of its material to (w, 0, 0, 1), when the
    // material has that parameter.
    void set_weight(float weight) override;
    float get_weight() const override { return m_weight; }
    std::shared_ptr<interfaces::component> as_component() override { return shared_from_this(); }

private:
    std::shared_ptr<interfaces::morphing> m_morphing;
    bool m_visible = true;
    float m_weight = 1.f;
};

class beauty_morphing : public face_morphing, public interfaces::beauty_morphing {
public:
    std::shared_ptr<interfaces::beauty_morphing> as_beauty_morphing() override;

    void set_face_weight(float weight) override { m_face = get_weight() * weight; }
    float get_face_weight() const override { return m_face; }
    void set_nose_weight(float weight) override { m_nose = weight; }
    float get_nose_weight() const override { return get_weight() * m_nose; }
    void set_eyes_weight(float weight) override { m_eyes = get_weight() * weight; }
    float get_eyes_weight() const override { return m_eyes; }

private:
    float m_face = 0.f;
    float m_eyes = 0.f;
    float m_nose = 0.f;
};

} // namespace vnt::components
