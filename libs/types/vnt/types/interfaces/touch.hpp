#pragma once
// One touch point as hosts report it to the engine's input manager and as touch events carry it.
#include <cstdint>

namespace vnt::interfaces {

// One touch point in the host's view coordinates.
struct touch {
    touch(float x, float y, std::int64_t id) : x(x), y(y), id(id) {}

    float x;
    float y;
    std::int64_t id;
};

} // namespace vnt::interfaces
