/*
 * Three per-frame updaters turn face recognition results into scene state: action-unit weights go
 * to a parameter list of the render engine, mouth, smile, brow and eye events go to a face
 * tracker, and tracked face vertices go to the warp meshes of beauty and lips morphs. Each reads
 * what it needs from the frame by type and leaves the scene as it was when that data is absent.
 * The morph part also depends on tables that must have been installed beforehand, since it only
 * fetches the current snapshot and never loads one.
 */
#include <algorithm>
#include <cmath>

#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/scene/internal/updaters/updaters.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt {

namespace {

// Keys for warn_once, one per reason to skip a morph; beauty and lips have separate keys for a
// vertex list that is too short.
enum skip : unsigned {
    tracker_without_face,
    tables_not_loaded,
    short_vertex_list,
    beauty_on_plain_morphing,
    short_lips_vertex_list,
};

// Upper limit on the list elements written; at four floats each, that is at most 52 weight slots.
constexpr uint32_t au_elements = 13;

} // namespace

// Only the first entry of the units is used. Slot i of the output takes the weight that indices[i]
// names, and four consecutive slots form one element: slots 4 to 7 go to element 1, for example.
void action_units_updater::update(scene& s, const frame_data& frame, glm::quat, int64_t) {
    const auto& params = s.get_action_units_params();
    if (params.get_handler() == -1) return;
    const auto* data = frame.try_get_data<action_units_data>();
    if (!data || data->units.empty()) return;
    const auto& weights = data->units.front().weights;
    const auto& indices = params.get_indices();
    // The handler is a signed value with -1 for "none", already ruled out above. Going through
    // uint32_t keeps the widening to 64 bits free of sign extension.
    const uint64_t handler = uint64_t(uint32_t(params.get_handler()));
    for (std::size_t i = 0; i < weights.size() && i / 4 < au_elements; i += 4) {
        float v[4];
        for (std::size_t j = 0; j < 4; ++j) {
            v[j] = 0.f;
            // A slot without an index, or with an index outside the weights, stays 0, so a short
            // index list or a weight count that is not a multiple of four still gives a complete
            // element.
            if (i + j < indices.size()) {
                const int32_t index = indices[i + j];
                if (index >= 0 && std::size_t(index) < weights.size()) v[j] = weights[std::size_t(index)];
            }
        }
        s.get_render_engine()->set_parameter(handler, uint32_t(i / 4), v);
    }
}

// Only the first face tracker met in the traversal receives the triggers. Events that are absent
// from the frame count as false, so a trigger is cleared as soon as its event stops arriving.
void triggers_updater::update(scene& s, const frame_data& frame, glm::quat, int64_t) {
    components::face_tracker* first = nullptr;
    traverse_descendants(*s.get_root_entity(), [&](entity& e) {
        if (!first && e.get_component<components::face_tracker>())
            first = e.get_component<components::face_tracker>().get();
    });
    if (!first) return;
    // The argument is a null pointer that carries only its type: it selects the event to look up
    // and is never dereferenced.
    const auto flag = [&frame](auto* tag) {
        using event_t = std::remove_pointer_t<decltype(tag)>;
        const auto* e = frame.try_get_data<event_t>();
        return e != nullptr && e->value;
    };
    // Without an eye state both eyes count as open.
    interfaces::eyes_status eyes{true, true};
    if (const auto* state = frame.try_get_data<eye_state>()) eyes = {state->left_open, state->right_open};
    first->set_triggers(flag(static_cast<mouth_open_event*>(nullptr)), flag(static_cast<smile_event*>(nullptr)),
                        flag(static_cast<brows_raised_event*>(nullptr)),
                        flag(static_cast<brows_shifted_event*>(nullptr)), eyes);
}

