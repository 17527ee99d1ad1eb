#pragma once
// Expression triggers: yes/no facial expression states decided, frame by frame, from the action-unit
// coefficients of the first tracked face. Each adds one event per frame to the frame being completed
// (second phase), and nothing to a frame without a face-tracking result. Without usable action units
// (none, no face record, or a coefficient vector too short for the trigger) the boolean triggers say
// false and both eyes count as open. No state; tasks run on the task library's pool.
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

// Indices into the 51 action-unit coefficients.
namespace action_unit {
inline constexpr int brow_down_right = 0;
inline constexpr int brow_down_left = 1;
inline constexpr int brow_outer_up_right = 3;
inline constexpr int brow_outer_up_left = 4;
inline constexpr int jaw_open = 11;
inline constexpr int mouth_close = 12;
inline constexpr int mouth_funnel = 13;
inline constexpr int mouth_smile_right = 17;
inline constexpr int mouth_smile_left = 18;
inline constexpr int eye_blink_right = 37;
inline constexpr int eye_blink_left = 38;
} // namespace action_unit

// A trigger that adds event_t holding test(coefficients) to the target frame; it runs inline (see
// base.hpp).
template <typename self_t, typename event_t>
class boolean_trigger : public base<self_t> {
public:
    explicit boolean_trigger(const char* name) : base<self_t>(name) { this->run_inline(); }
    void postprocess_impl(frame_data& target, frame_data& other) override;

protected:
    // The highest coefficient index the test reads.
    virtual int highest_index() const = 0;
    virtual bool test(const std::vector<float>& c) const = 0;
};

class open_mouth : public boolean_trigger<open_mouth, mouth_open_event> {
public:
    open_mouth() : boolean_trigger("OpenMouthTrigger") {}

protected:
    int highest_index() const override { return action_unit::mouth_funnel; }
    bool test(const std::vector<float>& c) const override;
};

class smile : public boolean_trigger<smile, smile_event> {
public:
    smile() : boolean_trigger("SmileTrigger") {}

protected:
    int highest_index() const override { return action_unit::mouth_smile_left; }
    bool test(const std::vector<float>& c) const override;
};

class raised_brows : public boolean_trigger<raised_brows, brows_raised_event> {
public:
    raised_brows() : boolean_trigger("RaisedBrowsTrigger") {}

protected:
    int highest_index() const override { return action_unit::brow_outer_up_left; }
    bool test(const std::vector<float>& c) const override;
};

class shifted_brows : public boolean_trigger<shifted_brows, brows_shifted_event> {
public:
    shifted_brows() : boolean_trigger("ShiftedBrowsTrigger") {}

protected:
    int highest_index() const override { return action_unit::brow_down_left; }
    bool test(const std::vector<float>& c) const override;
};

// Adds a vnt::eye_state: first flag false when EyeBlinkRight > 0.4, second when EyeBlinkLeft > 0.4.
// Runs inline.
class eyes_closed : public base<eyes_closed> {
public:
    eyes_closed() : base("EyesClosedTrigger") { run_inline(); }
    void postprocess_impl(frame_data& target, frame_data& other) override;
};

} // namespace vnt::features
