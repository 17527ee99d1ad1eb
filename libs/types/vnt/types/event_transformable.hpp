#pragma once
// Events whose data has to be placed within the frame: images, masks, landmarks, rectangles.
#include <utility>
#include <vector>

#include "vnt/types/interfaces/transformation.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"
#include "vnt/utils/event.hpp"

namespace vnt {

// basis_transform maps the frame's common space (the upright image space) onto the event's own
// coordinates (for an image, onto its stored pixels); rect is the rectangle that goes with it.
template <typename T>
struct transformable_event : base_event<T> {
    transformable_event() = default;
    transformable_event(const transformable_event&) = default;
    transformable_event(transformable_event&&) noexcept = default;
    transformable_event& operator=(const transformable_event&) = default;
    transformable_event& operator=(transformable_event&&) noexcept = default;
    ~transformable_event() override = default;

    transformation basis_transform;
    pixel_rect rect;
};

namespace interfaces {

// A transformable event's placement as hosts see it: the nine matrix values row by row and the
// rectangle.
struct transformable_event {
    transformable_event(std::vector<float> basis_transform, pixel_rect rect)
        : basis_transform(std::move(basis_transform)), rect(rect) {}

    std::vector<float> basis_transform;
    pixel_rect rect;
};

} // namespace interfaces
} // namespace vnt
