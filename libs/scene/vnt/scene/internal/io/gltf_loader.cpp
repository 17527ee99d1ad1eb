/*
 * Rejects each model by throwing an error with its file name; the other parameters stay unnamed
 * because nothing reads or changes them.
 */
#include "vnt/scene/internal/io/gltf_loader.hpp"

#include "vnt/utils/error.hpp"

namespace vnt {

void load_gltf(const std::shared_ptr<scene>&, io::mesh_table&, io::image_table&, io::material_table&,
               io::component_table&, io::render_target_table&, const io::material_descriptions&,
               const std::string& file_name, const std::string&, bool) {
    VNT_THROW("glTF models are not available yet: `" + file_name + "`");
}

} // namespace vnt
