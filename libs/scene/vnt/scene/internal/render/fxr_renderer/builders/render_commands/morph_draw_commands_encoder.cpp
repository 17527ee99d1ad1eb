#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <fxr/fx_gpu.hpp>
#include <glm/glm.hpp>

#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/images/attachment.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/meshes/mesh_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/morph_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/face_deformation_stream.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_builder.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

namespace {

// The warp field's height in texels and how far, in texels, its blurs and the bilinear reads of the
// field carry a drawn texel: the blurs reach 4.3 texels each way, and reading the drawn field and the
// blurred one each add one.
constexpr float field_height = 320.f;
constexpr float field_reach = 8.f;
// Beyond the drawn box: each blur's output can be other than zero within 5.3 texels (blur_reach
// covers it), and a blur over that box reads 5.3 texels further (resolve_reach covers it).
constexpr float blur_reach = 6.f;
constexpr float resolve_reach = 12.f;

// A box's own passes (three pass begins, two blurs, the application and its copy back) cost about
// what covering this much more of the frame with one box would: an estimate, not a measure. Two
// faces' boxes closer than that are drawn as one box spanning both.
constexpr float box_cost = 1.f / 64.f;
constexpr std::size_t no_box = ~std::size_t(0);

std::atomic<bool> limit_to_area{true};
std::atomic<bool> limit_field{true};
std::atomic<bool> group_morphs{true};
std::atomic<bool> deformation_streams{true};

// A group draw shades every member's vertices, those of the members not drawn too (which it drops
// at once); separate draws shade only the drawn members' but each draw has a cost of its own, taken
// as that of shading this many vertices. An estimate, not a measure: the Makeup effect's fields all
// on (26 of a face's 29 mesh morphs, in two groups) are drawn by the groups, one field alone on its
// own.
constexpr uint32_t vertices_per_draw = 1000;
// At most one member per bit of the draw id, which says which members are drawn: 16 bits, all that
// a shader's integers (mediump on OpenGL ES) are sure to hold.
constexpr std::size_t group_size = 16;
// The samplers of a mesh morph's material.
constexpr std::array<const char*, 2> morph_samplers{"vnt_UVMORPH", "vnt_STATICPOS"};

// The face tracker entity above `owner`; null without one.
const entity* face_of(const entity& owner) {
    for (auto e = owner.get_parent_entity(); e; e = e->get_parent_entity())
        if (e->get_component<components::face_tracker>()) return e.get();
    return nullptr;
}

// The model-space box a morph entity's warp field comes from, widened for the shader's moves; not
// valid when the CPU has no positions for it.
//   - A beauty or lips morph draws its warp mesh's morphed points, which its box holds.
//   - A mesh morph draws its face's tracked points, each moved by the weight times its sculpt: the
//     box of the face points it follows, at rest and tracked (the whole face mesh's when not known;
//     the warp mesh's own points are the sculpt at rest), widened by the farthest a warp vertex's rest
//     point lies from its face point (a skirt beyond the face's outline, which follows the outline
//     point it carries outwards) plus the weight times its move.
// Both are widened by a 64th of the box besides, for the shaders' bilinear reads of the face's
// rest and tracked points at a texture coordinate (a texel of either is about a millimetre of the
// face). A mesh morph whose move is not known keeps the older, wider margin: an eighth of the box
// times the weight, at least 1.
assets::mesh_bounds warp_box(const entity& owner, const assets::mesh& warp, const components::face_morphing& morph) {
    assets::mesh_bounds box = warp.get_bounds();
    if (!box.valid) return box;
    const auto* morphing = dynamic_cast<const assets::morphing*>(morph.get_morphing_ref().get());
    std::optional<float> moves = 0.f, offset = 0.f, reach = 0.f;
    if (morphing != nullptr && morphing->get_morphing_type() == interfaces::morphing_type::MESH) {
        moves = warp.get_largest_face_move();
        offset = warp.get_largest_face_offset();
        reach = warp.get_largest_face_reach();
        // A mesh morph draws its face's tracked points, moved by its weight times its sculpt.
        assets::mesh_bounds face;
        for (auto e = owner.get_parent_entity(); e; e = e->get_parent_entity()) {
            const auto& tracker = e->get_component<components::face_tracker>();
            if (!tracker) continue;
            const auto* asset = dynamic_cast<const assets::face*>(tracker->get_face_ref().get());
            const auto* mesh = asset ? dynamic_cast<const assets::mesh*>(asset->get_face_mesh_ref().get()) : nullptr;
            if (mesh == nullptr) break;
            // The face points the warp mesh follows, at rest and where the face has them now; the
            // whole face when they are not known.
            const std::vector<uint32_t>* points = warp.get_face_points();
            const assets::mesh_bounds tracked = points ? mesh->get_dynamic_bounds_of(*points) : assets::mesh_bounds{};
            if (tracked.valid) {
                face = warp.get_face_points_rest_bounds();
                face.add(tracked);
            } else {
                face = mesh->get_bounds();
            }
            break;
        }
        if (!face.valid) return {};
        // The warp mesh's own points are the sculpt at rest, not where the face puts them: only the
        // box of the face points it follows, widened below, holds what is drawn.
        box = face;
    }
    float extent = 0.f;
    for (int k = 0; k < 3; ++k) extent = std::max(extent, box.max[k] - box.min[k]);
    const float weight = std::abs(morph.get_weight());
    // A point lies at most its offset plus the weight times its move from its face point: at most
    // the largest offset plus the weight times the largest move, and, up to weight 1, the largest sum.
    const float margin =
        moves && offset && reach
            ? std::min(*offset + weight * *moves, *reach + std::max(0.f, weight - 1.f) * *moves) + extent / 64.f
            : extent * std::max(1.f, weight) / 8.f;
    for (int k = 0; k < 3; ++k) {
        box.min[k] -= margin;
        box.max[k] += margin;
    }
    return box;
}

// The screen box of `box` seen through `mvp`, in frame fractions; nullopt when a corner is behind the
// camera.
std::optional<std::array<float, 4>> screen_box(const assets::mesh_bounds& box, const glm::mat4& mvp) {
    std::array<float, 4> area{1.f, 1.f, 0.f, 0.f};
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec4 p = mvp * glm::vec4(corner & 1 ? box.max[0] : box.min[0], corner & 2 ? box.max[1] : box.min[1],
                                            corner & 4 ? box.max[2] : box.min[2], 1.f);
        if (!(p.w > 1e-6f)) return std::nullopt;
        const float x = p.x / p.w * 0.5f + 0.5f, y = p.y / p.w * 0.5f + 0.5f;
        area = {std::min(area[0], x), std::min(area[1], y), std::max(area[2], x), std::max(area[3], y)};
    }
    return area;
}

