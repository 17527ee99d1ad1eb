#pragma once
// The exported interfaces of the tracker components and the transformation: a face tracker binds an
// entity to one tracked face and exposes that face's per-frame states; a hand tracker binds it to a
// hand asset and names the result that drives it; a body tracker binds it to one tracked body; a
// transformation holds the entity's translation, rotation (radians about x, y and z) and scale.
// Each static create makes a new, unattached component (it belongs to nobody until an entity takes
// it). Used on the scene's thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/component.hpp"
#include "vnt/scene/interfaces/records.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT face_tracker {
public:
    static std::shared_ptr<face_tracker> create();

    virtual ~face_tracker() = default;
    virtual void set_face(const std::shared_ptr<face>& face) = 0;
    virtual std::shared_ptr<face> get_face() = 0;
    virtual bool has_face() const = 0;
    virtual bool is_mouth_open() const = 0;
    virtual bool is_smiling() const = 0;
    virtual bool is_eyebrows_up() const = 0;
    virtual bool is_disgust() const = 0;
    virtual eyes_status get_eyes_status() const = 0;
    virtual std::vector<ear> get_ears() const = 0;
    virtual std::shared_ptr<component> as_component() = 0;
};

enum class hand_tracker_type : int32_t { HAND_SKELET = 0, RING = 1, TEX_NAILS = 2, WATCH = 3 };

class VNT_EXPORT hand_tracker {
public:
    static std::shared_ptr<hand_tracker> create();

    virtual ~hand_tracker() = default;
    virtual void set_hand(const std::shared_ptr<hand>& hand) = 0;
    virtual std::shared_ptr<hand> get_hand() = 0;
    virtual hand_tracker_type get_type() = 0;
    virtual void set_type(hand_tracker_type type) = 0;
    virtual std::shared_ptr<component> as_component() = 0;
};

class VNT_EXPORT body_tracker {
public:
    static std::shared_ptr<body_tracker> create();

    virtual ~body_tracker() = default;
    virtual int32_t get_type() = 0; // 0: body landmarks
    virtual void set_type(int32_t type) = 0;
    virtual void set_index(int32_t index) = 0;
    virtual int32_t get_index() = 0;
    virtual std::shared_ptr<component> as_component() = 0;
};

class VNT_EXPORT transformation_3d {
public:
    static std::shared_ptr<transformation_3d> create();

    virtual ~transformation_3d() = default;
    virtual void set_translation(const vec3& translation) = 0;
    virtual vec3 get_translation() const = 0;
    virtual void set_rotation(const vec3& rotation) = 0;
    virtual vec3 get_rotation() const = 0;
    virtual void set_scale(const vec3& scale) = 0;
    virtual vec3 get_scale() const = 0;
    virtual std::shared_ptr<component> as_component() = 0;
};

} // namespace vnt::interfaces
