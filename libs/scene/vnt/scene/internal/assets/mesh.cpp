/*
 * Registers geometry with the render engine under one handle and keeps on the CPU what later
 * queries need. File loads go through load and load_skinned_mesh, in-memory geometry through
 * upload_geometry; both paths meet in upload_descriptor, which creates or updates the engine mesh
 * and resets the state tied to the old geometry. Skinned loads then bake their animations into
 * textures. update_vertices feeds the dynamic stream once a handle exists. The face measurements
 * are worked out on first request by face_sculpt from vertices that a bone-less load leaves
 * behind.
 */
#include "vnt/scene/internal/assets/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_map>

#include <fxr/float_to_half.hpp>
#include <glm/geometric.hpp>

#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/topology.hpp"
#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/scene/internal/assets/meshes/generator_tables.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

uint32_t attribute_type_size(attribute_type type) {
    switch (uint32_t(type)) {
    case 0:
    case 1:
    case 4:
    case 5:
        return 4;
    case 2:
        return 2;
    case 3:
        return 1;
    default:
        VNT_CHECK_TEXT(false, "Unsupported vertex attribute type");
        return 0;
    }
}

void vertex_layout::add(attribute_type type, uint32_t count, std::string name, bool normalized) {
    // Sized before the append, so an unsupported type throws while attributes and stride still
    // agree. Three float32 components give 3 x 4 = 12 bytes.
    const uint32_t bytes = count * attribute_type_size(type);
    attributes.emplace_back(type, count, normalized, std::move(name));
    stride += bytes;
}

namespace detail {
void raise_layout_mismatch(uint32_t stride, std::size_t record) {
    VNT_THROW_LOGIC("Vertex records of " + std::to_string(record) + " bytes do not match a layout of stride " +
                    std::to_string(stride));
}
} // namespace detail

namespace {
template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}
} // namespace

index_data::index_data(const std::vector<uint16_t>& indices) : index_type(0), bytes(bytes_of(indices)) {}

index_data::index_data(const std::vector<uint32_t>& indices) : index_type(1), bytes(bytes_of(indices)) {}

// The order and sizes must follow skm::vertex field by field, because its records are uploaded as
// raw bytes: 12 for the position, then 4 each for normal, tangent, texture coordinate, bones and
// weights, 32 in all.
vertex_layout skinned_mesh_layout() {
    vertex_layout layout;
    layout.add(attribute_type::float32, 3, "attrib_pos");
    layout.add(attribute_type::packed_10_10_10_2, 1, "attrib_n", true);
    layout.add(attribute_type::packed_10_10_10_2, 1, "attrib_t", true);
    layout.add(attribute_type::uint16_norm, 2, "attrib_uv", true);
    layout.add(attribute_type::uint8, 4, "attrib_bones", false);
    layout.add(attribute_type::uint8, 4, "attrib_weights", true);
    return layout;
}

} // namespace vnt

namespace vnt::assets {

namespace {

// The box around the non-normalized three-float attributes of `count` interleaved vertices; a
// stream shorter than its layout says is read as far as it goes.
mesh_bounds bounds_of(const unsigned char* bytes, std::size_t size, const std::vector<attribute_desc>& attributes,
                      uint32_t count) {
    mesh_bounds box;
    if (bytes == nullptr || attributes.empty()) return box;
    std::vector<uint32_t> offsets;
    uint32_t stride = 0;
    for (const auto& [type, components, normalized, name] : attributes) {
        // Attributes lie without gaps, so the stride summed so far is this attribute's byte offset
        // within a vertex.
        if (type == attribute_type::float32 && components == 3 && !normalized) offsets.push_back(stride);
        stride += attribute_type_size(type) * components;
    }
    if (offsets.empty() || stride == 0) return box;
    // Counts whole vertices only: 40 bytes at stride 12 give 3, and the last 4 bytes are not read.
    // A caller that doesn't know the count passes the largest value and lets the size decide.
    const std::size_t vertices = std::min<std::size_t>(count, size / stride);
    for (std::size_t v = 0; v < vertices; ++v)
        for (const uint32_t offset : offsets) {
            float point[3];
            // Copied rather than cast, since the byte stream promises no float alignment.
            std::memcpy(point, bytes + v * stride + offset, sizeof(point));
            // A point with a NaN or infinite coordinate is left out, so it can't spoil the box for
            // the others.
            if (std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2])) box.add(point);
        }
    return box;
}

} // namespace