// Orders the triangles of `indices` from `first` on by where they lie on the face: by the Morton code
// of the mean of their vertices' texture coordinates (two 16-bit values at `uv` in each 32-byte
// record), ties in their order. llvmpipe shades an indexed draw's vertices a run of indices at a
// time; a run of triangles that lie together shares most of its vertices, so fewer are shaded in two
// runs. One morph's triangles cover a pixel twice only where its sculpt folds the face over itself,
// and there the depth test, not their order, keeps the nearer.
void order_by_place(const std::vector<uint8_t>& records, uint32_t uv, std::vector<uint32_t>& indices,
                    std::size_t first) {
    const auto spread = [](uint32_t v) {
        v &= 0xFFFFu;
        v = (v | (v << 8)) & 0x00FF00FFu;
        v = (v | (v << 4)) & 0x0F0F0F0Fu;
        v = (v | (v << 2)) & 0x33333333u;
        return (v | (v << 1)) & 0x55555555u;
    };
    const std::size_t triangles = (indices.size() - first) / 3;
    std::vector<std::pair<uint32_t, std::size_t>> keys(triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        uint32_t sum[2] = {0, 0};
        for (std::size_t corner = 0; corner < 3; ++corner) {
            uint16_t coordinate[2];
            std::memcpy(coordinate, records.data() + std::size_t(indices[first + 3 * t + corner]) * 32 + uv, 4);
            sum[0] += coordinate[0];
            sum[1] += coordinate[1];
        }
        keys[t] = {spread(sum[0] / 3) | (spread(sum[1] / 3) << 1), t};
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> ordered;
    ordered.reserve(triangles * 3);
    for (const auto& [key, t] : keys)
        ordered.insert(ordered.end(), indices.begin() + std::ptrdiff_t(first + 3 * t),
                       indices.begin() + std::ptrdiff_t(first + 3 * t + 3));
    std::copy(ordered.begin(), ordered.end(), indices.begin() + std::ptrdiff_t(first));
}

// Renumbers the vertices of `records` (`stride` bytes each) in the order `indices` first use them,
// those no index uses after them in their order, and rewrites `indices` to match: the same
// triangles in the same order. llvmpipe shades an indexed draw's vertices a run of indices at a time,
// fetching each run's vertices from the buffer; in first-use order they lie side by side, and fewer
// of them are shaded twice.
void renumber_by_first_use(std::vector<uint8_t>& records, std::vector<uint32_t>& indices, std::size_t stride) {
    const std::size_t count = records.size() / stride;
    constexpr uint32_t unused = ~uint32_t(0);
    std::vector<uint32_t> renumbered(count, unused);
    std::vector<uint8_t> ordered(records.size());
    uint32_t next = 0;
    const auto place = [&](uint32_t old) {
        renumbered[old] = next;
        std::memcpy(ordered.data() + std::size_t(next) * stride, records.data() + std::size_t(old) * stride, stride);
        ++next;
    };
    for (uint32_t& index : indices) {
        if (renumbered[index] == unused) place(index);
        index = renumbered[index];
    }
    for (uint32_t old = 0; old < count; ++old)
        if (renumbered[old] == unused) place(old);
    records.swap(ordered);
}

// The indices of `drawables` of `view`, one after the other; nullopt when a drawable or the index
// source is no longer known.
std::optional<std::vector<uint32_t>> drawn_indices(const mesh_view& view, const std::vector<uint32_t>& drawables,
                                                   const mesh_builder& meshes) {
    const ::fxr::index_source* indices =
        view.index_source_handler != 0xFFFFFFFFu ? meshes.find_index_source(view.index_source_handler) : nullptr;
    if (indices == nullptr) return std::nullopt;
    const std::size_t index_size = indices->uint32_indices_ ? 4 : 2;
    std::vector<uint32_t> out;
    for (uint32_t handler : drawables) {
        const ::fxr::drawable_info* drawable = meshes.find_drawable(handler);
        if (drawable == nullptr || (uint64_t(drawable->first_) + drawable->count_) * index_size > indices->data_.size())
            return std::nullopt;
        for (uint32_t n = drawable->first_; n < drawable->first_ + drawable->count_; ++n) {
            uint32_t index = 0;
            if (index_size == 4) {
                std::memcpy(&index, indices->data_.data() + std::size_t(n) * 4, 4);
            } else {
                uint16_t short_index = 0;
                std::memcpy(&short_index, indices->data_.data() + std::size_t(n) * 2, 2);
                index = short_index;
            }
            out.push_back(index);
        }
    }
    return out;
}

// Where each static attribute of `source` named as in `wanted` (with its type) lies in a record, and
// the record's size; nullopt unless every one is found and the static data holds whole records.
template <std::size_t N>
std::optional<std::pair<std::array<uint32_t, N>, uint32_t>>
static_offsets(const ::fxr::vertex_source& source,
               const std::array<std::pair<const char*, ::fxr::attrib_type>, N>& wanted) {
    const std::size_t dynamic = source.dynamic_attribs_.size();
    if (source.static_data_.empty() || source.attrib_names_.size() != dynamic + source.static_attribs_.size())
        return std::nullopt;
    std::array<std::optional<uint32_t>, N> found;
    uint32_t stride = 0;
    for (std::size_t k = 0; k < source.static_attribs_.size(); ++k) {
        for (std::size_t w = 0; w < N; ++w)
            if (source.attrib_names_[dynamic + k] == wanted[w].first && source.static_attribs_[k] == wanted[w].second)
                found[w] = stride;
        stride += ::fxr::attrib_size(source.static_attribs_[k]);
    }
    std::array<uint32_t, N> offsets{};
    for (std::size_t w = 0; w < N; ++w) {
        if (!found[w]) return std::nullopt;
        offsets[w] = *found[w];
    }
    if (stride == 0 || source.static_data_.size() % stride != 0) return std::nullopt;
    return std::pair{offsets, stride};
}

// The stream of the deformation a group's members read from `picture`, the fisheye deformation
// picture of the face tracked at `face_entity`, at the group's vertices (texture coordinates `reads`):
// null unless the picture is that face's and its face mesh's rest positions ("attrib_pos_static"),
// texture coordinates ("attrib_uv", 16-bit normalized) and indexed triangles are still known.
std::shared_ptr<face_deformation_stream>
deformation_stream(const entity* face_entity, const std::shared_ptr<assets::image>& picture,
                   const std::vector<uint16_t>& reads, const fxr_resources_manager& manager, const mesh_builder& meshes,
                   const assets::mesh** face_mesh) {
    if (face_entity == nullptr || !picture) return nullptr;
    const auto& tracker = face_entity->get_component<components::face_tracker>();
    const auto* face = tracker ? dynamic_cast<const assets::face*>(tracker->get_face_ref().get()) : nullptr;
    if (face == nullptr || face->get_auto_morph(0).attachment != picture) return nullptr;
    const auto* mesh = dynamic_cast<const assets::mesh*>(face->get_face_mesh_ref().get());
    if (mesh == nullptr || mesh->get_render_handle() == no_handler) return nullptr;
    const mesh_view& view = manager.get_mesh(mesh->get_render_handle());
    const ::fxr::vertex_source* source = meshes.find_vertex_source(view.vertex_source_index);
    if (source == nullptr || source->dynamic_attribs_.size() != 1 ||
        source->dynamic_attribs_[0] != ::fxr::attrib_type::f32x3)
        return nullptr;
    const auto layout = static_offsets<2>(
        *source, {{{"attrib_pos_static", ::fxr::attrib_type::f32x3}, {"attrib_uv", ::fxr::attrib_type::u16x2_norm}}});
    if (!layout) return nullptr;
    const auto [at, stride] = *layout;
    const std::size_t count = source->static_data_.size() / stride;
    std::vector<float> rest(3 * count);
    std::vector<uint16_t> uvs(2 * count);
    for (std::size_t v = 0; v < count; ++v) {
        std::memcpy(&rest[3 * v], source->static_data_.data() + v * stride + at[0], 12);
        std::memcpy(&uvs[2 * v], source->static_data_.data() + v * stride + at[1], 4);
    }
    // The face encoder draws every drawable of the face mesh, in order.
    const auto triangles = drawn_indices(view, view.drawables, meshes);
    if (!triangles) return nullptr;
    *face_mesh = mesh;
    return std::make_shared<face_deformation_stream>(rest, uvs, *triangles, reads);
}

// The rest positions the static-position picture gives at texture coordinates `reads`, three floats
// each: empty unless `picture` is the scene's static-position texture and the mesh its pass draws
// (its positions "attrib_pos", texture coordinates "attrib_uv", two floats each, and its first
// drawable's triangles, which the pass draws) is still known.
std::vector<float> static_positions(const scene& scene, const std::shared_ptr<assets::image>& picture,
                                    const std::vector<uint16_t>& reads, const fxr_resources_manager& manager,
                                    const mesh_builder& meshes) {
    const auto& assets = scene.get_engine_asset_manager();
    if (!assets || !picture) return {};
    // The pass's mesh is kept with the meshes once the texture was asked for; only then is the
    // texture asked for here (asking first would build the pass).
    const auto& kept = assets->get_meshes();
    const auto found = kept.find("!vnt_satic_pos_mesh");
    if (found == kept.end() || !found->second || found->second->get_render_handle() == no_handler ||
        assets->get_static_pos_texture() != picture)
        return {};
    const mesh_view& view = manager.get_mesh(found->second->get_render_handle());
    const ::fxr::vertex_source* source = meshes.find_vertex_source(view.vertex_source_index);
    if (source == nullptr || view.drawables.empty() || !source->dynamic_attribs_.empty()) return {};
    const auto layout = static_offsets<2>(
        *source, {{{"attrib_pos", ::fxr::attrib_type::f32x3}, {"attrib_uv", ::fxr::attrib_type::f32x2}}});
    if (!layout) return {};
    const auto [at, stride] = *layout;
    const std::size_t count = source->static_data_.size() / stride;
    std::vector<float> positions(3 * count), uvs(2 * count);
    for (std::size_t v = 0; v < count; ++v) {
        std::memcpy(&positions[3 * v], source->static_data_.data() + v * stride + at[0], 12);
        std::memcpy(&uvs[2 * v], source->static_data_.data() + v * stride + at[1], 8);
    }
    const auto triangles = drawn_indices(view, {view.drawables.front()}, meshes);
    if (!triangles) return {};
    return static_positions_at(positions, uvs, *triangles, reads);
}

} // namespace

