#pragma once
// Loading of ".gltf" and ".glb" models into the configuration reader's tables: the model's mesh
// under `mesh_name`, its images, materials and render targets, and a mesh instance component for
// it under `mesh_name` + "_mesh_instance"; `use_physics` is taken into account for its materials.
//
// glTF import is not part of this build yet: every call fails with the engine error "glTF models
// are not available yet: `<file>`" (std::runtime_error) and registers nothing. The file name has
// passed the reader's resource-name check. Called on the loading thread.
#include <memory>
#include <string>

#include "vnt/scene/internal/io/reader_tables.hpp"

namespace vnt {

class scene;

void load_gltf(const std::shared_ptr<scene>& scene, io::mesh_table& meshes, io::image_table& images,
               io::material_table& materials, io::component_table& components, io::render_target_table& render_targets,
               const io::material_descriptions& descriptions, const std::string& file_name,
               const std::string& mesh_name, bool use_physics);

} // namespace vnt
