#pragma once
// The face prior network: the first landmarks of a newly detected face. `predict` crops the face's
// box (in the frame's basis; widened by a tenth of its width on each side, a third of its height
// above and a tenth below, then made square about its middle), runs "flow/frx_prior.tflite" on the
// crop (RGB 0..255, black outside the frame) and returns the network's 42 points (x, y normalised
// to the input width, in the order of the prior list: landmarks 0-36, 39, 42, 45, 48, 54) with the
// transformation from the frame's basis into the crop.
//
// A feature of the registry whose per-frame steps do nothing; the face tracker calls `predict`.
// The model is loaded at construction (a missing file is the resource manager's error, thrown);
// a runner that is not valid gives the empty result. Threads: one call at a time; no lock.
#include <memory>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt {

struct frx_prior_result {
    transformation transform; // frame basis -> network input
    pixel_rect face_rect;     // the box that was passed in
    std::vector<float> points;
    int32_t input_size = 0; // network input width: points x input_size are input pixels
};

} // namespace vnt

namespace vnt::features {

// The square crop of a face box that the prior network sees.
pixel_rect frx_prior_crop(const pixel_rect& face_box);

template <typename runner_t>
class frx_prior_nn;

template <>
class frx_prior_nn<nn::tflite_runner> : public base<frx_prior_nn<nn::tflite_runner>> {
public:
    explicit frx_prior_nn(options_storage& options);
    ~frx_prior_nn() override;

    frx_prior_result predict(const frame_data& frame, const pixel_rect& face_box);
    void clean_impl() override;

private:
    struct impl;
    options_storage* m_options;
    std::unique_ptr<impl> m_impl;
};

template <>
class frx_prior_nn<nn::dummy_runner> : public base<frx_prior_nn<nn::dummy_runner>> {
public:
    frx_prior_nn() : base("frx_prior_nnDummy") {}
    explicit frx_prior_nn(options_storage&) : frx_prior_nn() {}
};

} // namespace vnt::features