void mesh_bounds::add(const float* point) {
    for (int k = 0; k < 3; ++k) {
        // The first point sets both corners; comparing it with the initial zeros would stretch the
        // box to the origin.
        min[k] = valid ? std::min(min[k], point[k]) : point[k];
        max[k] = valid ? std::max(max[k], point[k]) : point[k];
    }
    valid = true;
}

void mesh_bounds::add(const mesh_bounds& other) {
    // An invalid box still holds zeros in its corners, and adding them would pull in the origin.
    if (!other.valid) return;
    add(other.min);
    add(other.max);
}

mesh_bounds mesh::get_bounds() const {
    mesh_bounds box = m_static_bounds;
    box.add(m_dynamic_bounds);
    return box;
}

namespace {

// The records' bytes as they lie in memory, read by the render engine during the call.
template <typename T>
data_t view_of(const std::vector<T>& records) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (records.empty()) return {};
    // The const_cast only satisfies the parameter type. The view owns nothing, so the vector must
    // stay alive and unresized while the view is in use.
    return data_t::create_non_owning(reinterpret_cast<unsigned char*>(const_cast<T*>(records.data())),
                                     records.size() * sizeof(T));
}

} // namespace

mesh_data make_triangle_geometry(std::string source, bool /*dynamic*/) {
    struct position {
        float x, y;
    };
    // The long edge runs along x + y = 2 and touches the corner (1, 1), so the triangle covers the
    // whole square from -1 to 1 without a diagonal seam.
    static const std::vector<position> positions = {{-1.f, -1.f}, {3.f, -1.f}, {-1.f, 3.f}};
    vertex_layout layout;
    layout.add(attribute_type::float32, 2, "attrib_pos");
    return {vertex_data(std::move(layout), positions), index_data(), {"built_in_triangle"}, std::move(source)};
}

// The base class is initialised before the members, so the name is still intact for the log label
// when it is later moved into m_name.
mesh::mesh(std::string name, render_engine* engine)
    : logged_object("assets::mesh " + name), m_engine(engine), m_name(std::move(name)) {
    VNT_CHECK(engine != nullptr);
}

std::vector<std::string> mesh::get_animations() const {
    std::vector<std::string> names;
    names.reserve(m_animations.size());
    for (const auto& a : m_animations) names.push_back(a.first);
    return names;
}

std::shared_ptr<texture> mesh::get_animation_track(std::size_t track) const {
    VNT_CHECK_TEXT(track < m_animation_textures.size(),
                   "track < m_animation_textures.size(): invalid animation track.");
    return m_animation_textures[track];
}

void mesh::upload_geometry(const mesh_data& data) {
    const auto& [vertices, indices, materials, source] = data;
    mesh_descriptor desc;
    desc.vertex_source_data = view_of(vertices.static_bytes);
    desc.static_attributes = vertices.static_layout.attributes;
    desc.dynamic_attributes = vertices.dynamic_layout.attributes;
    desc.vertices_count = vertices.vertex_count;
    desc.index_source_data = view_of(indices.bytes);
    desc.index_type = uint32_t(indices.index_type);
    upload_descriptor(std::move(desc), indices.sub_geometries, materials, source);
}

