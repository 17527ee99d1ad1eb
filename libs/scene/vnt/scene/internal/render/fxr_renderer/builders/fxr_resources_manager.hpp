#pragma once
// The render resources manager: the scene-side views of render passes, meshes, morph pass sets and
// parameter lists, each kind in its own vector and named by a handler, its position there (upper
// 32 bits zero). The builders create and fill the views; the render engine and the command
// encoders read them to find the framework records of a scene object.
//
// Views are appended and never removed, so a handler stays valid for the manager's life and is
// never reused; a reference handed out stays valid until the next view of the same kind is made.
// Lookups are an index with a bounds check. Errors: a handler the manager does not hold (a
// position past the end, or any upper bit set) is refused by get with the engine's
// std::logic_error "cannot find pass." / "cannot find params list." / "cannot find mesh." /
// "cannot find morph.". One thread: the render thread.
#include <cstdint>
#include <string>
#include <vector>

#include <fxr/resources.hpp>

namespace vnt {

struct pass_view {
    std::string name;
    uint32_t fxr_pass_index = 0;  // the pass's index in the resource description's pass list
    uint64_t mask = ~uint64_t(0); // copied into every begin-pass command
};

struct mesh_view {
    uint32_t vertex_source_index = 0;
    uint32_t index_source_handler = 0xFFFFFFFFu; // all bits set: not indexed
    std::vector<uint32_t> drawables;             // one framework drawable per sub-geometry, in order
};

// The handlers of one morphing task's passes, shaders and full-screen mesh; all bits set until filled.
struct morph_view {
    uint64_t draw_pass = ~uint64_t(0);
    uint64_t vertical_blur_pass = ~uint64_t(0);
    uint64_t horizontal_blur_pass = ~uint64_t(0);
    uint64_t apply_pass = ~uint64_t(0);
    uint64_t horizontal_blur_shader = ~uint64_t(0);
    uint64_t vertical_blur_shader = ~uint64_t(0);
    uint64_t apply_shader = ~uint64_t(0);
    uint64_t mesh = ~uint64_t(0);
};

// One parameter of a list as the framework sees it: its index in the framework parameter table
// (given at the build) and its type.
struct fxr_parameter {
    std::string name;
    uint32_t index = 0;
    ::fxr::parameter_type type = ::fxr::parameter_type::vec4;
};

struct params_list_view {
    std::string name;
    std::vector<fxr_parameter> fxr_parameters; // scalars, then (after the build) the array elements
    bool has_array = false;
    uint32_t array_size = 0;
    ::fxr::parameter_type array_type = ::fxr::parameter_type::vec4;
};

class fxr_resources_manager {
public:
    // Each appends the view and returns its handler (the count minus one).
    uint64_t create_pass(pass_view view);
    uint64_t create_mesh(mesh_view view);
    uint64_t create_morph(morph_view view);
    uint64_t create_params_list();

    bool has_pass(uint64_t handler) const;
    bool has_params_list(uint64_t handler) const;
    bool has_mesh(uint64_t handler) const;
    bool has_morph(uint64_t handler) const;

    pass_view& get_pass(uint64_t handler);
    const pass_view& get_pass(uint64_t handler) const;
    params_list_view& get_params_list(uint64_t handler);
    const params_list_view& get_params_list(uint64_t handler) const;
    mesh_view& get_mesh(uint64_t handler);
    const mesh_view& get_mesh(uint64_t handler) const;
    morph_view& get_morph(uint64_t handler);
    const morph_view& get_morph(uint64_t handler) const;

    std::vector<params_list_view>& get_params_lists() { return m_params_lists; }
    const std::vector<params_list_view>& get_params_lists() const { return m_params_lists; }

    // How many views of each kind exist; the render engine records them at its build, so that it
    // can tell the objects made later.
    std::size_t pass_count() const { return m_passes.size(); }
    std::size_t mesh_count() const { return m_meshes.size(); }
    std::size_t morph_count() const { return m_morphs.size(); }
    std::size_t params_list_count() const { return m_params_lists.size(); }

private:
    std::vector<pass_view> m_passes;
    std::vector<mesh_view> m_meshes;
    std::vector<morph_view> m_morphs;
    std::vector<params_list_view> m_params_lists;
};

} // namespace vnt
