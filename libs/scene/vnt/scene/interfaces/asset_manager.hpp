#pragma once
// The exported interface of an effect's asset manager (script class "AssetManager"): it creates,
// names and keeps the effect's images, file resources, render targets, audio tracks, faces,
// morphs, meshes, hands and materials, and finds them by name. Creating a name that is already
// kept returns the kept asset, except for render targets and audio tracks. The order of the
// operations is fixed: the script bindings call through it. Used on one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/audio_track.hpp"
#include "vnt/scene/interfaces/procedural_texture.hpp"
#include "vnt/scene/interfaces/segmentation_mask.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT asset_manager {
public:
    virtual ~asset_manager() = default;

    virtual std::shared_ptr<image> create_image(const std::string& name, image_type type) = 0;
    // A file that starts loading at once; never kept, so every call loads anew.
    virtual std::shared_ptr<resource> create_resource(const std::string& name) = 0;
    virtual std::shared_ptr<image> create_segmentation_mask(const std::string& name, segmentation_mask_type type) = 0;
    virtual std::shared_ptr<image> create_procedural_texture(const std::string& name,
                                                             procedural_algorithm_type type) = 0;
    // Always a new render target; names may repeat.
    virtual std::shared_ptr<render_target> create_render_target(const std::string& name) = 0;
    virtual std::shared_ptr<audio_track> create_audio_track(const std::string& name) = 0;
    virtual std::shared_ptr<face> create_face(const std::string& name) = 0;
    virtual std::shared_ptr<morphing> create_morph(const std::string& name, morphing_type type) = 0;
    virtual std::shared_ptr<mesh> create_static_mesh(const std::string& name) = 0;
    // Null when `builtin` names no mesh that the engine rebuilds every frame.
    virtual std::shared_ptr<mesh> create_dynamic_mesh(const std::string& name, const std::string& builtin) = 0;
    virtual std::shared_ptr<hand> create_hand(const std::string& name) = 0;
    // Fills the mesh from a built-in reference or a ".skm2" file.
    virtual void upload_mesh_data(const std::shared_ptr<mesh>& mesh, const std::string& source) = 0;
    virtual std::shared_ptr<material> create_material(const std::string& name, const std::string& shader) = 0;
    virtual std::shared_ptr<material> create_material_ext(const std::string& name, const std::string& vertex_shader,
                                                          const std::string& fragment_shader, int instance_count,
                                                          const std::vector<std::string>& defines) = 0;

    // Each returns null for a name that is not kept.
    virtual std::shared_ptr<image> find_image(const std::string& name) const = 0;
    // The first render target of that name.
    virtual std::shared_ptr<render_target> find_render_target(const std::string& name) const = 0;
    virtual std::shared_ptr<audio_track> find_audio_track(const std::string& name) const = 0;
    virtual std::shared_ptr<face> find_face(const std::string& name) const = 0;
    virtual std::shared_ptr<hand> find_hand(const std::string& name) const = 0;
    virtual std::shared_ptr<morphing> find_morph(const std::string& name) const = 0;
    virtual std::shared_ptr<mesh> find_mesh(const std::string& name) const = 0;
    virtual std::shared_ptr<material> find_material(const std::string& name) const = 0;
};

} // namespace vnt::interfaces