morph_draw_commands_encoder::morph_draw_commands_encoder(fxr_resources_manager* manager, backend_context* context)
    : render_commands_encoder(manager), m_context(context) {}

void morph_draw_commands_encoder::preprocess(const scene& scene, uint64_t& mask_bit, uint64_t&) {
    const auto& rl = scene.get_engine_render_list();
    VNT_CHECK(rl != nullptr);
    const auto& tasks = rl->get_tasks();
    m_prepared.assign(tasks.size(), prepared_task{});
    m_groups.assign(tasks.size(), {});
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& layer = tasks[i].layer;
        if (!layer || !layer->is_morphing_enabled()) continue;
        const uint64_t handler = m_context->get_morph_builder()->create_morph_pass();
        layer->set_morph_handler(handler);
        m_prepared[i] = {layer.get(), handler};
        prepare_groups(i, scene, *layer);
    }
    ++mask_bit;
}

void morph_draw_commands_encoder::prepare_groups(std::size_t task, const scene& scene, const layer& layer) {
    mesh_builder& meshes = *m_context->get_mesh_builder();
    shader_builder& shaders = *m_context->get_shader_builder();
    const int32_t drawable_ids = scene.get_entity_element_count();
    // A member that can join a group: a mesh morph whose warp mesh is one indexed drawable of the
    // skinned layout (attrib_bones, four bytes, fifth), with a material sampling only its face's
    // textures, and an entity with a draw id.
    struct candidate {
        group_member member;
        const entity* face = nullptr;
        // Looked up again where they are read: the groups made before may have moved the records.
        const ::fxr::drawable_info* drawable = nullptr;
        const ::fxr::index_source* indices = nullptr;
        uint32_t drawable_handler = 0, index_handler = 0;
        uint32_t bones_offset = 0;
        // Where a record holds its texture coordinate (two 16-bit normalized values); none without one.
        std::optional<uint32_t> uv_offset;
        // Whether a record starts with its position (three floats).
        bool position_first = false;
    };
    const auto candidate_of = [&](const std::shared_ptr<entity>& e) -> std::optional<candidate> {
        const auto& component = e->get_component<components::face_morphing>();
        if (!component) return std::nullopt;
        const auto* morphing = dynamic_cast<const assets::morphing*>(component->get_morphing_ref().get());
        if (morphing == nullptr || morphing->get_morphing_type() != interfaces::morphing_type::MESH)
            return std::nullopt;
        const auto* warp = dynamic_cast<const assets::mesh*>(morphing->get_warp_mesh_ref().get());
        const auto& material = morphing->get_material();
        if (warp == nullptr || warp->get_render_handle() == no_handler || !material ||
            material->get_render_handle() == no_handler || e->get_draw_id() < 0 || e->get_draw_id() >= drawable_ids)
            return std::nullopt;
        const auto samplers = material->get_samplers();
        if (samplers.size() != morph_samplers.size() ||
            !std::equal(samplers.begin(), samplers.end(), morph_samplers.begin()))
            return std::nullopt;
        const mesh_view& view = m_manager->get_mesh(warp->get_render_handle());
        const ::fxr::vertex_source* found = meshes.find_vertex_source(view.vertex_source_index);
        if (view.drawables.size() != 1 || found == nullptr) return std::nullopt;
        const ::fxr::vertex_source& source = *found;
        const ::fxr::drawable_info* drawable = meshes.find_drawable(view.drawables[0]);
        const ::fxr::index_source* indices =
            view.index_source_handler != 0xFFFFFFFFu ? meshes.find_index_source(view.index_source_handler) : nullptr;
        if (drawable == nullptr || indices == nullptr || source.dynamic_vb_size_ != 0 ||
            !source.dynamic_attribs_.empty() || source.static_attribs_.size() < 5 ||
            source.attrib_names_.size() != source.static_attribs_.size() || source.attrib_names_[4] != "attrib_bones" ||
            source.static_attribs_[4] != ::fxr::attrib_type::u8x4)
            return std::nullopt;
        uint32_t stride = 0, bones = 0;
        std::optional<uint32_t> uv;
        for (std::size_t k = 0; k < source.static_attribs_.size(); ++k) {
            if (k == 4) bones = stride;
            if (source.attrib_names_[k] == "attrib_uv" && source.static_attribs_[k] == ::fxr::attrib_type::u16x2_norm)
                uv = stride;
            stride += ::fxr::attrib_size(source.static_attribs_[k]);
        }
        const std::size_t index_size = indices->uint32_indices_ ? 4 : 2;
        if (stride != 32 || source.static_data_.empty() || source.static_data_.size() % stride != 0 ||
            (uint64_t(drawable->first_) + drawable->count_) * index_size > indices->data_.size() ||
            drawable->count_ % 3 != 0)
            return std::nullopt;
        candidate c;
        c.member = {e.get(),
                    warp,
                    warp->get_render_handle(),
                    warp->get_file_name(),
                    material.get(),
                    uint32_t(source.static_data_.size() / stride)};
        c.face = face_of(*e);
        c.drawable = drawable;
        c.indices = indices;
        c.drawable_handler = view.drawables[0];
        c.index_handler = view.index_source_handler;
        c.bones_offset = bones;
        c.uv_offset = uv;
        c.position_first =
            source.attrib_names_[0] == "attrib_pos" && source.static_attribs_[0] == ::fxr::attrib_type::f32x3;
        return c;
    };
    const auto images_of = [](const assets::material& m) {
        std::vector<std::shared_ptr<assets::image>> images;
        for (const char* sampler : morph_samplers) images.push_back(m.get_image(sampler));
        return images;
    };
    const auto joins = [&](const candidate& a, const candidate& b) {
        const interfaces::state sa = a.member.material->get_state(), sb = b.member.material->get_state();
        return a.face == b.face && images_of(*a.member.material) == images_of(*b.member.material) &&
               sa.blending == sb.blending && sa.zwrite == sb.zwrite && sa.ztest == sb.ztest &&
               sa.color_write == sb.color_write && sa.back_faces == sb.back_faces && sa.coverage == sb.coverage &&
               a.member.material->get_geometry_topology() == b.member.material->get_geometry_topology() &&
               a.member.material->get_render_handle() != b.member.material->get_render_handle();
    };

    // The candidates by group: each joins the first open group whose first member it can join.
    const auto& entities = layer.get_entities_ref();
    std::vector<std::vector<std::pair<std::size_t, candidate>>> runs;
    for (std::size_t k = 0; k < entities.size(); ++k) {
        auto c = entities[k] ? candidate_of(entities[k]) : std::nullopt;
        if (!c) continue;
        auto run = std::find_if(runs.begin(), runs.end(),
                                [&](const auto& r) { return r.size() < group_size && joins(r[0].second, *c); });
        if (run == runs.end()) run = runs.emplace(runs.end());
        run->emplace_back(k, std::move(*c));
    }
    for (const auto& places : runs) {
        if (places.size() < 2) continue;
        std::vector<candidate> run;
        morph_group group;
        for (const auto& [k, c] : places) {
            group.places.push_back(k);
            run.push_back(c);
        }
        {
            group.images = images_of(*run[0].member.material);
            // The members one after the other, each vertex its member's place in the group in
            // attrib_bones.x.
            std::vector<uint8_t> vertices;
            std::vector<uint32_t> indices;
            std::string weights, owners;
            std::vector<std::pair<uint32_t, uint32_t>> ranges; // each member's triangles in `indices`
            for (std::size_t k = 0; k < run.size(); ++k) {
                candidate& c = run[k];
                c.drawable = meshes.find_drawable(c.drawable_handler);
                c.indices = meshes.find_index_source(c.index_handler);
                const mesh_view& view = m_manager->get_mesh(c.member.warp_handle);
                const auto& bytes = meshes.find_vertex_source(view.vertex_source_index)->static_data_;
                const uint32_t base = uint32_t(vertices.size() / 32);
                vertices.insert(vertices.end(), bytes.begin(), bytes.end());
                for (uint32_t v = base; v < base + c.member.vertices; ++v)
                    vertices[std::size_t(v) * 32 + c.bones_offset] = uint8_t(k);
                const auto& data = c.indices->data_;
                const std::size_t first_index = indices.size();
                for (uint32_t n = c.drawable->first_; n < c.drawable->first_ + c.drawable->count_; ++n) {
                    uint32_t index = 0;
                    if (c.indices->uint32_indices_) {
                        std::memcpy(&index, data.data() + std::size_t(n) * 4, 4);
                    } else {
                        uint16_t short_index = 0;
                        std::memcpy(&short_index, data.data() + std::size_t(n) * 2, 2);
                        index = short_index;
                    }
                    indices.push_back(base + std::min(index, c.member.vertices - 1));
                }
                if (c.uv_offset) order_by_place(vertices, *c.uv_offset, indices, first_index);
                ranges.emplace_back(uint32_t(first_index), uint32_t(indices.size() - first_index));
                const auto* morphing = dynamic_cast<const assets::morphing*>(
                    c.member.owner->get_component<components::face_morphing>()->get_morphing_ref().get());
                weights += (k ? ", " : "") + morphing->get_name() + "_weight.x";
                owners += (k ? ", " : "") + std::to_string(c.member.owner->get_draw_id()) + "u";
                group.members.push_back(c.member);
            }
            group.vertices = uint32_t(vertices.size() / 32);
            renumber_by_first_use(vertices, indices, 32);
            std::vector<uint8_t> index_bytes;
            const bool wide = group.vertices > 0xFFFFu;
            for (uint32_t index : indices) {
                if (wide) {
                    index_bytes.insert(index_bytes.end(), reinterpret_cast<const uint8_t*>(&index),
                                       reinterpret_cast<const uint8_t*>(&index) + 4);
                } else {
                    const uint16_t short_index = uint16_t(index);
                    index_bytes.insert(index_bytes.end(), reinterpret_cast<const uint8_t*>(&short_index),
                                       reinterpret_cast<const uint8_t*>(&short_index) + 2);
                }
            }
            const assets::material& first = *run[0].member.material;
            // The tracked face point of each vertex from a stream, when every member's texture
            // coordinate lies where the first's does and its position comes first: the face's
            // deformation there from the stream, its rest position from the static-position
            // picture, read here once. Each vertex's position then holds its sculpt's displacement
            // from that rest position.
            const bool same_uv = std::all_of(run.begin(), run.end(), [&](const candidate& c) {
                return c.uv_offset && c.uv_offset == run[0].uv_offset && c.position_first;
            });
            if (same_uv && deformation_streams) {
                std::vector<uint16_t> reads(2 * std::size_t(group.vertices));
                for (std::size_t v = 0; v < group.vertices; ++v)
                    std::memcpy(&reads[2 * v], vertices.data() + v * 32 + *run[0].uv_offset, 4);
                group.rest = static_positions(scene, group.images[1], reads, *m_manager, meshes);
                const assets::mesh* face_mesh = nullptr;
                if (group.rest.size() == 3 * reads.size() / 2)
                    group.stream =
                        deformation_stream(run[0].face, group.images[0], reads, *m_manager, meshes, &face_mesh);
                if (group.stream) {
                    group.face = run[0].face;
                    group.face_mesh = face_mesh;
                    group.face_mesh_handle = face_mesh->get_render_handle();
                    group.face_mesh_source = face_mesh->get_file_name();
                    for (std::size_t v = 0; v < group.vertices; ++v) {
                        float position[3];
                        std::memcpy(position, vertices.data() + v * 32, 12);
                        for (std::size_t c = 0; c < 3; ++c) position[c] -= group.rest[3 * v + c];
                        std::memcpy(vertices.data() + v * 32, position, 12);
                    }
                } else {
                    group.rest.clear();
                }
            }
            mesh_descriptor mesh;
            mesh.name = "morph_group:" + first.get_name();
            mesh.vertex_source_data = data_t::create_non_owning(vertices.data(), vertices.size());
            mesh.static_attributes = skinned_mesh_layout().attributes;
            mesh.vertices_count = group.vertices;
            mesh.index_source_data = data_t::create_non_owning(index_bytes.data(), index_bytes.size());
            mesh.index_type = wide ? 1 : 0;
            mesh.geometry_subsets = {{0u, uint32_t(indices.size())}};
            if (group.stream) {
                mesh.dynamic_attributes = {{attribute_type::float32, 3u, false, "attrib_tracked"}};
                mesh.geometry_subsets.insert(mesh.geometry_subsets.end(), ranges.begin(), ranges.end());
                group.deformation.resize(3 * std::size_t(group.vertices));
            }
            const mesh_view& made = m_manager->get_mesh(meshes.create_mesh(mesh));
            group.drawable = made.drawables[0];
            if (group.stream) {
                group.vertex_source = made.vertex_source_index;
                group.member_drawables.assign(made.drawables.begin() + 1, made.drawables.end());
            }

            shader_desc shader;
            shader.name = mesh.name;
            shader.state = first.get_state();
            shader.topology = uint32_t(first.get_geometry_topology());
            const auto sources = shaders.get_sources(first.get_render_handle());
            shader.sources = {{{sources.first, first.get_vs_path()}, {sources.second, first.get_fs_path()}}};
            shader.defines = first.get_defines();
            shader.defines.push_back("VNT_MORPH_GROUP");
            shader.defines.push_back("VNT_MORPH_GROUP_WEIGHTS " + weights);
            shader.defines.push_back("VNT_MORPH_GROUP_ENTITIES " + owners);
            if (group.stream) shader.defines.push_back("VNT_MORPH_DEFORMATION_STREAM");
            for (std::size_t k = 0; k < morph_samplers.size(); ++k)
                shader.samplers.push_back({morph_samplers[k],
                                           group.images[k] ? group.images[k]->get_texture_id() : no_handler,
                                           group.images[k] != nullptr});
            const uint64_t pipeline = shaders.create_shader(shader);
            // Sampler changes of the first member after the build reach the group's pipeline too.
            shaders.add_follower(first.get_render_handle(), pipeline);
            group.pipeline = uint32_t(pipeline);
            m_groups[task].push_back(std::move(group));
        }
    }
}

