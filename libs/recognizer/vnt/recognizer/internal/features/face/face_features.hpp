#pragma once
// The face package's feature classes in the registry: face tracking, the face's attributes and
// masks, the beauty preprocessing, face reconstruction with the acne and eye-bag features, face
// match and the face attributes.
#include <vector>

#include "vnt/recognizer/internal/registry.hpp"

namespace vnt::features {

void register_face_features(std::vector<feature_entry>& entries);

} // namespace vnt::features
