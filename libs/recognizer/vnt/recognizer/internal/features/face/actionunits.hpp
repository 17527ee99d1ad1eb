#pragma once
// The action-units feature: facial action-unit coefficients of every tracked face. This file holds
// the feature's class layer: its name and the per-face state that the computation carries from frame
// to frame, which `clean` empties; the computation itself belongs to the beauty features.
#include <unordered_map>
#include <vector>

#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

class actionunits : public base<actionunits> {
public:
    actionunits() : base("actionunits") {}

    void clean_impl() override { m_faces.clear(); }

    // Per face index: the coefficients carried from the previous frame.
    std::unordered_map<unsigned int, std::vector<float>> m_faces;
};

} // namespace vnt::features
