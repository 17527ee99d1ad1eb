#pragma once
// The exported interface of a mesh (script class "Mesh"): named geometry whose index list is cut
// into sub-geometries, one per material name, with the names of the animations of a skinned mesh.
// The asset manager creates meshes and fills them (upload_mesh_data). Standard library only; used
// on the scene's thread.
#include <string>
#include <vector>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT mesh {
public:
    virtual ~mesh() = default;
    virtual std::string get_name() const = 0;
    // The material names of the sub-geometries, in the order fixed by the first upload.
    virtual std::vector<std::string> get_sub_geometries() const = 0;
    virtual std::vector<std::string> get_animations() const = 0;
};

} // namespace vnt::interfaces
