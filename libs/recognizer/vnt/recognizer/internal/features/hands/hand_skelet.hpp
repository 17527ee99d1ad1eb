#pragma once
// The hand skeleton: a recognizer feature that tracks one hand and publishes its 21 landmarks as a
// hand_skelet_result (landmarks in the landmark network's input pixels, the basis mapping the
// frame's space onto that input, mirror and turn included; the next frame's crop in the frame's
// space).
//
// Searching: at most every 200 ms of the clock (every frame in offline mode), on frames that carry
// no palm yet, the embedded hand detector looks for a palm; its square, turned by the palm's angle
// and mirrored left to right, is cropped for the landmark network ("flow/hand_landmark.tflite":
// RGB in 0..1; 21 x (x, y, z) in input pixels, the hand's presence probability, a third output that
// is not used). Tracking: the crop comes from the last skeleton (twice the extent of the palm and
// the fingers' bases, turned with the hand, moved a little towards the fingers). A presence below
// 0.6 ends the track. A skeleton is published when it moved on average less than 1/18 of the
// frame's shorter side since the previous one (so a new hand from its second frame on), or, for
// a wrist at the origin, when the previous skeleton's fingers lie in order; nothing smooths the
// landmarks. A palm square that maps to no area ends the frame without result, still searching.
//
// Threads: one frame at a time, no lock. The clock (whole milliseconds) is the steady clock unless
// a test hands in its own. Errors: the constructors throw what the runners and the resource lookup
// throw.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

// The next crop from 21 points (x, y pairs in the frame's space): the square and its angle in
// degrees (0 with the knuckles above the wrist, 90 to its right, -180 below).
struct skeleton_roi {
    pixel_rect rect;
    float angle = 0.f;
};
skeleton_roi roi_from_skeleton(const std::array<float, 42>& points);
// The acceptance test over two skeletons of 63 values (x, y, z per landmark) and a length m.
bool skeleton_is_stable(const std::array<float, 63>& previous, const std::array<float, 63>& current, float m);
bool fingers_in_order(const std::array<float, 63>& skeleton);
bool skeleton_moved_little(const std::array<float, 63>& previous, const std::array<float, 63>& current, float m);

template <typename runner_t>
class hand_skelet;

template <>
class hand_skelet<nn::tflite_runner> : public base<hand_skelet<nn::tflite_runner>> {
public:
    using clock_ms = std::function<int64_t()>;

    explicit hand_skelet(options_storage& options);
    hand_skelet(options_storage& options, clock_ms clock);
    ~hand_skelet() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

    // Whether the next frame searches for a palm.
    bool searching() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class hand_skelet<nn::dummy_runner> : public base<hand_skelet<nn::dummy_runner>> {
public:
    hand_skelet() : base("HandSkeletDummy") {}
    explicit hand_skelet(options_storage&) : hand_skelet() {}
    void process_impl(frame_data& frame) override { frame.add_new_data<hand_skelet_result>(); }
};

} // namespace vnt::features
