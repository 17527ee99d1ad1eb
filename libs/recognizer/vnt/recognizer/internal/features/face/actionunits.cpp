/*
 * Turns the frame's face recognition result into one action-unit event, with one record per face
 * in the same order. A face that passes the mesh and pose check has its rotation smoothed first,
 * and the smoothed angles then feed the weight estimate. Both steps share the state kept in
 * known_faces under the face's index.
 */
#include "vnt/recognizer/internal/features/face/actionunits.hpp"

#include "vnt/head_model/tables.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

constexpr std::size_t mesh_values = head_model_data::vertex_count * 3;

} // namespace

void actionunits::postprocess_impl(frame_data& frame, frame_data&) {
    if (frame.try_get_data<action_units_data>()) return;
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result) return;
    auto event = make_unique_event<action_units_data>();
    event->units.assign(result->faces.size(), interfaces::action_units(0.f, 0.f, 0.f, {}));
    for (std::size_t i = 0; i < result->faces.size(); ++i) {
        const auto& face = result->faces[i];
        const auto slot = static_cast<uint32_t>(i);
        // A face without a full mesh or pose is measured as absent.
        const bool present =
            face.face_rect.valid != 0 && face.vertices.size() >= mesh_values && face.latents.size() >= 7;
        if (!present) {
            known_faces.erase(slot);
            continue;
        }
        auto& record = event->units[i];
        record.weights.assign(51, 0.f);
        // Must be read before operator[] below inserts the slot; afterwards the count would be 1
        // and a new face would not be reset.
        const bool first = !known_faces.count(slot);
        auto& state = known_faces[slot];
        smooth_head_angles(state, face.latents[0], face.latents[1], face.latents[2], &record.rotation_0,
                           &record.rotation_1, &record.rotation_2, first);
        // The estimator needs a full mesh, so a missing or short filtered one falls back to the
        // raw vertices.
        const auto& measured = face.filtered_vertices.size() >= mesh_values ? face.filtered_vertices : face.vertices;
        estimate_action_units(state, face.vertices.data(), measured.data(), record.weights.data(), face.latents[6],
                              {record.rotation_0, record.rotation_1, record.rotation_2}, first);
    }
    frame.add_data(std::move(event));
}

} // namespace vnt::features