// For each tracker with a face, walks the entities below it and rebuilds the warp mesh of every
// drawn beauty or lips morph. A return inside the inner lambda skips one morph only; the traversal
// goes on with the next entity.
void morphs_updater::update(scene& s, const frame_data& frame, glm::quat, int64_t) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    std::shared_ptr<const morph_tables> tables;
    traverse_descendants(*s.get_root_entity(), [&](entity& tracked) {
        auto& tracker = tracked.get_component<components::face_tracker>();
        if (!tracker || !tracker->has_face()) return;
        const auto face = tracker->get_face();
        if (!face) {
            warn_once(tracker_without_face, "A face tracker without a face is skipped: " + tracked.get_name());
            return;
        }
        // A negative face index becomes a huge unsigned value (-1 gives 4294967295), so the single
        // comparison below rejects it together with indices past the recognized faces.
        const auto k = std::size_t(uint32_t(face->get_index()));
        if (!result || k >= result->faces.size()) return;
        const std::vector<float>& vertices = result->faces[k].vertices;
        traverse_descendants(tracked, [&](entity& d) {
            auto& morphing = d.get_component<components::face_morphing>();
            // A morph nobody draws this frame (inactive or hidden) keeps its last warp mesh.
            if (!morphing || !d.is_active() || !morphing->is_visible()) return;
            auto morph = std::dynamic_pointer_cast<assets::morphing>(morphing->get_morphing());
            if (!morph || morph->get_morphing_type() == interfaces::morphing_type::MESH) return;
            // Fetched at the first morph that needs it and then kept for the rest of this update,
            // so all morphs of a frame work from the same snapshot even if new tables are
            // installed meanwhile.
            if (!tables) tables = get_morph_tables();
            if (!tables) {
                warn_once(tables_not_loaded, "The beauty and lips morph tables are not loaded: morphs are skipped");
                return;
            }
            auto warp = std::dynamic_pointer_cast<assets::mesh>(morph->get_warp_mesh());
            if (morph->get_morphing_type() == interfaces::morphing_type::BEAUTY) {
                auto beauty = std::dynamic_pointer_cast<components::beauty_morphing>(morphing);
                if (!beauty) {
                    warn_once(beauty_on_plain_morphing,
                              "A beauty morph on a plain face morphing is skipped: " + d.get_name());
                    return;
                }
                const float fw = beauty->get_face_weight();
                const float ew = beauty->get_eyes_weight();
                const float nw = beauty->get_nose_weight();
                const auto& xf = d.get_component<components::transformation>();
                const float z = xf ? xf->get_world_matrix()[3][2] : 0.f;
                // The entity's depth picks between two sets of face displacements: u is 0 up to
                // dist 500 and 1 from 600 on, with a linear blend between. World z = -663 gives
                // dist 550 and u = 0.5.
                const float dist = -z - 113.f;
                const float u = std::clamp((dist - 500.f) / 100.f, 0.f, 1.f);
                // For face weights from 0 to 1, v rises to 1 at 0.5 and falls back to 0 at 1,
                // while t stays 0 up to 0.5 and then rises to 1. Weight 0.75 gives v = t = 0.5,
                // and with u = 0.5 the first four entries of w are 0.25 each.
                const float v = 1.f - std::fabs(2.f * fw - 1.f);
                const float t = std::max(0.f, 2.f * fw - 1.f);
                const float w[6] = {(1.f - u) * v, (1.f - u) * t, u * v, u * t, ew, nw};
                if (!warp || vertices.empty()) return;
                m_output.resize(morph_tables::beauty_count * 6);
                for (std::size_t i = 0; i < morph_tables::beauty_count; ++i) {
                    const std::size_t vi = tables->beauty_indices[i];
                    // Leaving here skips update_vertices, so the mesh is not given a half-filled
                    // buffer. The reference vertices need no such test, because set_morph_tables
                    // checked their size and the indices.
                    if (3 * vi + 2 >= vertices.size()) {
                        warn_once(short_vertex_list, "A face vertex list is too short for the beauty morph");
                        return;
                    }
                    const auto& entry = tables->beauty_vertices[i];
                    float* out = &m_output[6 * i];
                    for (int c = 0; c < 3; ++c) {
                        const float p = vertices[3 * vi + std::size_t(c)];
                        const float r = tables->reference_vertices[3 * vi + std::size_t(c)];
                        // An entry holds a base position and then six displacements, three floats
                        // each. The base moves by the tracked vertex's offset from the reference
                        // face, and the displacements are added with the weights w. Base 10, p 5
                        // and r 4 give before = 11.
                        const float before = entry[std::size_t(c)] + (p - r);
                        float after = before;
                        for (int n = 1; n <= 6; ++n) after += w[n - 1] * entry[std::size_t(3 * n + c)];
                        out[c] = before;
                        out[3 + c] = after;
                    }
                }
            } else {
                // Every type other than MESH and BEAUTY is handled as lips.
                if (!warp || vertices.empty()) return;
                const float weight = morphing->get_weight();
                m_output.resize(morph_tables::lips_count * 6);
                for (std::size_t i = 0; i < morph_tables::lips_count; ++i) {
                    const std::size_t vi = std::size_t(tables->lips_indices[i]);
                    if (3 * vi + 2 >= vertices.size()) {
                        warn_once(short_lips_vertex_list, "A face vertex list is too short for the lips morph");
                        return;
                    }
                    float* out = &m_output[6 * i];
                    for (std::size_t c = 0; c < 3; ++c) {
                        const float p = vertices[3 * vi + c];
                        out[c] = p;
                        // Unlike the beauty morph, this starts from the tracked vertex itself: p =
                        // 2, weight 0.5 and displacement 0.4 give 2 before and 2.2 after.
                        out[3 + c] = p + weight * tables->lips_displacements[i][c];
                    }
                }
            }
            // The data is a view into m_output, which the next morph of the same traversal resizes
            // and overwrites.
            warp->update_vertices(data_t::create_non_owning(reinterpret_cast<unsigned char*>(m_output.data()),
                                                            m_output.size() * sizeof(float)));
        });
    });
}

} // namespace vnt