// Bounds and material matching are worked out before the engine is called, and the members
// describing the geometry change after it returns, so a failure on the way leaves the old
// description in place.
void mesh::upload_descriptor(mesh_descriptor desc, const std::vector<std::pair<uint32_t, uint32_t>>& sub_geometries,
                             const std::vector<std::string>& materials, const std::string& source) {
    // The handle test matters for a first upload with an empty source name, which equals the
    // initial m_source and would otherwise be skipped.
    if (m_render_handle != no_handler && source == m_source) return;
    desc.name = m_name;
    const mesh_bounds bounds = bounds_of(desc.vertex_source_data.data.get(), desc.vertex_source_data.size,
                                         desc.static_attributes, desc.vertices_count);
    std::vector<attribute_desc> dynamic_attributes = desc.dynamic_attributes;
    if (m_render_handle == no_handler) {
        desc.geometry_subsets = sub_geometries;
        m_render_handle = m_engine->create_mesh(desc);
        m_sub_geometries = materials;
    } else {
        if (m_sub_geometries.size() != materials.size())
            VNT_THROW("Trying to dynamically update static geometry with different number of materials");
        desc.geometry_subsets.reserve(sub_geometries.size());
        // Walks the names of the first upload, so ranges land in the old order. With first names
        // (a, b) and new names (b, a) holding ranges (0, 30) and (30, 60), the engine gets (30,
        // 60), (0, 30).
        for (const auto& name : m_sub_geometries) {
            auto found = std::find(materials.begin(), materials.end(), name);
            // A name whose position has no range counts as not found too, because indexing the
            // ranges with it would run past their end.
            if (found == materials.end() || std::size_t(found - materials.begin()) >= sub_geometries.size())
                VNT_THROW("Can't find material \"" + name + "\" in dynamically updated static geometry " + source);
            desc.geometry_subsets.push_back(sub_geometries[std::size_t(found - materials.begin())]);
        }
        m_engine->update_mesh(m_render_handle, desc);
    }
    m_source = source;
    m_static_bounds = bounds;
    m_dynamic_attributes = std::move(dynamic_attributes);
    // The dynamic positions belonged to the previous geometry, so their box and copy are dropped
    // until the next update_vertices.
    m_dynamic_bounds = {};
    m_dynamic_positions.clear();
    m_sculpt.clear();
    // Stores an empty answer rather than nullopt: face_sculpt then treats the question as settled
    // and returns at once. A bone-less skinned load reopens it after this call.
    m_face_sculpt = face_sculpt_extent{};
}

std::optional<float> mesh::get_largest_face_move() const {
    face_sculpt();
    return m_face_sculpt->move;
}

std::optional<float> mesh::get_largest_face_offset() const {
    face_sculpt();
    return m_face_sculpt->offset;
}

std::optional<float> mesh::get_largest_face_reach() const {
    face_sculpt();
    return m_face_sculpt->reach;
}

const std::vector<uint32_t>* mesh::get_face_points() const {
    face_sculpt();
    // The presence of move stands for the whole answer. The pointer leads into m_face_sculpt, so
    // it must not be kept across another upload or load.
    return m_face_sculpt->move ? &m_face_sculpt->points : nullptr;
}

mesh_bounds mesh::get_face_points_rest_bounds() const {
    face_sculpt();
    return m_face_sculpt->move ? m_face_sculpt->rest : mesh_bounds{};
}

mesh_bounds mesh::get_dynamic_bounds_of(const std::vector<uint32_t>& vertices) const {
    mesh_bounds box;
    const std::size_t count = m_dynamic_positions.size() / 3;
    for (const uint32_t v : vertices) {
        // One index past the update discards the points gathered so far and gives an invalid box
        // instead of a partial one.
        if (v >= count) return {};
        const float* point = &m_dynamic_positions[3 * std::size_t(v)];
        if (std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2])) box.add(point);
    }
    return box;
}

