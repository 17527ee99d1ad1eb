#pragma once
// Eye segmentation (public feature 5): iris, corneosclera and pupil of both eyes of the first face
// from "flow/eyes_segmentation.tflite" (runner "eye_segmentation"), run once per eye on a crop of
// its six landmarks widened by a third each way and turned by the eye corners; the left eye's crop
// (landmarks 42 to 47) is mirrored so both reach the network alike. Output channels: 0
// corneosclera, 1 iris, 2 pupil (3 unread). Published in this order: `eyes_iris_mask`,
// `eyes_corneosclera_mask`, `eyes_pupil_mask`, each left then right with its eye's transformation.
// No tracker; a frame without a face publishes nothing. A model must take three colour channels and
// answer four; a missing or unfit model gives one warning and no masks, and clean lets it be tried
// again.
#include <memory>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

namespace segm {
struct face_mask_network;
}

template <typename runner_t>
class eye_segmentation;

template <>
class eye_segmentation<nn::tflite_runner> : public base<eye_segmentation<nn::tflite_runner>> {
public:
    eye_segmentation();
    ~eye_segmentation() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

private:
    std::unique_ptr<segm::face_mask_network> m_impl;
    std::vector<float> m_both; // left eye's output, then the right's
};

template <>
class eye_segmentation<nn::dummy_runner> : public base<eye_segmentation<nn::dummy_runner>> {
public:
    eye_segmentation() : base("EyeSegmentationDummy") {}
};

} // namespace vnt::features
