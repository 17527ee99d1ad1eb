#pragma once
// Face, hand and morph assets as far as the scene graph needs them.
// - A face names the tracked face it follows (its index), may carry a face mesh and has three
//   auto-morph records (render target, attachment, material): kind 1 the regular pass, kind 2 the
//   fisheye pass, and kind 0 the same record as kind 2; each target is 256 x 256 with one attachment
//   (RGBA16F cleared to black for the regular pass, RGBA8 cleared to grey for the fisheye pass). The
//   records' materials have no shader until the face assets bring theirs, so the passes only clear.
//   An empty face is a face slot without a mesh and without auto-morph records.
// - A hand carries the mesh of the hand skeleton and the last recognised gesture.
// - A morph has a type, a name, a warp mesh and a material; a MESH morph's material holds the
//   parameter "<name>_weight" = (1, 0, 0, 0) and declares the sampler "vnt_UVMORPH".
// All live in std::shared_ptr and are used on the scene's thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::assets {

struct auto_morph {
    std::shared_ptr<vnt::assets::render_target> target;
    std::shared_ptr<vnt::assets::attachment> texture;
    std::shared_ptr<vnt::assets::material> material;
};

class face : public interfaces::face, public std::enable_shared_from_this<face> {
public:
    face(std::string name, render_engine* engine);

    void set_index(int32_t index) override { m_index = index; }
    int32_t get_index() const override { return m_index; }
    void set_face_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override { m_mesh = mesh; }
    std::shared_ptr<interfaces::mesh> get_face_mesh() const override { return m_mesh; }
    const std::shared_ptr<interfaces::mesh>& get_face_mesh_ref() const { return m_mesh; }

    const std::string& get_name() const { return m_name; }
    // Kinds 0 to 2; null for an empty face or another kind.
    virtual const auto_morph* find_auto_morph(int kind) const;

protected:
    struct empty_tag {};
    face(std::string name, empty_tag);

private:
    std::string m_name;
    int32_t m_index = 0;
    std::shared_ptr<interfaces::mesh> m_mesh;
    auto_morph m_regular;
    auto_morph m_fisheye;
};

class empty_face : public face {
public:
    explicit empty_face(std::string name) : face(std::move(name), empty_tag{}) {}

    // The engine error "empty_face can't contain mesh" (std::logic_error).
    void set_face_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override;
    const auto_morph* find_auto_morph(int kind) const override { return nullptr; }
};

class hand : public interfaces::hand, public std::enable_shared_from_this<hand> {
public:
    explicit hand(std::string name) : m_name(std::move(name)) {}

    void set_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override { m_mesh = mesh; }
    std::shared_ptr<interfaces::mesh> get_mesh() const override { return m_mesh; }
    void set_gesture(gestures_t gesture) { m_gesture = gesture; }
    gestures_t get_gesture() const { return m_gesture; }

private:
    std::string m_name;
    std::shared_ptr<interfaces::mesh> m_mesh;
    gestures_t m_gesture = gestures_t::no_gesture;
};

class morphing : public interfaces::morphing, public std::enable_shared_from_this<morphing> {
public:
    morphing(std::string name, interfaces::morphing_type type, render_engine* engine);

    interfaces::morphing_type get_morphing_type() const override { return m_type; }
    std::string get_name() const override { return m_name; }
    void set_warp_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override { m_warp_mesh = mesh; }
    std::shared_ptr<interfaces::mesh> get_warp_mesh() const override { return m_warp_mesh; }
    const std::shared_ptr<interfaces::mesh>& get_warp_mesh_ref() const { return m_warp_mesh; }
    const std::shared_ptr<material>& get_material() const { return m_material; }
    // The material that draws the warp field (the morph loaders hand over the one made from the
    // morph's shaders).
    void set_material(std::shared_ptr<material> m) { m_material = std::move(m); }

private:
    std::string m_name;
    interfaces::morphing_type m_type;
    std::shared_ptr<interfaces::mesh> m_warp_mesh;
    std::shared_ptr<material> m_material;
};

} // namespace vnt::assets
