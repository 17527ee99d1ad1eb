#pragma once
// The face tracker's record of one face slot: what the landmark detector reads and writes of a
// tracked face, and the face's latent smoothing. Landmark vectors hold x, y pairs in the frame's
// basis.
#include <vector>

#include "vnt/utils/internal/filters/one_euro.hpp"

namespace vnt::features {

struct face_state {
    std::vector<float> landmarks = std::vector<float>(136, 0.f);   // 68 points
    std::vector<float> brows = std::vector<float>(40, 0.f);        // 20 detailed brow points, first side first
    std::vector<float> latents;                                    // fitted head-model parameters (empty: none yet)
    std::vector<float> prior_points = std::vector<float>(64, 0.f); // 32 key points of the main network's last crop
    std::vector<float> ears = std::vector<float>(6, 0.f);          // ear points (x, y) of both sides, then both scores
    utils::one_euro_filter latents_filter{0.4f, 5.f};              // anti-jitter of the latents
    float lost_score = 0.f; // the main landmark network's last lost score (lower: more surely a face)
};

} // namespace vnt::features
