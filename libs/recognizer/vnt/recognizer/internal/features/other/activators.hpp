#pragma once
// Correction activators: each puts one marker event without payload into every frame it processes,
// so the face-tracking feature runs the matching optional step. Activating or deactivating the
// activator is the whole switch. No state, no condition; they run inline (see base.hpp).
#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

// Adds one marker_t (a pooled empty event) to the frame in the first phase.
template <typename self_t, typename marker_t>
class marker_activator : public base<self_t> {
public:
    explicit marker_activator(const char* name) : base<self_t>(name) { this->run_inline(); }
    void process_impl(frame_data& frame) override { frame.add_new_data<marker_t>(); }
};

class eyes_correction_activator : public marker_activator<eyes_correction_activator, eyes_correction_event> {
public:
    eyes_correction_activator() : marker_activator("EyesCorrectionActivator") {}
};

class lips_correction_activator : public marker_activator<lips_correction_activator, lips_correction_event> {
public:
    lips_correction_activator() : marker_activator("LipsCorrectionActivator") {}
};

class face_mesh_correction_activator
    : public marker_activator<face_mesh_correction_activator, face_mesh_correction_event> {
public:
    face_mesh_correction_activator() : marker_activator("FaceMeshCorrectionActivator") {}
};

class ears_correction_activator : public marker_activator<ears_correction_activator, ears_correction_event> {
public:
    ears_correction_activator() : marker_activator("EarsCorrectionActivator") {}
};

class actionunits_antijitter_activator
    : public marker_activator<actionunits_antijitter_activator, action_units_antijitter_event> {
public:
    actionunits_antijitter_activator() : marker_activator("ActionUnitsAntijitterActivator") {}
};

} // namespace vnt::features
