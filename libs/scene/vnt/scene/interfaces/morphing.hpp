#pragma once
// The exported interface of a morph (script class "Morphing"): a face deformation drawn as a warp
// field from its warp mesh. BEAUTY and LIPS morphs get their warp mesh rewritten every frame by the
// scene; a MESH morph deforms with a mesh of the effect, weighted by the face-morphing component.
// The asset manager makes and keeps morphs by name. Standard library only; used on the scene's
// thread. The order of the operations is fixed: the script bindings call through it.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class mesh;

// Script enumeration "MorphingType".
enum class morphing_type : int32_t { BEAUTY = 0, MESH = 1, LIPS = 2 };

class VNT_EXPORT morphing {
public:
    virtual ~morphing() = default;
    virtual morphing_type get_morphing_type() const = 0;
    virtual std::string get_name() const = 0;
    virtual void set_warp_mesh(const std::shared_ptr<mesh>& mesh) = 0;
    virtual std::shared_ptr<mesh> get_warp_mesh() const = 0;
};

} // namespace vnt::interfaces