// Matches each sculpt vertex to the face points with the same texture coordinate and measures its
// offset, move and reach from them. The result is cached in mutable members, so this const method
// writes to the mesh on its first run and concurrent calls need outside locking.
void mesh::face_sculpt() const {
    if (m_face_sculpt) return;
    std::vector<skm::vertex> sculpt;
    // Takes the vertices out of the member, so their memory is released on return whether or not
    // an answer is found.
    sculpt.swap(m_sculpt);
    std::optional<float> largest, farthest, reaching;
    try {
        const installed_face_mesh installed = get_installed_face_mesh();
        const face_mesh_record face = installed.record();
        // Rest points by texture coordinate (a coordinate of several points: each of them).
        std::unordered_multimap<uint32_t, std::size_t> at;
        const std::size_t points = std::min(face.tex_coords.size() / 2, face.positions.size() / 3);
        at.reserve(points);
        // The key holds the first coordinate in the upper 16 bits and the second in the lower 16:
        // (0x1234, 0x00ff) becomes 0x123400ff. Matching is therefore exact, without tolerance.
        for (std::size_t i = 0; i < points; ++i)
            at.emplace((uint32_t(face.tex_coords[2 * i]) << 16) | face.tex_coords[2 * i + 1], i);
        float most = 0.f, beyond = 0.f, reach = 0.f;
        std::vector<uint32_t> followed;
        mesh_bounds rest_box;
        bool all = !sculpt.empty();
        for (const auto& v : sculpt) {
            const auto [first, last] = at.equal_range((uint32_t(v.uv_[0]) << 16) | v.uv_[1]);
            // One vertex without a face point makes the whole answer unknown, so there is no point
            // in measuring the rest.
            if (first == last) {
                all = false;
                break;
            }
            // The vertex's rest point: the face point's, plus the offset its normal carries.
            const glm::vec3 offset = face_offset_units * skm::unpack_xyz(v.normal_);
            beyond = std::max(beyond, glm::length(offset));
            for (auto it = first; it != last; ++it) {
                const float* rest = &face.positions[3 * it->second];
                followed.push_back(uint32_t(it->second));
                rest_box.add(rest);
                // With rest point (1, 0, 0), offset (0, 0, 2) and vertex (1, 3, 2), the move is
                // (0, 3, 0): length 3, offset 2, reach 5.
                const glm::vec3 move = glm::vec3(v.position_[0], v.position_[1], v.position_[2]) -
                                       glm::vec3(rest[0], rest[1], rest[2]) - offset;
                most = std::max(most, glm::length(move));
                reach = std::max(reach, glm::length(offset) + glm::length(move));
            }
        }
        if (all && std::isfinite(most) && std::isfinite(beyond) && std::isfinite(reach)) {
            largest = most;
            farthest = beyond;
            reaching = reach;
            std::sort(followed.begin(), followed.end());
            // Several vertices can share a texture coordinate and so name the same face point;
            // unique removes only neighbours, hence the sort before it.
            followed.erase(std::unique(followed.begin(), followed.end()), followed.end());
            m_face_sculpt = face_sculpt_extent{largest, farthest, reaching, std::move(followed), rest_box};
            return;
        }
    } catch (const std::exception&) {
        // No head-model tables: nothing is known of the face.
    }
    // The unknown answer is cached as well, so the lookup is not repeated on every query; the next
    // bone-less load clears it.
    m_face_sculpt = face_sculpt_extent{largest, farthest, reaching, {}, {}};
}

void mesh::load(const std::string& path) {
    if (path == m_source) return;
    const std::vector<uint8_t> bytes = resource_manager::instance().get_confined_data(path, file_kind::mesh);
    // The path doubles as the source name that upload_descriptor stores, which is what lets a
    // second load of the same path return early.
    load_skinned_mesh(path, skm::read(reinterpret_cast<const char*>(bytes.data()), bytes.size(), path.c_str()));
}

void mesh::load_skinned_mesh(const std::string& source, skm::mesh_data data) {
    auto& [geometry, animations, hierarchy] = data;
    // Runs before anything is uploaded or moved, so rejected data leaves the mesh untouched.
    skm::check_values(data, source.c_str());
    {
        // The records go to the render engine as they are: their layout is the skinned layout's.
        static_assert(sizeof(skm::vertex) == 32);
        mesh_descriptor desc;
        desc.vertex_source_data = view_of(geometry.vertices_);
        desc.static_attributes = skinned_mesh_layout().attributes;
        desc.vertices_count = uint32_t(geometry.vertices_.size());
        const bool wide = geometry.uses_32bit_indices();
        desc.index_source_data = wide ? view_of(geometry.indices32_) : view_of(geometry.indices16_);
        desc.index_type = wide ? 1 : 0;
        std::vector<std::pair<uint32_t, uint32_t>> sub_geometries;
        sub_geometries.reserve(geometry.sub_geometries_.size());
        for (const auto& sub : geometry.sub_geometries_)
            sub_geometries.emplace_back(sub.first_index_, sub.index_count_);
        // The descriptor's views point into the geometry vectors, so this must come before those
        // vectors are moved from or emptied.
        upload_descriptor(std::move(desc), sub_geometries, geometry.sub_geometry_names_, source);
        if (geometry.bones_size_ == 0) {
            // Must follow the upload, which clears m_sculpt and marks the face answer as settled;
            // done earlier, the vertices would be lost.
            m_sculpt = std::move(geometry.vertices_);
            m_face_sculpt.reset();
        }
        geometry.vertices_ = {};
        geometry.indices16_ = {};
        geometry.indices32_ = {};
    }
    bake_animations(animations, geometry.bones_size_, !hierarchy.bone_matrices_.empty());
    // Baking reuses or appends textures but removes none; this drops the surplus when an earlier
    // load had more animations, keeping both lists the same length.
    m_animation_textures.resize(animations.size());
    auto bones = std::make_shared<texture>(m_name + "_hierarchy", m_engine);
    bones->set_filtering(interfaces::texture_filtering_mode::POINT);
    m_physics_bones_texture = std::move(bones);
    m_bones_count = geometry.bones_size_;
    m_animations = std::move(animations);
    m_hierarchy = std::move(hierarchy);
}

