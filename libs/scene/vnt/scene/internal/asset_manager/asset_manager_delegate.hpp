#pragma once
// What the asset manager asks of the effect context that owns it: the size of the drawing surface,
// which new render targets take. The effect context implements it; tests fake it.
#include <cstdint>
#include <utility>

namespace vnt {

class asset_manager_delegate {
public:
    // (width, height) of the drawing surface.
    virtual std::pair<uint32_t, uint32_t> get_surface_size() const = 0;
    virtual ~asset_manager_delegate() = default;
};

} // namespace vnt
