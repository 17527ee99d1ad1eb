#pragma once
// Face assets: a slot for one tracked face of the camera picture (its index in the frame's face
// results) and, for a full face, the mesh that shows it and the resources of its auto-morph passes.
// - empty_face is the bare slot (name, index); it can carry no mesh. The configuration reader and
//   the glTF loader make these.
// - face adds the face mesh and owns two auto-morph passes, each a 256 x 256 render target with one
//   colour attachment and a material over the engine shaders "vnt_shaders/vnt/lib/auto_morph" and
//   "vnt_shaders/vnt/lib/auto_morph_fisheye". The face encoder draws the face mesh at its texture
//   coordinates into both; each texel then holds the face point's deformation away from its rest
//   position in model units (regular pass: RGBA16F, zero is the black clear colour; fisheye pass:
//   RGBA8, 0.5 + deformation / 128, zero is the mid-grey clear colour). Entry 1 is the regular pass,
//   entry 2 the fisheye pass and entry 0 shares the objects of entry 2: the face-morphing component
//   binds entry 0 to its morph's "vnt_UVMORPH" sampler.
// A face reads its shader sources through the resource manager when it is made; a missing source is
// the resource manager's error and no face is made. Faces live in std::shared_ptr (the asset
// manager keeps them by name), are made on the thread that loads the scene and read on the render
// thread; no locks.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/scene/interfaces/face.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"

namespace vnt::assets {

struct auto_morph_pass {
    std::shared_ptr<vnt::assets::render_target> render_target;
    std::shared_ptr<vnt::assets::attachment> attachment;
    std::shared_ptr<vnt::assets::material> material;
};

class empty_face : public interfaces::face {
public:
    explicit empty_face(std::string name) : m_name(std::move(name)) {}

    std::string get_name() const override { return m_name; }
    int32_t get_index() const override { return m_index; }
    void set_index(int32_t index) override { m_index = index; }
    // The engine error "empty_face can't contain mesh" (std::logic_error), also for an empty pointer;
    // the face is unchanged.
    void set_face_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override;
    // Always empty.
    std::shared_ptr<interfaces::mesh> get_face_mesh() override { return nullptr; }

private:
    int32_t m_index = 0;
    std::string m_name;
};

class face : public empty_face {
public:
    // The engine outlives the face.
    face(std::string name, render_engine* engine);

    // Stores the mesh; an empty pointer clears it.
    void set_face_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override { m_face_mesh = mesh; }
    std::shared_ptr<interfaces::mesh> get_face_mesh() override { return m_face_mesh; }
    const std::shared_ptr<interfaces::mesh>& get_face_mesh_ref() const { return m_face_mesh; }

    // Pass kinds 0, 1 and 2; any other kind is the engine error "kind <= 2" (std::logic_error).
    const auto_morph_pass& get_auto_morph(unsigned kind) const;

private:
    void build_auto_morph_passes();

    std::array<auto_morph_pass, 3> m_auto_morphs;
    std::shared_ptr<interfaces::mesh> m_face_mesh;
    render_engine* m_render_engine;
};

} // namespace vnt::assets
