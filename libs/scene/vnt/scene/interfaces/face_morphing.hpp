#pragma once
// The exported interfaces of the face morphing component, which puts a morph asset on its entity, and
// of the beauty morphing that a BEAUTY morph needs (face, eyes and nose weights). Used on the scene's
// thread.
#include <memory>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/component.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class beauty_morphing;

class VNT_EXPORT face_morphing {
public:
    // BEAUTY makes a beauty morphing, MESH and LIPS a plain face morphing; any other value is the
    // engine error "invalid morph time." (std::runtime_error). The morph itself is set afterwards.
    static std::shared_ptr<face_morphing> create(morphing_type type);

    virtual ~face_morphing() = default;
    virtual void set_morphing(const std::shared_ptr<morphing>& morphing) = 0;
    virtual std::shared_ptr<morphing> get_morphing() const = 0;
    virtual std::shared_ptr<beauty_morphing> as_beauty_morphing() = 0;
    virtual bool is_visible() const = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void set_weight(float weight) = 0;
    virtual float get_weight() const = 0;
    virtual std::shared_ptr<component> as_component() = 0;
};

class VNT_EXPORT beauty_morphing {
public:
    virtual ~beauty_morphing() = default;
    virtual void set_face_weight(float weight) = 0;
    virtual float get_face_weight() const = 0;
    virtual void set_nose_weight(float weight) = 0;
    virtual float get_nose_weight() const = 0;
    virtual void set_eyes_weight(float weight) = 0;
    virtual float get_eyes_weight() const = 0;
};

} // namespace vnt::interfaces
