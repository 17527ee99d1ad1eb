#pragma once
// Morph assets: a face deformation, drawn by the render engine's morph passes as a warp field (RG:
// an offset in frame texture coordinates, zero for none) from the morph's warp mesh with the morph's
// material.
// - BEAUTY and LIPS morphs draw with "vnt_shaders/vnt/lib/beauty_morph"; the scene's morph updater
//   writes their warp mesh's unmorphed and morphed positions each frame.
// - A MESH morph named N draws with "vnt_shaders/vnt/lib/mesh_morph" under the define
//   "MORPH_WEIGHT N_weight.x"; its material holds the parameter "N_weight" = (1, 0, 0, 0), which the
//   face-morphing component writes the weight into, the sampler "vnt_UVMORPH" (empty until the
//   component binds the face's auto-morph texture) and the static-position texture under
//   "vnt_STATICPOS". N goes into a shader define, so it must be a plain identifier
//   ([A-Za-z_][A-Za-z0-9_]*); any other name is an engine error and no morph is made.
// The type, name and material are fixed at construction; only the warp mesh changes. A missing
// shader source is the resource manager's error and no morph is made. Morphs live in
// std::shared_ptr (the asset manager keeps them by name); one thread, the scene's.
#include <memory>
#include <string>

#include "vnt/scene/interfaces/morphing.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt::assets {

class morphing : public interfaces::morphing, public logged_object {
public:
    // The static-position texture may be empty (the sampler is then declared without an image); the
    // engine outlives the morph.
    morphing(std::string name, interfaces::morphing_type type, std::shared_ptr<image> static_pos,
             render_engine* engine);
    ~morphing() override;

    interfaces::morphing_type get_morphing_type() const override { return m_morphing_type; }
    std::string get_name() const override { return m_name; }
    void set_warp_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override { m_warp_mesh = mesh; }
    std::shared_ptr<interfaces::mesh> get_warp_mesh() const override { return m_warp_mesh; }
    const std::shared_ptr<interfaces::mesh>& get_warp_mesh_ref() const { return m_warp_mesh; }

    const std::shared_ptr<material>& get_material() const { return m_material; }

private:
    std::shared_ptr<interfaces::mesh> m_warp_mesh;
    std::shared_ptr<material> m_material;
    interfaces::morphing_type m_morphing_type;
    std::string m_name;
};

} // namespace vnt::assets
