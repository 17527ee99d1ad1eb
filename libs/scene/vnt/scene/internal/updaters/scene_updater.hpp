#pragma once
// The base of the scene's per-frame updaters. The scene owns one updater of each kind and runs them in
// a fixed order every frame, after the asset manager's update and before the scene's global shader
// values. Updaters read the frame's recognition results and write them into the scene; they keep no
// results from one frame to the next. They never read out of bounds and never throw for missing
// data: an entity they cannot serve is skipped for the frame, and the first skip of each kind logs one
// WARNING (per updater, so per scene). Run on the thread that updates and draws the scene.
#include <cstdint>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "vnt/utils/logged_object.hpp"

namespace vnt {

class scene;
class frame_data;

class scene_updater : public logged_object {
public:
    explicit scene_updater(const char* name) : logged_object(name) {}

    virtual void update(scene& scene, const frame_data& frame, glm::quat gyro, int64_t time_ns) = 0;

protected:
    // Logs `text` at WARNING the first time the skip `kind` (0..63) happens.
    void warn_once(unsigned kind, const std::string& text) {
        const uint64_t bit = uint64_t(1) << kind;
        if (m_warned & bit) return;
        m_warned |= bit;
        m_logger.warning("%s", text.c_str());
    }

private:
    uint64_t m_warned = 0;
};

} // namespace vnt
