/*
 * Translates mesh descriptors into the vertex source, index source and drawable records of the
 * resource description, and keeps the mesh view that ties them together. Creating and updating
 * follow the same path: the descriptor is checked and its layout translated first, then the index
 * source is settled, then one shared fill step writes the records. Vertex sources go straight into
 * the resource description, while drawables and index sources wait in pools until the build takes
 * them over. A handler or index value of 0xFFFFFFFF means the mesh has no index source.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/meshes/mesh_builder.hpp"

#include <string>
#include <vector>

#include "vnt/utils/error.hpp"

namespace vnt {

// The translated layout of a descriptor, made before anything changes.
struct mesh_builder::checked_layout {
    // Both type lists keep the descriptor's attribute order, which the names written by fill
    // follow too.
    std::vector<::fxr::attrib_type> dynamic_types;
    std::vector<::fxr::attrib_type> static_types;
    // Bytes of the whole dynamic vertex buffer: the summed attribute sizes times the vertex count.
    uint32_t dynamic_vb_size = 0;
    bool indexed = false;
};

mesh_builder::mesh_builder(attrib_type_cast cast, ::fxr::resources* resources, fxr_resources_manager* manager,
                           backend_context*)
    : logged_object("mesh_builder"), m_index_sources([] { return ::fxr::index_source{}; }),
      m_drawables([] { return ::fxr::drawable_info{}; }), m_resources(resources), m_manager(manager),
      m_cast(std::move(cast)) {}

mesh_builder::~mesh_builder() = default;

// Changes no member, so a refusal by the attribute cast or by the size checks leaves the builder
// as it was. Both callers rely on this and call it before they allocate or release a record.
mesh_builder::checked_layout mesh_builder::check(const mesh_descriptor& mesh_descriptor, bool indexed) const {
    checked_layout layout;
    layout.indexed = indexed;
    // Kept in 64 bits so that the product below cannot wrap before it is compared. A 16-byte
    // stride with 300,000,000 vertices is 4,800,000,000 bytes and is refused; in 32 bits it would
    // pass as 505,032,704.
    uint64_t dynamic_stride = 0;
    layout.dynamic_types.reserve(mesh_descriptor.dynamic_attributes.size());
    for (const attribute_desc& attribute : mesh_descriptor.dynamic_attributes) {
        const auto [type, size] = m_cast(attribute);
        layout.dynamic_types.push_back(type);
        dynamic_stride += size;
    }
    layout.static_types.reserve(mesh_descriptor.static_attributes.size());
    for (const attribute_desc& attribute : mesh_descriptor.static_attributes) {
        // The size is dropped here because the static vertex bytes arrive with a size of their
        // own.
        layout.static_types.push_back(m_cast(attribute).first);
    }
    const uint64_t dynamic_size = dynamic_stride * mesh_descriptor.vertices_count;
    if (dynamic_size > 0xFFFFFFFFu) {
        VNT_THROW("dynamic vertices of mesh " + mesh_descriptor.name + " take more than 4 GiB");
    }
    layout.dynamic_vb_size = static_cast<uint32_t>(dynamic_size);
    if (indexed) VNT_CHECK(mesh_descriptor.index_source_data.data && mesh_descriptor.index_source_data.size > 0);
    return layout;
}

// Index data is recognised by its pointer alone. The view is registered last, so the returned
// handler names a mesh whose records are already filled.
uint64_t mesh_builder::create_mesh(const mesh_descriptor& mesh_descriptor) {
    const bool indexed = mesh_descriptor.index_source_data.data != nullptr;
    checked_layout layout = check(mesh_descriptor, indexed);

    mesh_view view;
    // The index is read before the append, so it is the position of the entry added next.
    view.vertex_source_index = static_cast<uint32_t>(m_resources->vertex_sources_.size());
    m_resources->vertex_sources_.emplace_back();
    if (indexed) m_index_sources.allocate(view.index_source_handler);
    fill(view, mesh_descriptor, std::move(layout));
    return m_manager->create_mesh(std::move(view));
}

void mesh_builder::update_mesh(uint64_t mesh_handler, const mesh_descriptor& mesh_descriptor) {
    // A reference into the manager: the edits below change the registered view itself, so the mesh
    // keeps its handler.
    mesh_view& view = m_manager->get_mesh(mesh_handler);
    const bool indexed = mesh_descriptor.index_source_data.data != nullptr;
    checked_layout layout = check(mesh_descriptor, indexed);
    // The records the update releases must all be live, or nothing is changed.
    for (uint32_t drawable : view.drawables) m_drawables.get(drawable);
    if (view.index_source_handler != 0xFFFFFFFFu) m_index_sources.get(view.index_source_handler);

    if (view.index_source_handler != 0xFFFFFFFFu && !indexed) {
        // The index data is gone: the mesh is drawn without indices from now on.
        m_index_sources.release(view.index_source_handler);
        view.index_source_handler = 0xFFFFFFFFu;
    } else if (view.index_source_handler == 0xFFFFFFFFu && indexed) {
        // When the mesh had indices and still has them, neither branch runs: the handler stays and
        // fill overwrites its data.
        m_index_sources.allocate(view.index_source_handler);
    }
    // The number of subsets may differ from before, so drawables are remade rather than matched
    // up. The list must be cleared as well, since fill refuses a view that still holds drawables.
    for (uint32_t drawable : view.drawables) m_drawables.release(drawable);
    view.drawables.clear();
    fill(view, mesh_descriptor, std::move(layout));
}

void mesh_builder::finalize() {
    m_resources->drawables_ = m_drawables.hand_over();
    m_resources->index_sources_ = m_index_sources.hand_over();
}

void mesh_builder::fill(mesh_view& mesh_view, const mesh_descriptor& mesh_descriptor, checked_layout layout) {
    ::fxr::vertex_source& source = m_resources->vertex_sources_[mesh_view.vertex_source_index];
    source.dynamic_attribs_ = std::move(layout.dynamic_types);
    source.static_attribs_ = std::move(layout.static_types);
    // An update reuses the vertex source, so the old names must go first. Dynamic names come
    // before static ones.
    source.attrib_names_.clear();
    source.attrib_names_.reserve(mesh_descriptor.dynamic_attributes.size() + mesh_descriptor.static_attributes.size());
    for (const attribute_desc& attribute : mesh_descriptor.dynamic_attributes) {
        source.attrib_names_.push_back(std::get<3>(attribute));
    }
    for (const attribute_desc& attribute : mesh_descriptor.static_attributes) {
        source.attrib_names_.push_back(std::get<3>(attribute));
    }
    const unsigned char* vertices = mesh_descriptor.vertex_source_data.data.get();
    if (vertices) {
        source.static_data_.assign(vertices, vertices + mesh_descriptor.vertex_source_data.size);
    } else {
        // Without vertex bytes an update must also drop those of the previous descriptor.
        source.static_data_.clear();
    }
    source.dynamic_vb_size_ = layout.dynamic_vb_size;

    if (mesh_view.index_source_handler != 0xFFFFFFFFu) {
        ::fxr::index_source& indices = m_index_sources.get(mesh_view.index_source_handler);
        const unsigned char* bytes = mesh_descriptor.index_source_data.data.get();
        // Copies the bytes, so the record does not depend on the descriptor's buffer afterwards.
        indices.data_.assign(bytes, bytes + mesh_descriptor.index_source_data.size);
        indices.uint32_indices_ = mesh_descriptor.index_type == 1;
    }

    VNT_CHECK(mesh_view.drawables.empty());
    auto add_drawable = [&](uint32_t count, uint32_t first) {
        uint32_t handler = 0;
        ::fxr::drawable_info& drawable = m_drawables.allocate(handler);
        drawable.vertex_source_idx_ = mesh_view.vertex_source_index;
        drawable.index_source_idx_ = mesh_view.index_source_handler;
        drawable.count_ = count;
        drawable.first_ = first;
        mesh_view.drawables.push_back(handler);
        m_logger.info("mesh %s drawable added. id: %d", mesh_descriptor.name.c_str(), static_cast<int>(handler));
    };
    if (mesh_descriptor.geometry_subsets.empty()) {
        add_drawable(mesh_descriptor.vertices_count, 0);
    } else {
        mesh_view.drawables.reserve(mesh_descriptor.geometry_subsets.size());
        // A subset is stored as first, then count, while add_drawable takes the count first: the
        // subset {36, 12} gives count_ 12 and first_ 36.
        for (const auto& [first, count] : mesh_descriptor.geometry_subsets) add_drawable(count, first);
    }
}

} // namespace vnt
