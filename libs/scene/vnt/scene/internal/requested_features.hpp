#pragma once
// What a scene asks of the recognizer: the features that its face trackers, active segmentation
// masks, camera composer (any mode but the camera alone) and active neural beautification textures
// need, with the features the scene enables directly. The effect context
// (vnt/effect_player/internal/effect/scene_effect_context.cpp, update_recognizer_features) asks this
// after the scene's queued tasks have run and before each frame's update, and posts a changed set to
// the effect player, which switches the recognizer's networks before the next frame is recognised.
#include <functional>
#include <set>

#include "vnt/types/interfaces/feature_id.hpp"

namespace vnt {

class entity;
class scene;

struct requested_features {
    std::set<interfaces::feature_id> features;
    unsigned int face_trackers = 0; // entities with a face tracker component
    unsigned int unknown_masks = 0; // active segmentation masks of a type no feature serves
};

// Walks the scene's entities and engine images. Render thread (the scene's own thread).
requested_features scene_requested_features(const scene& s);

// Calls `visit` for every entity below the scene's root, depth first (each child, then its
// children). The scene's own thread.
void for_each_entity(const scene& s, const std::function<void(const entity&)>& visit);

} // namespace vnt
