#pragma once
// The exported interface of a face asset (script class "Face"): the index of the tracked face it
// follows in each frame's face results, and the mesh that shows that face. The asset manager makes
// and keeps faces by name; face-tracker components point to them. Standard library only; used on
// the scene's thread. The order of the operations is fixed: the script bindings call through it.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class mesh;

class VNT_EXPORT face {
public:
    virtual ~face() = default;
    virtual std::string get_name() const = 0;
    virtual int32_t get_index() const = 0;
    virtual void set_index(int32_t index) = 0;
    // An empty face slot holds no mesh: there this is the engine error "empty_face can't contain
    // mesh" (std::logic_error), even for an empty pointer.
    virtual void set_face_mesh(const std::shared_ptr<mesh>& mesh) = 0;
    virtual std::shared_ptr<mesh> get_face_mesh() = 0;
};

} // namespace vnt::interfaces