bool morph_draw_commands_encoder::draws_warp(std::size_t index) const {
    return index < m_drawn.size() && m_drawn[index];
}

void morph_draw_commands_encoder::limit_application_to_warp_area(bool limit) { limit_to_area = limit; }

void morph_draw_commands_encoder::limit_field_to_warp_area(bool limit) { limit_field = limit; }

void morph_draw_commands_encoder::group_mesh_morphs(bool group) { group_morphs = group; }

void morph_draw_commands_encoder::stream_face_deformation(bool stream) { deformation_streams = stream; }

const std::optional<std::vector<std::array<float, 4>>>&
morph_draw_commands_encoder::warp_areas(std::size_t index) const {
    static const std::optional<std::vector<std::array<float, 4>>> whole;
    return index < m_areas.size() ? m_areas[index] : whole;
}

uint64_t morph_draw_commands_encoder::prepared_morph(std::size_t index, const layer* layer) const {
    if (index >= m_prepared.size() || m_prepared[index].owner != layer) return no_handler;
    return m_prepared[index].morph;
}

const std::vector<::fxr::render_command>& morph_draw_commands_encoder::field_commands(std::size_t index) const {
    static const std::vector<::fxr::render_command> none;
    return index < m_fields.size() ? m_fields[index] : none;
}

