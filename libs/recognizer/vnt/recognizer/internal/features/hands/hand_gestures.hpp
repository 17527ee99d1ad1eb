#pragma once
// Hand gestures: a recognizer feature that classifies the frame's hand skeleton into one of six
// gestures (no gesture, like, ok, palm, rock, victory) with a small network and publishes the class
// as a hand_gesture_event on every frame that carries a skeleton.
//
// The network ("flow/hand_gestures.tflite") reads 42 values, the x of the 21 landmarks then their
// y, each mapped from 0..1 to -1..1, and answers one score per class; the first highest score wins
// (a score that is not a number never wins). No state between frames.
//
// The model may be missing from an installation (no public model classifies these gestures): the
// constructor then logs one WARNING per process, "Model not available: flow/hand_gestures.tflite",
// and the feature publishes nothing, so an effect asking for gestures keeps its hand skeleton. A
// model whose tensors do not hold 42 inputs and 6 outputs is refused the same way, the warning
// naming the failed condition.
//
// Threads: one frame at a time, no lock.
#include <array>
#include <cstddef>
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

inline constexpr std::size_t gesture_input_size = 42;
inline constexpr std::size_t gesture_output_size = 6;

// The network input of a skeleton: x x 2 - 1 of each landmark, then y x 2 - 1.
std::array<float, gesture_input_size> gesture_input(const hand_skelet_result& skeleton);
// The first index of the highest score.
gestures_t choose_gesture(const float* scores, std::size_t count);

template <typename runner_t>
class hand_gestures;

template <>
class hand_gestures<nn::tflite_runner> : public base<hand_gestures<nn::tflite_runner>> {
public:
    hand_gestures();
    ~hand_gestures() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override {}

    // Whether a usable model was found.
    bool available() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class hand_gestures<nn::dummy_runner> : public base<hand_gestures<nn::dummy_runner>> {
public:
    hand_gestures() : base("HandGesturesDummy") {}
};

} // namespace vnt::features
