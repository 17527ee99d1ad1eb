// Feeds arbitrary bytes to the glTF parser (as a GLB container when they start with "glTF", else
// as JSON text) with the import's file callbacks over a small in-memory model folder, then runs
// every import step in the model loader's order. A model must import or fail with an engine
// error (std::runtime_error); a failed check of the import's own invariants ("At ..." logic
// errors), a crash, an over-read or a sanitizer report is a finding.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/renderer_common/internal/gltf/gltf.hpp"
#include "vnt/renderer_common/internal/gltf/parse.hpp"

namespace {

// A folder with a buffer file and a 1x1 PNG that seeds may name.
const std::map<std::string, std::vector<uint8_t>>& folder_files() {
    static const std::map<std::string, std::vector<uint8_t>> files = {
        {"buffer.bin", std::vector<uint8_t>(256, 0x3F)},
        {"pixel.png",
         {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
          0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
          0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
          0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}},
    };
    return files;
}

void import(const tinygltf::Model& model) {
    using namespace vnt::gltf;
    const error_handler ignore = [](const std::string&) {};
    const auto root = build_hierarchy(model);
    const auto skins = read_skins(model, root);
    const auto joints = collect_joints(skins);
    root->update_world();
    auto meshes = read_primitives(model, skins, ignore, root);
    root->set_scale(glm::vec3(1000.f));
    root->set_rotation(glm::quat(0.70710677f, 0.70710677f, 0.f, 0.f));
    root->update_world();
    const auto animations = read_animations(model, root, ignore);
    auto materials = read_materials(model);
    // The model loader's default materials: one per primitive without a valid one.
    for (auto& m : meshes)
        for (auto& p : m.primitives)
            if (p.material < 0 || size_t(p.material) >= materials.size()) {
                material fallback;
                fallback.name = "default_" + std::to_string(materials.size());
                p.material = int32_t(materials.size());
                materials.push_back(std::move(fallback));
            }
    const auto [geometry, blend_shapes] = build_geometry(meshes, joints, skins, materials);
    for (uint16_t i : geometry.indices16_)
        if (i >= geometry.vertices_.size()) std::abort();
    for (uint32_t i : geometry.indices32_)
        if (i >= geometry.vertices_.size()) std::abort();
    for (const auto& v : geometry.vertices_)
        for (uint8_t b : v.bone_indices_)
            if (b >= geometry.bones_size_) std::abort();
    for (const bool static_pose : {false, true})
        for (const auto& [name, a] : bake_animations(animations, joints, root, static_pose))
            if (a.keys_.size() != uint64_t(a.frames_size_) * joints.size()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const bool glb = size >= 4 && data[0] == 'g' && data[1] == 'l' && data[2] == 'T' && data[3] == 'F';
    vnt::gltf::model_folder folder;
    folder.exists = [](const std::string& name) { return folder_files().count(name) > 0; };
    folder.read = [](const std::string& name) { return folder_files().at(name); };
    try {
        import(vnt::gltf::parse_model(bytes, glb ? "fuzz.glb" : "fuzz.gltf", folder));
    } catch (const std::logic_error& e) {
        if (std::string(e.what()).rfind("At ", 0) == 0) std::abort(); // a broken invariant of the import
    } catch (const std::runtime_error&) {}
    return 0;
}