void morph_draw_commands_encoder::encode_commands(const scene& scene, std::vector<::fxr::render_command>&) {
    const auto& rl = scene.get_engine_render_list();
    VNT_CHECK(rl != nullptr);
    const uint32_t instances = m_context->get_morph_builder()->get_settings().instances;
    const int32_t drawable_ids = scene.get_entity_element_count();
    const auto& tasks = rl->get_tasks();
    m_drawn.assign(tasks.size(), false);
    m_areas.assign(tasks.size(), std::nullopt);
    m_fields.resize(tasks.size());
    for (auto& field : m_fields) field.clear();
    m_uploads.clear();
    m_streamed.clear();
    const auto& camera = scene.get_engine_camera();
    const int32_t frame_width = camera ? camera->get_parameters().frame_width : 0;
    const int32_t frame_height = camera ? camera->get_parameters().frame_height : 0;
    const glm::mat4 projection = camera ? camera->get_projection() : glm::mat4(1.f);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& layer = tasks[i].layer;
        if (!layer || !layer->is_morphing_enabled()) continue;
        const uint64_t morph = prepared_morph(i, layer.get());
        if (morph == no_handler) {
            if (std::find(m_warned.begin(), m_warned.end(), layer.get()) == m_warned.end()) {
                m_warned.push_back(layer.get());
                logger("render_engine")
                    .warning("layer %s morphs but has no morph passes of its own; it is drawn without morphing",
                             layer->get_name().c_str());
            }
            continue;
        }
        // The warp meshes drawn this frame; without any the field is zero, so neither it, its blurs
        // nor the task's application of it are drawn.
        const auto warp_of = [&](const std::shared_ptr<interfaces::entity>& e)
            -> std::pair<const assets::mesh*, const assets::material*> {
            const auto& owner = static_cast<const entity&>(*e);
            if (!owner.is_active()) return {};
            const auto& component = owner.get_component<components::face_morphing>();
            if (!component || !component->is_visible()) return {};
            const auto* morphing = dynamic_cast<const assets::morphing*>(component->get_morphing_ref().get());
            if (morphing == nullptr) return {};
            const auto* warp = dynamic_cast<const assets::mesh*>(morphing->get_warp_mesh_ref().get());
            if (warp == nullptr || warp->get_render_handle() == no_handler) return {};
            const auto& material = morphing->get_material();
            if (!material || material->get_render_handle() == no_handler) return {};
            const int32_t draw_id = owner.get_draw_id();
            if (draw_id < 0 || draw_id >= drawable_ids) return {};
            return {warp, material.get()};
        };
        const auto& entities = layer->get_entities_ref();
        m_drawn[i] = std::any_of(entities.begin(), entities.end(), [&](const auto& e) { return warp_of(e).first; });
        if (!m_drawn[i]) continue;
        // The screen boxes of what the field holds this frame, one a face (nullopt: the whole frame):
        // each face's entities' boxes together.
        std::vector<const entity*>& faces = m_faces;
        std::vector<std::size_t>& box_at = m_box_at; // each entity's box, by its face
        faces.clear();
        box_at.assign(entities.size(), no_box);
        std::optional<std::vector<std::array<float, 4>>> held;
        if (limit_to_area && frame_width > 0 && frame_height > 0) {
            held.emplace();
            for (std::size_t k = 0; k < entities.size(); ++k) {
                const auto& owner = static_cast<const entity&>(*entities[k]);
                const entity* face = face_of(owner);
                auto at = std::find(faces.begin(), faces.end(), face);
                if (at == faces.end()) {
                    at = faces.insert(faces.end(), face);
                    held->push_back({1.f, 1.f, 0.f, 0.f});
                }
                box_at[k] = std::size_t(at - faces.begin());
                const auto [warp, material] = warp_of(entities[k]);
                if (warp == nullptr) continue;
                const auto& xf = owner.get_component<components::transformation>();
                const assets::mesh_bounds box =
                    warp_box(owner, *warp, *owner.get_component<components::face_morphing>());
                const auto seen = xf && box.valid ? screen_box(box, projection * xf->get_world_matrix())
                                                  : std::optional<std::array<float, 4>>{};
                if (!seen) {
                    held.reset();
                    break;
                }
                auto& h = (*held)[box_at[k]];
                h = {std::min(h[0], (*seen)[0]), std::min(h[1], (*seen)[1]), std::max(h[2], (*seen)[2]),
                     std::max(h[3], (*seen)[3])};
            }
        }
        // `box` widened by `texels` of the field, within the frame; empty when nothing of it is.
        const auto widened = [&](const std::array<float, 4>& h, float texels) {
            const float reach_y = texels / field_height;
            const float reach_x = reach_y * float(frame_height) / float(frame_width);
            std::array<float, 4> a{std::max(0.f, h[0] - reach_x), std::max(0.f, h[1] - reach_y),
                                   std::min(1.f, h[2] + reach_x), std::min(1.f, h[3] + reach_y)};
            if (a[2] <= a[0] || a[3] <= a[1]) a = {0.f, 0.f, 0.f, 0.f};
            return a;
        };
        if (held) {
            // Boxes off the frame (or of faces with nothing drawn) are left out, their entities not
            // drawn: the application there would change nothing.
            std::vector<std::size_t> kept(held->size(), no_box);
            std::vector<std::array<float, 4>> boxes;
            for (std::size_t b = 0; b < held->size(); ++b) {
                const auto a = widened((*held)[b], field_reach);
                if (a[2] <= a[0] || a[3] <= a[1]) continue;
                kept[b] = boxes.size();
                boxes.push_back((*held)[b]);
            }
            // Two faces' boxes are drawn as one box spanning both when their passes would meet (each
            // pass's clear and resolve would reach the other's field) or when the span costs less
            // than a second box's passes.
            const auto area = [](const std::array<float, 4>& a) { return (a[2] - a[0]) * (a[3] - a[1]); };
            const auto span = [](const std::array<float, 4>& a, const std::array<float, 4>& b) {
                return std::array<float, 4>{std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]),
                                            std::max(a[3], b[3])};
            };
            for (bool merged = true; merged;) {
                merged = false;
                for (std::size_t a = 0; a < boxes.size() && !merged; ++a)
                    for (std::size_t b = a + 1; b < boxes.size() && !merged; ++b) {
                        const auto wa = widened(boxes[a], resolve_reach), wb = widened(boxes[b], resolve_reach);
                        const bool meet = wa[0] < wb[2] && wb[0] < wa[2] && wa[1] < wb[3] && wb[1] < wa[3];
                        if (!meet && area(span(wa, wb)) > area(wa) + area(wb) + box_cost) continue;
                        boxes[a] = span(boxes[a], boxes[b]);
                        boxes.erase(boxes.begin() + std::ptrdiff_t(b));
                        for (auto& k : kept)
                            if (k == b)
                                k = a;
                            else if (k != no_box && k > b)
                                --k;
                        merged = true;
                    }
            }
            for (auto& k : box_at)
                if (k != no_box) k = kept[k];
            if (boxes.empty()) {
                m_drawn[i] = false;
                continue;
            }
            *held = std::move(boxes);
            auto& areas = m_areas[i].emplace();
            for (const auto& h : *held) areas.push_back(widened(h, field_reach));
        }
        const morph_view& view = m_manager->get_morph(morph);
        std::vector<::fxr::render_command>& commands = m_fields[i];
        // The groups drawn as one draw this frame: each entity's group, drawn at its first member's place.
        constexpr std::size_t alone = ~std::size_t(0);
        static const std::vector<morph_group> no_groups;
        const std::vector<morph_group>& groups = i < m_groups.size() ? m_groups[i] : no_groups;
        std::vector<std::size_t>& joined = m_joined;
        std::vector<uint32_t>& drawn_members = m_drawn_members;
        joined.clear();
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const morph_group& group = groups[g];
            uint32_t drawn = 0, shaded = 0, draws = 0;
            bool same = group.places.back() < entities.size();
            for (std::size_t m = 0; same && m < group.members.size(); ++m) {
                const group_member& member = group.members[m];
                const auto& e = entities[group.places[m]];
                same = e.get() == member.owner;
                if (!same) break;
                const auto& component = e->get_component<components::face_morphing>();
                const auto* morph_asset =
                    component ? dynamic_cast<const assets::morphing*>(component->get_morphing_ref().get()) : nullptr;
                same = morph_asset != nullptr && morph_asset->get_warp_mesh_ref().get() == member.warp &&
                       morph_asset->get_material().get() == member.material &&
                       member.warp->get_render_handle() == member.warp_handle &&
                       member.warp->get_file_name() == member.source;
                for (std::size_t t = 0; same && t < morph_samplers.size(); ++t)
                    same = member.material->get_image(morph_samplers[t]) == group.images[t];
                if (same && warp_of(e).first != nullptr) {
                    drawn |= 1u << m;
                    shaded += member.vertices;
                    ++draws;
                }
            }
            if (!same || draws == 0 || (!group_morphs && !group.stream)) continue;
            // A group off the frame is not drawn (its members all follow one face).
            if (held && box_at[group.places.front()] == no_box) continue;
            // With this frame's deformation in its stream the group draws its members itself, apart
            // when one draw would shade too many vertices of members not drawn (or when morphs are
            // not grouped); without, only as one draw, the members otherwise drawn with their own
            // materials.
            const bool apart = !group_morphs || group.vertices - shaded > (draws - 1) * vertices_per_draw;
            const bool streamed = group.stream && fill_stream(m_groups[i][g]);
            // A group pipeline with a stream reads nothing else: without this frame's stream its
            // members are drawn with their own materials.
            if ((apart || group.stream) && !streamed) continue;
            if (joined.empty()) {
                joined.assign(entities.size(), alone);
                drawn_members.assign(groups.size(), 0);
                m_apart.assign(groups.size(), false);
            }
            for (std::size_t place : group.places) joined[place] = g;
            drawn_members[g] = drawn;
            m_apart[g] = apart;
            if (streamed) {
                m_uploads.push_back({group.vertex_source, group.deformation.data()});
                for (std::size_t m = 0; m < group.members.size(); ++m)
                    if ((drawn >> m) & 1u) m_streamed.push_back(group.members[m].owner);
            }
        }
        // The warp draws of box `box` (of every entity without boxes), in the layer's order.
        const auto draw_warps = [&](std::size_t box) {
            for (std::size_t k = 0; k < entities.size(); ++k) {
                if (held && box_at[k] != box) continue;
                if (!joined.empty() && joined[k] != alone) {
                    const morph_group& group = groups[joined[k]];
                    const uint32_t drawn = drawn_members[joined[k]];
                    if (m_apart[joined[k]]) {
                        const std::size_t m =
                            std::size_t(std::find(group.places.begin(), group.places.end(), k) - group.places.begin());
                        if ((drawn >> m) & 1u)
                            encode_draw(group.pipeline, low_commands_mask, group.member_drawables[m], 1u << m, commands,
                                        instances);
                    } else if (group.places.front() == k) {
                        encode_draw(group.pipeline, low_commands_mask, group.drawable, drawn, commands, instances);
                    }
                    continue;
                }
                const auto [warp, material] = warp_of(entities[k]);
                if (warp == nullptr) continue;
                encode_mesh_draws(uint32_t(warp->get_render_handle()), uint32_t(material->get_render_handle()),
                                  low_commands_mask, uint32_t(static_cast<const entity&>(*entities[k]).get_draw_id()),
                                  commands, instances);
            }
        };
        // Over the boxes only. Each of the field's passes is begun (cleared and, the multisampled draw
        // pass, resolved) over each box widened by the two blurs' reach and more, so that everything a
        // blur or the application reads was cleared or drawn this frame; the warp draws keep to that
        // box, each blur to its inner part, where the blurred field can be other than zero (beyond
        // it, zero, the passes' clear, is what the blurs would compute). Boxes apart are each begun
        // and drawn on their own, the draws of a box's faces in it; without the limit the field is
        // drawn once over the whole field.
        const std::size_t boxes = held && limit_field ? held->size() : 1;
        const auto limit = [&](std::size_t first, std::size_t box, float drawn_reach) {
            if (!held || !limit_field) return;
            const auto begun = widened((*held)[box], resolve_reach), drawn = widened((*held)[box], drawn_reach);
            for (std::size_t k = first; k < commands.size(); ++k) {
                const auto& b = commands[k].kind_ == ::fxr::command_kind::begin_pass ? begun : drawn;
                std::copy(b.begin(), b.end(), commands[k].scissor_);
            }
        };
        for (std::size_t box = 0; box < boxes; ++box) {
            const std::size_t first = commands.size();
            encode_begin_pass(uint32_t(view.draw_pass), commands);
            if (held && limit_field)
                draw_warps(box);
            else
                for (std::size_t b = 0; b < (held ? held->size() : 1); ++b) draw_warps(held ? b : no_box);
            limit(first, box, resolve_reach);
        }
        for (std::size_t box = 0; box < boxes; ++box) {
            const std::size_t first = commands.size();
            encode_begin_pass(uint32_t(view.horizontal_blur_pass), commands);
            encode_mesh_draws(uint32_t(view.mesh), uint32_t(view.horizontal_blur_shader), low_commands_mask, 0,
                              commands, 0);
            limit(first, box, blur_reach);
        }
        for (std::size_t box = 0; box < boxes; ++box) {
            const std::size_t first = commands.size();
            encode_begin_pass(uint32_t(view.vertical_blur_pass), commands);
            encode_mesh_draws(uint32_t(view.mesh), uint32_t(view.vertical_blur_shader), low_commands_mask, 1, commands,
                              0);
            limit(first, box, blur_reach);
        }
    }
}

