#pragma once
// Hand assets: one tracked hand, with the mesh that shows it and the gesture the hands updater stored
// for the current frame (NO_GESTURE until one was recognised). The asset manager makes and keeps
// hands by name; hand-tracker components point to them. Made on the thread that loads the scene,
// written by the hands updater on the render thread, where the scene reads them; no locks.
#include <memory>
#include <string>

#include "vnt/scene/interfaces/hand.hpp"

namespace vnt::assets {

class hand : public interfaces::hand {
public:
    explicit hand(std::string name) : m_name(std::move(name)) {}

    std::string get_name() const override { return m_name; }
    void set_mesh(const std::shared_ptr<interfaces::mesh>& mesh) override { m_mesh = mesh; }
    std::shared_ptr<interfaces::mesh> get_mesh() override { return m_mesh; }
    interfaces::gesture_type get_gesture() const override { return m_gesture; }
    // Engine code: the hands updater, each frame.
    void set_gesture(interfaces::gesture_type gesture) { m_gesture = gesture; }

private:
    std::string m_name;
    std::shared_ptr<interfaces::mesh> m_mesh;
    interfaces::gesture_type m_gesture = interfaces::gesture_type::NO_GESTURE;
};

} // namespace vnt::assets
