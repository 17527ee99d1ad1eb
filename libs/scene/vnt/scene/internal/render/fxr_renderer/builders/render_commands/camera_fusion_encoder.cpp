/*
 * Lets draws that sample a camera composer's texture read the camera planes directly, so the
 * composer can skip its own pass. At the build, preprocess derives shader variants for each
 * composer whose materials all allow it and keeps their pipelines by layout and conversion. The
 * first encode_commands drops variants that failed to build; every call then decides per composer
 * whether to fold, records this frame's readers and tells the composer. pipeline_for only looks up
 * that record, so it must be asked after encode_commands has run for the frame.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/camera_fusion_encoder.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/images/camera_composer.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/camera_fusion_source.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_builder.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {
namespace {

using layout = assets::camera_material::layout;
using camera_fusion::count_words;
using camera_fusion::fused_fragment;
using camera_fusion::is_identifier;
using camera_fusion::mapped_fragment;
using camera_fusion::mapped_vertex;

// Marks a variant slot that was not made or was dropped. Pipeline_for tests for it to fall back to
// a simpler variant, and a reader whose plain slot holds it prevents folding.
constexpr uint32_t no_pipeline = ~uint32_t(0);

// Every material of every sub-geometry of every entity (active only, or all) with a mesh in the
// render list's layers, once per task that draws the layer; more than the encoder may draw (hidden
// instances, sub-geometry filters), never less.
template <typename Visit>
void visit_render_list_materials(const scene& scene, bool active_only, Visit&& visit) {
    // Without a render list nothing is visited, so no material counts as drawn: preprocess then
    // keeps no composer with materials and encode_commands folds none.
    const auto& rl = scene.get_engine_render_list();
    if (!rl) return;
    for (const auto& task : rl->get_tasks()) {
        if (!task.layer) continue;
        for (const auto& e : task.layer->get_entities_ref()) {
            if ((active_only && !e->is_active()) || !e->has_component<components::mesh_instance>()) continue;
            const auto& instance = e->get_component<components::mesh_instance>();
            const auto& mesh = instance->get_engine_mesh();
            if (!mesh) continue;
            for (const auto& name : mesh->get_sub_geometries_ref()) {
                const auto material = instance->get_sub_geometry_material(name);
                // The visitor receives null for a sub-geometry without a material or with one of
                // another class, so each callback tests the pointer first.
                visit(dynamic_cast<const assets::material*>(material.get()));
            }
        }
    }
}

const char* layout_define(layout l) {
    switch (l) {
    case layout::nv12:
        return "VNT_CAMERA_NV12";
    case layout::i420:
        return "VNT_CAMERA_I420";
    case layout::rgb:
        return "VNT_CAMERA_RGB";
    case layout::bgr:
        return "VNT_CAMERA_BGR";
    case layout::argb:
        return "VNT_CAMERA_ARGB";
    // No define exists for this value. The null result makes preprocess skip the slot, which
    // therefore stays at no_pipeline.
    case layout::any:
        break;
    }
    return nullptr;
}

// NV12 conversions fill the first half of the array and I420 ones the second: if there were 4
// conversions, conversion 1 would be slot 1 for NV12 and slot 5 for I420. Other layouts also get a
// number here, but pipeline_for reads it only for the two YUV layouts.
std::size_t converted_index(layout l, std::size_t conversion) {
    return (l == layout::i420 ? assets::camera_material::yuv_conversion_count : 0) + conversion;
}

} // namespace

camera_fusion_encoder::camera_fusion_encoder(fxr_resources_manager* manager, backend_context* context)
    : render_commands_encoder(manager), m_context(context) {}

void camera_fusion_encoder::preprocess(const scene& scene, uint64_t&, uint64_t&) {
    // A new build discards the old variants, and resetting m_checked makes the next
    // encode_commands look at the build errors of the new ones.
    m_composers.clear();
    m_checked = false;
    std::vector<const assets::material*> drawn;
    // Inactive entities are included because they may be activated after the build, when no
    // variant can be added for them any more by the per-frame code.
    visit_render_list_materials(scene, false, [&](const assets::material* m) {
        if (m && std::find(drawn.begin(), drawn.end(), m) == drawn.end()) drawn.push_back(m);
    });
    std::string block;
    for (const auto& [name, image] : scene.get_engine_asset_manager()->get_images()) {
        if (image->get_image_type() != interfaces::image_type::PROCEDURAL_TEXTURE) continue;
        auto* texture = dynamic_cast<assets::camera_composer*>(image.get());
        if (!texture || texture->get_materials().empty()) continue;
        // The shared GLSL text is loaded once, at the first composer that has materials, so a
        // scene without one does not load it.
        if (block.empty()) block = resource_manager::instance().get_shader("vnt_shaders/vnt/lib/camera_fused.glsl");
        composer c{texture, {}, {}};
        bool qualifies = true;
        for (const assets::material* m : texture->get_materials()) {
            const auto images = m->get_images();
            const auto held = std::count(images.begin(), images.end(), image);
            // One unsuitable material rules out the whole composer, since its texture would have
            // to be drawn for that material anyway. Holding the composer in two samplers, not
            // being reachable from the render list, or having no shader to derive from each count
            // as unsuitable.
            if (held != 1 || std::find(drawn.begin(), drawn.end(), m) == drawn.end() ||
                m->get_render_handle() == no_handler) {
                qualifies = false;
                break;
            }
            // Images and samplers run in parallel, so the position of the composer among the
            // images also gives its sampler name. The count of exactly one above guarantees that
            // the find succeeds.
            const std::size_t sampler = std::size_t(std::find(images.begin(), images.end(), image) - images.begin());
            const std::string sampler_name = m->get_samplers()[sampler];
            auto* shaders = m_context->get_shader_builder();
            const auto sources = shaders->get_sources(m->get_render_handle());
            const std::string& vertex = sources.first;
            const std::string& fragment = sources.second;
            // A vertex stage that reads the camera needs the composer's texture drawn.
            if (!is_identifier(sampler_name) || count_words(vertex, sampler_name) != 0) {
                qualifies = false;
                break;
            }
            user u{m, sampler_name, {}, {}, {}, {}};
            // The braces leave zeros in the arrays, and zero would be taken for a real pipeline
            // because only no_pipeline means none.
            u.pipelines.fill(no_pipeline);
            u.converted.fill(no_pipeline);
            u.mapped.fill(no_pipeline);
            u.converted_mapped.fill(no_pipeline);
            // One variant of the material's shader: the camera layout's planes, with `defines`; a
            // mapped one with the coordinate work in the vertex stage.
            const auto build = [&](layout l, const std::string& defines, const std::string& suffix,
                                   bool mapped) -> uint32_t {
                // mapped_fragment writes the name of the coordinate input here, and mapped_vertex
                // needs it to compute from the matching output. The fragment must therefore be
                // rewritten first.
                std::string input, vertex_source = vertex;
                const std::string fused = mapped ? mapped_fragment(fragment, sampler_name, defines + block, input)
                                                 : fused_fragment(fragment, sampler_name, defines + block);
                // An empty result means the source does not have the shape the rewrite needs; no
                // shader is created for it.
                if (fused.empty()) return no_pipeline;
                if (mapped) {
                    vertex_source = mapped_vertex(vertex, input);
                    if (vertex_source.empty()) return no_pipeline;
                }
                shader_desc desc;
                desc.name = m->get_name() + "_camera_fused_" + suffix + (mapped ? "_mapped" : "");
                desc.state = m->get_state();
                desc.defines = m->get_defines();
                desc.topology = uint32_t(m->get_geometry_topology());
                desc.sources = {{{vertex_source, m->get_vs_path()}, {fused, m->get_fs_path()}}};
                const auto samplers = m->get_samplers();
                // The material's samplers come first and in their own order. The composer's
                // texture stays among them although its pixels are no longer read, because the
                // rewritten fragment still calls textureSize on that sampler.
                for (std::size_t i = 0; i < samplers.size(); ++i) {
                    const auto* held_image = dynamic_cast<const assets::image*>(images[i].get());
                    desc.samplers.push_back(
                        {samplers[i], held_image ? held_image->get_texture_id() : no_handler, held_image != nullptr});
                }
                const auto planes = texture->get_camera_textures(); // y, u, v, uv, rgba
                const auto plane = [&](const char* sampler_name, std::size_t i) {
                    desc.samplers.push_back({sampler_name, planes[i]->get_texture_id(), true});
                };
                // The plane numbers follow the order y, u, v, uv, rgba: NV12 takes 0 and 3, I420
                // takes 0, 1 and 2, and the packed layouts take 4.
                if (l == layout::nv12) {
                    plane("vnt_fused_y", 0);
                    plane("vnt_fused_uv", 3);
                } else if (l == layout::i420) {
                    plane("vnt_fused_y", 0);
                    plane("vnt_fused_u", 1);
                    plane("vnt_fused_v", 2);
                } else {
                    plane("vnt_fused_rgb", 4);
                }
                const uint64_t pipeline = shaders->create_shader(desc);
                // Registered as a follower of the material's own shader so that sampler changes
                // made to the material later reach the variant too.
                shaders->add_follower(m->get_render_handle(), pipeline);
                return uint32_t(pipeline);
            };
            for (std::size_t l = 0; l < u.pipelines.size(); ++l) {
                const char* define = layout_define(layout(l));
                if (!define) continue;
                const std::string layout_line = "#define " + std::string(define) + "\n";
                u.pipelines[l] = build(layout(l), layout_line, std::to_string(l), false);
                // The plain variant is the fallback for all the others, so a material without it
                // disqualifies the composer. The text test does not depend on the layout, so a
                // source that fails does so on the first layout tried.
                if (u.pipelines[l] == no_pipeline) {
                    qualifies = false;
                    break;
                }
                // A missing mapped variant is acceptable: the slot keeps no_pipeline and the plain
                // one draws.
                u.mapped[l] = build(layout(l), layout_line, std::to_string(l), true);
                if (layout(l) != layout::nv12 && layout(l) != layout::i420) continue;
                for (std::size_t k = 0; k < assets::camera_material::yuv_conversion_count; ++k) {
                    const std::string defines = layout_line + "#define VNT_CAMERA_CONVERSION " +
                                                assets::camera_material::yuv_conversion_constant(k) + "\n";
                    // Layout and conversion together keep the names apart: layout 1 with
                    // conversion 2 gives the suffix "1_2".
                    const std::string suffix = std::to_string(l) + "_" + std::to_string(k);
                    u.converted[converted_index(layout(l), k)] = build(layout(l), defines, suffix, false);
                    if (u.mapped[l] != no_pipeline)
                        u.converted_mapped[converted_index(layout(l), k)] = build(layout(l), defines, suffix, true);
                }
            }
            if (!qualifies) break;
            c.users.push_back(u);
        }
        // Only composers whose every material got its plain variants are kept; the others are not
        // touched by encode_commands.
        if (qualifies) m_composers.push_back(std::move(c));
    }
}

// Build errors are known only once the device has built the shaders, which is after preprocess, so
// the check waits for the first frame and runs once per build.
void camera_fusion_encoder::drop_unbuilt_variants() {
    m_checked = true;
    const auto* shaders = m_context->get_shader_builder();
    for (auto& c : m_composers)
        for (auto& u : c.users) {
            std::string layouts;
            const std::string* first_error = nullptr;
            for (std::size_t l = 0; l < u.pipelines.size(); ++l) {
                if (u.pipelines[l] == no_pipeline) continue;
                const std::string* error = shaders->get_build_error(u.pipelines[l]);
                if (!error) continue;
                if (!first_error) first_error = error;
                layouts += std::string(layouts.empty() ? "" : ", ") + layout_define(layout(l));
                // Clearing the plain slot is enough to retire the layout for this material:
                // encode_commands then refuses to fold, and pipeline_for never reaches the
                // constant-conversion or mapped variants of that layout.
                u.pipelines[l] = no_pipeline;
            }
            // A variant with a constant conversion or the mapped coordinate that was not built
            // leaves the one without.
            for (auto* set : {&u.converted, &u.converted_mapped})
                for (auto& pipeline : *set)
                    if (pipeline != no_pipeline && shaders->get_build_error(pipeline)) pipeline = no_pipeline;
            // No warning here, because the plain variant still draws the same picture.
            for (auto& pipeline : u.mapped)
                if (pipeline != no_pipeline && shaders->get_build_error(pipeline)) pipeline = no_pipeline;
            if (first_error)
                logger("render_engine")
                    .warning("material %s: its shader reading the camera itself (%s) could not be built; it draws as "
                             "written, after the camera pass: %s",
                             u.material->get_name().c_str(), layouts.c_str(), first_error->c_str());
        }
}

void camera_fusion_encoder::encode_commands(const scene& scene, std::vector<::fxr::render_command>&) {
    if (!m_checked) drop_unbuilt_variants();
    for (auto ci = m_composers.begin(); ci != m_composers.end(); ++ci) {
        auto& c = *ci;
        // Cleared before any decision, so pipeline_for cannot use last frame's readers if this
        // frame does not fold.
        c.fused.clear();
        const layout l = c.texture->get_layout();
        if (c.texture->get_mode() != 0 || l == layout::any) {
            // The flag is set on this path too; otherwise a composer folded last frame would go on
            // leaving out its pass while its texture is needed.
            c.texture->set_camera_pass_folded(false);
            continue;
        }
        c.layout = std::size_t(l);
        c.converted = converted_index(l, c.texture->get_yuv_conversion());
        // Every material that holds the composer now counts, those given it after the build too.
        const auto& holders = c.texture->get_materials();
        std::vector<const assets::material*> readers;
        bool drawn = false;
        // Unlike at the build, only active entities count, so a hidden reader without a usable
        // variant does not prevent folding.
        visit_render_list_materials(scene, true, [&](const assets::material* m) {
            if (!m || std::find(holders.begin(), holders.end(), m) == holders.end()) return;
            drawn = true;
            if (std::find(readers.begin(), readers.end(), m) == readers.end()) readers.push_back(m);
        });
        // Every reader must be a user with a built variant for the layout, hold the composer only
        // where its variant reads the planes, and stand in for no other composer.
        const auto stands_in = [&](const assets::material* reader) {
            const auto it =
                std::find_if(c.users.begin(), c.users.end(), [&](const user& u) { return u.material == reader; });
            // Only composers before this one are searched: their lists are already this frame's,
            // while later ones still hold the previous frame's. This gives a material that samples
            // two composers to the first that folds, and the second keeps its pass.
            return it != c.users.end() && it->pipelines[c.layout] != no_pipeline &&
                   reader->get_image(it->sampler).get() == c.texture && reader->count_bindings(c.texture) == 1 &&
                   std::none_of(m_composers.begin(), ci, [&](const composer& o) {
                       return std::find(o.fused.begin(), o.fused.end(), reader) != o.fused.end();
                   });
        };
        // Folding is all or nothing: if one of two readers has no variant, both sample the texture
        // and the pass stays. The drawn test is needed because all_of is true for an empty list,
        // which would fold a composer nobody reads.
        if (drawn && std::all_of(readers.begin(), readers.end(), stands_in)) c.fused = std::move(readers);
        // Below a horizontal scale of 1 the picture is cropped and the planes reach beyond the edges
        // where the composer's texture clamps: only the clamping variants draw it.
        c.mapped = !c.fused.empty() && c.texture->get_camera_material()->get_horizontal_scale() >= 1.f;
        c.texture->set_camera_pass_folded(!c.fused.empty());
    }
}

// A material is in the fused list of at most one composer, so the first match decides.
uint32_t camera_fusion_encoder::pipeline_for(const assets::material& m, uint32_t pipeline) const {
    for (const auto& c : m_composers) {
        if (std::find(c.fused.begin(), c.fused.end(), &m) == c.fused.end()) continue;
        for (const auto& u : c.users)
            if (u.material == &m) {
                // A uniform conversion matrix costs more than the coordinate work: a constant one first.
                const bool yuv = layout(c.layout) == layout::nv12 || layout(c.layout) == layout::i420;
                // Fallback order for an uncropped NV12 or I420 frame: constant conversion with
                // mapped coordinates, constant conversion alone, mapped alone, plain. An RGB
                // layout starts at the mapped one, and a cropped frame skips both mapped kinds.
                if (yuv && c.mapped && u.converted_mapped[c.converted] != no_pipeline)
                    return u.converted_mapped[c.converted];
                if (yuv && u.converted[c.converted] != no_pipeline) return u.converted[c.converted];
                if (c.mapped && u.mapped[c.layout] != no_pipeline) return u.mapped[c.layout];
                // Needs no test: encode_commands lists a reader as fused only when this slot holds
                // a pipeline.
                return u.pipelines[c.layout];
            }
    }
    // The material is not folded this frame, so the draw keeps the caller's pipeline and samples
    // the composer's texture if it uses one.
    return pipeline;
}

} // namespace vnt
