#pragma once
// The masks package's feature classes in the registry: background, hair, skin and body segmentation,
// hair strands, the occlusion mask and the glasses decided over it.
#include <vector>

#include "vnt/recognizer/internal/registry.hpp"

namespace vnt::features {

void register_masks_features(std::vector<feature_entry>& entries);

} // namespace vnt::features
