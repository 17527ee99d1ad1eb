#pragma once
// The engine's source of the device rotation. The effect player owns one and hands it by reference
// to its effect manager, which hands it to every effect context; the contexts read it for every
// drawn frame. This platform has no rotation sensor: the rotation is always the identity.
//
// Threads: get_data may be called from any thread. Engine-internal.
#include <memory>

#include <glm/gtc/quaternion.hpp>

namespace vnt {

class gyroscope {
public:
    // The platform's device state; nothing on this platform.
    struct device_data_t {};

    gyroscope();
    ~gyroscope();
    gyroscope(const gyroscope&) = delete;
    gyroscope& operator=(const gyroscope&) = delete;

    // The current device rotation: here always w = 1, x = y = z = 0.
    glm::quat get_data() const;

private:
    std::unique_ptr<device_data_t> m_device_data;
};

} // namespace vnt
