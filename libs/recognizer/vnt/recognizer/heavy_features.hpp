#pragma once
// The heavy features: the network segmentation, skin, acne and nail features (and what depends on
// them) that video processing leaves out of the first recognition passes of a frame, so that face
// tracking settles cheaply before the last passes run every feature.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <set>

namespace vnt::features {

// Their internal feature ids (the type ids of the feature classes).
const std::set<unsigned int>& heavy_feature_ids();

} // namespace vnt::features
