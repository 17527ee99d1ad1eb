#pragma once
// Textured nails (public feature 27): tells the scene where to draw one textured nail mesh on each
// visible fingernail. It runs no network: it joins the frame's hand skeleton with its nail
// segmentation, gives each nail to the nearest fingertip (twice the square root of its pixel count
// must exceed the distance; a later nail wins), fits the nail strip to the nail in its finger's
// orientation (the hand model's nail rotations), smooths each finger's nail over the frames and
// publishes a `textured_nails_transforms`.
//
// A frame without a skeleton, a nail result or an image, or whose hand hangs too far over the
// image's edges or bends a finger, gets nothing and changes no state. Frame times come from the
// frame's host time stamp (microseconds) or, without one, the recognizer's clock; once 20 nails have
// been placed the frame rate is measured once and sets the filters' frequency and parameters.
//
// Threads: one frame at a time, as the recognizer runs features.
#include <array>
#include <memory>
#include <optional>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/hands/hand_model.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

// The five nail rotations of a hand (3 x 21 landmark matrix: image x, y and depth in pixels), of the
// mirrored hand model when `mirrored`.
class nail_rotation_source {
public:
    virtual ~nail_rotation_source() = default;
    virtual hand_model::nail_rotations rotations(const hand_model::landmark_matrix& landmarks, bool mirrored) const = 0;
};

// The built-in hand model and its mirror image.
std::unique_ptr<nail_rotation_source> make_hand_model_rotations();

template <typename runner_t>
class textured_nails;

template <>
class textured_nails<nn::tflite_runner> : public base<textured_nails<nn::tflite_runner>> {
public:
    textured_nails();
    explicit textured_nails(std::unique_ptr<nail_rotation_source> rotations);
    ~textured_nails() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

    // The measured frame rate, once measured.
    std::optional<double> frame_rate() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

template <>
class textured_nails<nn::dummy_runner> : public base<textured_nails<nn::dummy_runner>> {
public:
    textured_nails() : base("NailsDummy") {}
};

} // namespace vnt::features
