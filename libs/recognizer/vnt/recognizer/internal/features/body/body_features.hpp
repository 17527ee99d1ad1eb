#pragma once
// The body package's feature classes in the registry: the body box and pose, the hands with their
// gestures, and the nails, rings and watches placed on them.
#include <vector>

#include "vnt/recognizer/internal/registry.hpp"

namespace vnt::features {

void register_body_features(std::vector<feature_entry>& entries);

} // namespace vnt::features