bool morph_draw_commands_encoder::fill_stream(morph_group& group) {
    // The face's mesh of this frame, when it is still the one of the build with the geometry of the
    // build (an upload of other geometry changes its source name).
    if (group.face == nullptr) return false;
    const auto& tracker = group.face->get_component<components::face_tracker>();
    const auto* face = tracker ? dynamic_cast<const assets::face*>(tracker->get_face_ref().get()) : nullptr;
    const auto* mesh = face ? dynamic_cast<const assets::mesh*>(face->get_face_mesh_ref().get()) : nullptr;
    if (mesh == nullptr || mesh != group.face_mesh || mesh->get_render_handle() != group.face_mesh_handle ||
        mesh->get_file_name() != group.face_mesh_source)
        return false;
    if (!group.stream->fill(mesh->get_dynamic_positions(), group.deformation)) return false;
    // The picture's value at each vertex, 0.5 + deformation / 128, moves its face point from rest.
    for (std::size_t k = 0; k < group.deformation.size(); ++k)
        group.deformation[k] = group.rest[k] + (group.deformation[k] - 0.5f) * 128.f;
    return true;
}

void morph_draw_commands_encoder::upload(vnt::fxr::fx_gpu& gpu) {
    for (const stream_upload& u : m_uploads) gpu.update_dynamic_vertices(u.vertex_source, u.data);
    m_uploads.clear();
}

bool morph_draw_commands_encoder::streams_deformation(const entity& owner) const {
    return std::find(m_streamed.begin(), m_streamed.end(), &owner) != m_streamed.end();
}

} // namespace vnt
