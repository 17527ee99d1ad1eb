#pragma once
// The exported interface of a hand asset (script class "Hand"): the mesh that shows a tracked hand
// and the gesture recognised for it in the current frame. The asset manager makes and keeps hands by
// name; hand-tracker components point to them. Standard library only; used on the scene's thread.
// The order of the operations is fixed: the script bindings call through it.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class mesh;

// Script enumeration "GestureType".
enum class gesture_type : int32_t { NO_GESTURE = 0, LIKE = 1, OK = 2, PALM = 3, ROCK = 4, VICTORY = 5 };

class VNT_EXPORT hand {
public:
    virtual ~hand() = default;
    virtual std::string get_name() const = 0;
    virtual void set_mesh(const std::shared_ptr<mesh>& mesh) = 0;
    virtual std::shared_ptr<mesh> get_mesh() = 0;
    // NO_GESTURE until a frame recognised one.
    virtual gesture_type get_gesture() const = 0;
};

} // namespace vnt::interfaces
