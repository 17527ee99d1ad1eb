#pragma once
// The action-units feature: for every face record of the frame's recognition result, the smoothed
// head rotation and the 51 action-unit weights (vnt/recognizer/internal/features/face/
// action_unit_estimator.hpp), published in the postprocess step as one vnt::action_units_data.
// An absent face slot gets a default record (zero rotation, no weights). A frame that already
// carries action units (from the host) is left alone; a frame without a recognition result gets
// none.
//
// Each face slot seen in the previous frame keeps its own smoothing state; a slot that appears (or
// comes back after a gap) starts afresh, one that goes absent loses its state, and `clean` drops
// them all. Touched only by the feature's own postprocess and clean steps.
#include <cstdint>
#include <unordered_map>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/action_unit_estimator.hpp"

namespace vnt::features {

class actionunits : public base<actionunits> {
public:
    actionunits() : base("actionunits") {}

    void postprocess_impl(frame_data& frame, frame_data& previous) override;
    void clean_impl() override { known_faces.clear(); }

    // The face slots of the previous frame, with their smoothing state.
    std::unordered_map<uint32_t, action_unit_state> known_faces;
};

} // namespace vnt::features
