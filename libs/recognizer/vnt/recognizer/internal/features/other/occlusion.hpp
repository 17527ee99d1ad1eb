#pragma once
// The occlusion feature: a byte mask of the occluded parts of the face, over a network runner.
// Only the placeholder over nn::dummy_runner exists: it has no network, adds nothing to the frame
// and its mask is always empty. The glasses feature owns an instance and reads its mask.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt::features {

// One frame's occlusion mask: bytes row by row (the size comes from mask_size) and the basis that
// maps the frame's upright space onto mask pixels.
struct occlusion_mask {
    transformation basis_transform;
    std::vector<uint8_t> data;
};

template <typename runner_t>
class occlusion;

template <>
class occlusion<nn::dummy_runner> : public base<occlusion<nn::dummy_runner>> {
public:
    occlusion() : base("occlusionDummy") {}

    void process_impl(frame_data&) override {}
    void clean_impl() override {}

    // The identity basis and no bytes.
    virtual occlusion_mask mask(frame_data&) { return {}; }
    // Width and height of the mask: (0, 0).
    virtual std::pair<int32_t, int32_t> mask_size() const { return {0, 0}; }

private:
    std::unique_ptr<nn::dummy_runner> m_runner;
};

} // namespace vnt::features
