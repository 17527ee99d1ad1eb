#pragma once
// The ten scene updaters, in the order the scene runs them:
//  1. xform_extractor      face transforms into face-tracked entities, the face meshes and ears, and
//                          the camera projection matched to the faces' own projection;
//  2. hands_updater        gestures, the hand skeleton mesh, and ring, textured-nails and watch poses;
//  3. body_updater         body-tracked entities from the body pose, pose points to bone physics;
//  4. entities_visibility  activity of tracked entities from what the frame found;
//  5. xform_updater        world matrices into "vnt_MV_";
//  6. mesh_updater         the per-frame refresh of generated meshes;
//  7. mesh_animation       animations and bone physics, and "vnt_ANIM_";
//  8. action_units_updater action-unit weights into "vnt_AU";
//  9. triggers_updater     the frame's face triggers into the first face tracker;
// 10. morphs_updater       the warp meshes of beauty and lips morphs from the tracked face (morphs
//                          on inactive entities or hidden are left as they were).
// Per-entity elements are written only for draw ids below the scene's element count.
#include <array>
#include <vector>

#include <glm/mat4x4.hpp>

#include "vnt/scene/internal/updaters/scene_updater.hpp"

namespace vnt {

class xform_extractor : public scene_updater {
public:
    xform_extractor() : scene_updater("xform_extractor") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;

private:
    std::vector<glm::mat4> m_matrices; // reused every frame
};

class hands_updater : public scene_updater {
public:
    hands_updater() : scene_updater("hands_updater") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;
};

class body_updater : public scene_updater {
public:
    body_updater() : scene_updater("body_updater") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;
};

class entities_visibility : public scene_updater {
public:
    entities_visibility() : scene_updater("entities_visibility") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;
};

class xform_updater : public scene_updater {
public:
    xform_updater() : scene_updater("xform_updater") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;
};

class mesh_updater : public scene_updater {
public:
    mesh_updater() : scene_updater("mesh_updater") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;
};

class mesh_animation : public scene_updater {
public:
    mesh_animation() : scene_updater("mesh_animation") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;
};

class action_units_updater : public scene_updater {
public:
    action_units_updater() : scene_updater("action_units_updater") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;
};

class triggers_updater : public scene_updater {
public:
    triggers_updater() : scene_updater("triggers_updater") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;
};

class morphs_updater : public scene_updater {
public:
    morphs_updater() : scene_updater("morphs_updater") {}
    void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) override;

private:
    std::vector<float> m_output; // the warp-mesh vertices of the morph being written, this updater's own
};

} // namespace vnt
