#pragma once
// The mesh builder: records every mesh a mesh asset declares before the GPU device exists. A mesh
// becomes one vertex source (written straight into the resource description), at most one index
// source and one drawable per sub-geometry (kept in two handler pools until the build), and a mesh
// view of the resources manager, whose handler names the mesh. Attribute kinds are translated by
// the backend's attribute cast, handed in as a function.
//
// An update rewrites the mesh's records in place: its drawables are released and made again
// (getting their handlers back, last released first), an index source is added when index data
// appears and released when it goes (the mesh is then not indexed). Meshes created after the
// build are numbered past the built records; they never reach the device.
//
// Errors: the attribute cast's refusals ("unsupported vertices count", "unsupported vertex
// format") and a zero-sized index buffer ("mesh_descriptor.index_source_data.data &&
// mesh_descriptor.index_source_data.size > 0") are reported before anything changes; a mesh handler
// the resources manager does not hold fails there ("cannot find mesh."). Log tag "mesh_builder".
// One thread: the render thread.
#include <cstdint>
#include <functional>
#include <utility>

#include <fxr/resources.hpp>

#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/resources_pool.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class backend_context;

using attrib_type_cast = std::function<std::pair<::fxr::attrib_type, uint32_t>(const attribute_desc&)>;

class mesh_builder : public logged_object {
public:
    // The backend context is not kept.
    mesh_builder(attrib_type_cast cast, ::fxr::resources* resources, fxr_resources_manager* manager,
                 backend_context* context);
    ~mesh_builder() override;

    uint64_t create_mesh(const mesh_descriptor& mesh_descriptor);
    void update_mesh(uint64_t mesh_handler, const mesh_descriptor& mesh_descriptor);
    // Moves the drawables and index sources into the resource description; once, during the build.
    void finalize();
    // The records of a mesh view's vertex source, and of a live drawable and index source handler
    // until finalize hands them over; null for any other index or handler. For encoders that build a
    // mesh from other meshes' geometry.
    const ::fxr::vertex_source* find_vertex_source(uint32_t index) const {
        return index < m_resources->vertex_sources_.size() ? &m_resources->vertex_sources_[index] : nullptr;
    }
    const ::fxr::drawable_info* find_drawable(uint32_t handler) const {
        return m_drawables.is_live(handler) ? &m_drawables.get(handler) : nullptr;
    }
    const ::fxr::index_source* find_index_source(uint32_t handler) const {
        return m_index_sources.is_live(handler) ? &m_index_sources.get(handler) : nullptr;
    }

private:
    struct checked_layout;
    checked_layout check(const mesh_descriptor& mesh_descriptor, bool indexed) const;
    void fill(mesh_view& mesh_view, const mesh_descriptor& mesh_descriptor, checked_layout layout);

    resources_pool<::fxr::index_source> m_index_sources;
    resources_pool<::fxr::drawable_info> m_drawables;
    ::fxr::resources* m_resources;
    fxr_resources_manager* m_manager;
    attrib_type_cast m_cast;
};

} // namespace vnt