void mesh::bake_animations(skm::animation_list& animations, uint32_t bones, bool keep_keys) {
    constexpr std::size_t floats_per_key = std::tuple_size_v<skm::bone_key>;
    std::size_t largest = 0;
    for (const auto& [name, animation] : animations) largest = std::max(largest, animation.keys_.size());
    // One buffer sized for the longest animation serves them all, with twelve half floats for each
    // key.
    std::vector<uint16_t> scratch(floats_per_key * largest);
    for (std::size_t i = 0; i < animations.size(); ++i) {
        auto& keys = animations[i].second.keys_;
        if (i == m_animation_textures.size())
            m_animation_textures.push_back(std::make_shared<texture>(m_name + "_anim_tex", m_engine));
        auto& track = m_animation_textures[i];
        // Without bones there is nothing to store: the texture stays as it was.
        if (bones != 0) {
            // Each texel is a matrix row, so filtering between neighbours would mix rows, bones or
            // frames.
            track->set_filtering(interfaces::texture_filtering_mode::POINT);
            // The keys are contiguous floats (a bone_key is twelve floats without padding).
            static_assert(sizeof(skm::bone_key) == floats_per_key * sizeof(float));
            const std::size_t count = keys.size() * floats_per_key;
            // Calling front on an empty list is undefined, so an animation without keys skips the
            // conversion.
            if (count != 0) float_to_half(keys.front().data(), scratch.data(), count);
            raw_texture_data raw;
            // The view borrows scratch, which the next animation overwrites, so the upload has to
            // be done with the bytes when it returns.
            raw.data =
                data_t::create_non_owning(reinterpret_cast<unsigned char*>(scratch.data()), count * sizeof(uint16_t));
            // Twelve values fill three four-channel texels. With 2 bones and 10 keys the texture
            // is 6 wide and 5 high: 6 x 5 x 4 = 120 values, the same as 10 x 12.
            raw.width = int(bones * 3);
            raw.height = int(keys.size() / bones);
            raw.format = interfaces::pixel_format_type::RGBA16F;
            track->upload(std::move(raw));
        }
        // Swapping with a temporary gives the memory back, whereas clear would keep the capacity.
        if (!keep_keys) std::vector<skm::bone_key>().swap(keys);
    }
}

void mesh::update_vertices(const data_t& data) {
    if (m_render_handle == no_handler) return;
    m_dynamic_bounds = bounds_of(data.data.get(), data.size, m_dynamic_attributes, ~0u);
    // Only a stream made of one plain three-float attribute can be indexed as 3 * v, which
    // get_dynamic_bounds_of relies on; for other layouts the copy stays empty.
    const bool positions = m_dynamic_attributes.size() == 1 &&
                           std::get<0>(m_dynamic_attributes[0]) == attribute_type::float32 &&
                           std::get<1>(m_dynamic_attributes[0]) == 3 && !std::get<2>(m_dynamic_attributes[0]);
    if (positions && data.data) {
        // Rounds down to whole floats, and the copy below uses that rounded size, so it never
        // reads past the data.
        m_dynamic_positions.resize(data.size / sizeof(float));
        std::memcpy(m_dynamic_positions.data(), data.data.get(), m_dynamic_positions.size() * sizeof(float));
    } else {
        m_dynamic_positions.clear();
    }
    m_engine->update_dynamic_vertices(m_render_handle, data);
}

void mesh::set_animations(skm::animation_list animations, std::vector<std::shared_ptr<texture>> tracks) {
    // Checked before either member changes, because animation i and texture i are found by the
    // same index.
    VNT_CHECK(animations.size() == tracks.size());
    m_animations = std::move(animations);
    m_animation_textures = std::move(tracks);
}

void mesh::set_skeleton(uint32_t bones_count, skm::hierarchy hierarchy) {
    m_bones_count = bones_count;
    m_hierarchy = std::move(hierarchy);
}

} // namespace vnt::assets
