#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <glm/glm.hpp>

#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/morph_builder.hpp"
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

std::atomic<bool> limit_to_area{true};
std::atomic<bool> limit_field{true};

// The model-space box a morph entity's warp field comes from, widened for the shader's moves; not
// valid when the CPU has no positions for it.
//   - A beauty or lips morph draws its warp mesh's morphed points, which its box holds.
//   - A mesh morph draws its face's tracked points, each moved by the weight times its sculpt: the
//     face mesh's box (its rest and tracked points; the warp mesh's own points are the sculpt at
//     rest) widened by the farthest a warp vertex's rest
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
            if (mesh != nullptr) face = mesh->get_bounds();
            break;
        }
        if (!face.valid) return {};
        // The warp mesh's own points are the sculpt at rest, not where the face puts them: only the
        // face's box, widened below, holds what is drawn.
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

} // namespace

morph_draw_commands_encoder::morph_draw_commands_encoder(fxr_resources_manager* manager, backend_context* context)
    : render_commands_encoder(manager), m_context(context) {}

void morph_draw_commands_encoder::preprocess(const scene& scene, uint64_t& mask_bit, uint64_t&) {
    const auto& rl = scene.get_engine_render_list();
    VNT_CHECK(rl != nullptr);
    const auto& tasks = rl->get_tasks();
    m_prepared.assign(tasks.size(), prepared_task{});
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& layer = tasks[i].layer;
        if (!layer || !layer->is_morphing_enabled()) continue;
        const uint64_t handler = m_context->get_morph_builder()->create_morph_pass();
        layer->set_morph_handler(handler);
        m_prepared[i] = {layer.get(), handler};
    }
    ++mask_bit;
}

bool morph_draw_commands_encoder::draws_warp(std::size_t index) const {
    return index < m_drawn.size() && m_drawn[index];
}

void morph_draw_commands_encoder::limit_application_to_warp_area(bool limit) { limit_to_area = limit; }

void morph_draw_commands_encoder::limit_field_to_warp_area(bool limit) { limit_field = limit; }

std::optional<std::array<float, 4>> morph_draw_commands_encoder::warp_area(std::size_t index) const {
    return index < m_areas.size() ? m_areas[index] : std::nullopt;
}

uint64_t morph_draw_commands_encoder::prepared_morph(std::size_t index, const layer* layer) const {
    if (index >= m_prepared.size() || m_prepared[index].owner != layer) return no_handler;
    return m_prepared[index].morph;
}

void morph_draw_commands_encoder::encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) {
    const auto& rl = scene.get_engine_render_list();
    VNT_CHECK(rl != nullptr);
    const uint32_t instances = m_context->get_morph_builder()->get_settings().instances;
    const int32_t drawable_ids = scene.get_entity_element_count();
    const auto& tasks = rl->get_tasks();
    m_drawn.assign(tasks.size(), false);
    m_areas.assign(tasks.size(), std::nullopt);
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
        // The screen box of what the field holds this frame (nullopt: the whole frame).
        std::optional<std::array<float, 4>> held;
        if (limit_to_area && frame_width > 0 && frame_height > 0) {
            held = std::array<float, 4>{1.f, 1.f, 0.f, 0.f};
            for (const auto& e : entities) {
                const auto [warp, material] = warp_of(e);
                if (warp == nullptr) continue;
                const auto& owner = static_cast<const entity&>(*e);
                const auto& xf = owner.get_component<components::transformation>();
                const assets::mesh_bounds box =
                    warp_box(owner, *warp, *owner.get_component<components::face_morphing>());
                const auto seen = xf && box.valid ? screen_box(box, projection * xf->get_world_matrix())
                                                  : std::optional<std::array<float, 4>>{};
                if (!seen) {
                    held.reset();
                    break;
                }
                held = std::array<float, 4>{std::min((*held)[0], (*seen)[0]), std::min((*held)[1], (*seen)[1]),
                                            std::max((*held)[2], (*seen)[2]), std::max((*held)[3], (*seen)[3])};
            }
        }
        // `held` widened by `texels` of the field, within the frame; empty when nothing of it is.
        const auto widened = [&](float texels) {
            const float reach_y = texels / field_height;
            const float reach_x = reach_y * float(frame_height) / float(frame_width);
            const auto& h = *held;
            std::array<float, 4> a{std::max(0.f, h[0] - reach_x), std::max(0.f, h[1] - reach_y),
                                   std::min(1.f, h[2] + reach_x), std::min(1.f, h[3] + reach_y)};
            if (a[2] <= a[0] || a[3] <= a[1]) a = {0.f, 0.f, 0.f, 0.f};
            return a;
        };
        if (held) {
            m_areas[i] = widened(field_reach);
            const auto& a = *m_areas[i];
            if (a[2] <= a[0] || a[3] <= a[1]) {
                // Off the frame: the application would change nothing, so nothing is drawn for it.
                m_drawn[i] = false;
                continue;
            }
        }
        // Over the area only. Each of the field's passes is begun (cleared and, the multisampled draw
        // pass, resolved) over the box widened by the two blurs' reach and more, so that everything a
        // blur or the application reads was cleared or drawn this frame; the warp draws keep to that
        // box, each blur to its inner part, where the blurred field can be other than zero (beyond
        // it, zero, the passes' clear, is what the blurs would compute).
        const auto limit = [&](std::size_t first, std::vector<::fxr::render_command>& list,
                               const std::array<float, 4>& begun, const std::array<float, 4>& drawn) {
            if (!held || !limit_field) return;
            for (std::size_t k = first; k < list.size(); ++k) {
                const auto& box = list[k].kind_ == ::fxr::command_kind::begin_pass ? begun : drawn;
                std::copy(box.begin(), box.end(), list[k].scissor_);
            }
        };
        const morph_view& view = m_manager->get_morph(morph);
        std::size_t first = commands.size();
        encode_begin_pass(uint32_t(view.draw_pass), commands);
        for (const auto& e : entities) {
            const auto [warp, material] = warp_of(e);
            if (warp == nullptr) continue;
            encode_mesh_draws(uint32_t(warp->get_render_handle()), uint32_t(material->get_render_handle()),
                              low_commands_mask, uint32_t(static_cast<const entity&>(*e).get_draw_id()), commands,
                              instances);
        }
        const std::array<float, 4> begun = held ? widened(resolve_reach) : std::array<float, 4>{};
        limit(first, commands, begun, begun);
        first = commands.size();
        encode_begin_pass(uint32_t(view.horizontal_blur_pass), commands);
        encode_mesh_draws(uint32_t(view.mesh), uint32_t(view.horizontal_blur_shader), low_commands_mask, 0, commands,
                          0);
        encode_begin_pass(uint32_t(view.vertical_blur_pass), commands);
        encode_mesh_draws(uint32_t(view.mesh), uint32_t(view.vertical_blur_shader), low_commands_mask, 1, commands, 0);
        limit(first, commands, begun, held ? widened(blur_reach) : std::array<float, 4>{});
    }
}

} // namespace vnt
