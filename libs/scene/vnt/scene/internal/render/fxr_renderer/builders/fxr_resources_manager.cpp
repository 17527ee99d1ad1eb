/*
 * Keeps four append-only vectors of views and hands out each view's index as its handler. The
 * create methods append and return the last index, the has methods test a handler through holds,
 * and the get methods make that test before indexing, because operator[] on a vector checks
 * nothing.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"

#include <utility>

#include "vnt/utils/error.hpp"

namespace vnt {

namespace {
// All bits set, the value morph_view uses for an unfilled handler, fails the test. With three
// views 0, 1 and 2 pass and 3 fails; an empty vector refuses every handler.
template <typename T>
bool holds(const std::vector<T>& views, uint64_t handler) {
    return (handler >> 32) == 0 && handler < views.size();
}
} // namespace

// The first handler is 0, so 0 names a real pass and cannot mean none.
uint64_t fxr_resources_manager::create_pass(pass_view view) {
    m_passes.push_back(std::move(view));
    return m_passes.size() - 1;
}

uint64_t fxr_resources_manager::create_mesh(mesh_view view) {
    m_meshes.push_back(std::move(view));
    return m_meshes.size() - 1;
}

uint64_t fxr_resources_manager::create_morph(morph_view view) {
    // Eight plain integers, so a copy costs no more than a move.
    m_morphs.push_back(view);
    return m_morphs.size() - 1;
}

uint64_t fxr_resources_manager::create_params_list() {
    // Starts blank, with no name, parameters or array; the content is set later through a
    // reference such as the one from get_params_list.
    m_params_lists.emplace_back();
    return m_params_lists.size() - 1;
}

bool fxr_resources_manager::has_pass(uint64_t handler) const { return holds(m_passes, handler); }
bool fxr_resources_manager::has_params_list(uint64_t handler) const { return holds(m_params_lists, handler); }
bool fxr_resources_manager::has_mesh(uint64_t handler) const { return holds(m_meshes, handler); }
bool fxr_resources_manager::has_morph(uint64_t handler) const { return holds(m_morphs, handler); }

pass_view& fxr_resources_manager::get_pass(uint64_t handler) {
    VNT_CHECK_MSG(has_pass(handler), "cannot find pass.");
    return m_passes[handler];
}

const pass_view& fxr_resources_manager::get_pass(uint64_t handler) const {
    VNT_CHECK_MSG(has_pass(handler), "cannot find pass.");
    return m_passes[handler];
}

params_list_view& fxr_resources_manager::get_params_list(uint64_t handler) {
    VNT_CHECK_MSG(has_params_list(handler), "cannot find params list.");
    return m_params_lists[handler];
}

const params_list_view& fxr_resources_manager::get_params_list(uint64_t handler) const {
    VNT_CHECK_MSG(has_params_list(handler), "cannot find params list.");
    return m_params_lists[handler];
}

mesh_view& fxr_resources_manager::get_mesh(uint64_t handler) {
    VNT_CHECK_MSG(has_mesh(handler), "cannot find mesh.");
    return m_meshes[handler];
}

const mesh_view& fxr_resources_manager::get_mesh(uint64_t handler) const {
    VNT_CHECK_MSG(has_mesh(handler), "cannot find mesh.");
    return m_meshes[handler];
}

morph_view& fxr_resources_manager::get_morph(uint64_t handler) {
    VNT_CHECK_MSG(has_morph(handler), "cannot find morph.");
    return m_morphs[handler];
}

const morph_view& fxr_resources_manager::get_morph(uint64_t handler) const {
    VNT_CHECK_MSG(has_morph(handler), "cannot find morph.");
    return m_morphs[handler];
}

} // namespace vnt
