#include "vnt/recognizer/internal/features/other/triggers.hpp"

namespace vnt::features {

namespace {

// The first face's coefficients when they hold index `highest`, else null.
const std::vector<float>* first_face_coefficients(const frame_data& frame, int highest) {
    const auto* units = frame.try_get_data<action_units_data>();
    if (!units || units->units.empty()) return nullptr;
    const auto& coefficients = units->units.front().weights;
    if (coefficients.size() <= static_cast<std::size_t>(highest)) return nullptr;
    return &coefficients;
}

// Comparisons are made in double against double thresholds.
bool above(float value, double threshold) { return static_cast<double>(value) > threshold; }

} // namespace

template <typename self_t, typename event_t>
void boolean_trigger<self_t, event_t>::postprocess_impl(frame_data& target, frame_data&) {
    if (!target.try_get_data<frx_recognition_result>()) return;
    bool value = false;
    if (const auto* c = first_face_coefficients(target, highest_index())) value = test(*c);
    target.add_new_data<event_t>(value);
}

bool open_mouth::test(const std::vector<float>& c) const {
    const float opening = c[action_unit::jaw_open] - c[action_unit::mouth_close] + c[action_unit::mouth_funnel];
    return above(opening, 0.4);
}

bool smile::test(const std::vector<float>& c) const {
    return above(c[action_unit::mouth_smile_right], 0.2) && above(c[action_unit::mouth_smile_left], 0.2);
}

bool raised_brows::test(const std::vector<float>& c) const {
    return above(c[action_unit::brow_outer_up_right], 0.6) || above(c[action_unit::brow_outer_up_left], 0.6);
}

bool shifted_brows::test(const std::vector<float>& c) const {
    return above(c[action_unit::brow_down_right], 0.4) || above(c[action_unit::brow_down_left], 0.4);
}

void eyes_closed::postprocess_impl(frame_data& target, frame_data&) {
    if (!target.try_get_data<frx_recognition_result>()) return;
    auto state = make_unique_event<eye_state>();
    if (const auto* c = first_face_coefficients(target, action_unit::eye_blink_left)) {
        state->left_open = !above((*c)[action_unit::eye_blink_right], 0.4);
        state->right_open = !above((*c)[action_unit::eye_blink_left], 0.4);
    }
    target.add_data(std::move(state));
}

template class boolean_trigger<open_mouth, mouth_open_event>;
template class boolean_trigger<smile, smile_event>;
template class boolean_trigger<raised_brows, brows_raised_event>;
template class boolean_trigger<shifted_brows, brows_shifted_event>;

} // namespace vnt::features
