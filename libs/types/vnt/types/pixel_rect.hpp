#pragma once
// Integer pixel rectangles and float points of the engine's image spaces.
#include <algorithm>
#include <cstdint>

#include "vnt/types/interfaces/transformation.hpp"

namespace vnt {

// The continuous span x .. x + width by y .. y + height.
struct pixel_rect {
    pixel_rect() = default;
    pixel_rect(int32_t x, int32_t y, int32_t width, int32_t height) : x(x), y(y), width(width), height(height) {}
    pixel_rect(int32_t width, int32_t height) : width(width), height(height) {}
    pixel_rect(const interfaces::pixel_rect& r) : x(r.x), y(r.y), width(r.width), height(r.height) {}

    bool is_valid() const { return width > 0 && height > 0; }

    void transpose() {
        std::swap(x, y);
        std::swap(width, height);
    }

    bool operator==(const pixel_rect& other) const = default;

    interfaces::pixel_rect get_iface() const { return {x, y, width, height}; }
    operator interfaces::pixel_rect() const { return get_iface(); }

    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The common part of two rectangles: the larger left and top edges, the smaller right and bottom
// edges; the all-zero rectangle when they do not overlap.
inline pixel_rect intersect(const pixel_rect& a, const pixel_rect& b) {
    int64_t left = std::max(a.x, b.x);
    int64_t top = std::max(a.y, b.y);
    int64_t right = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    int64_t bottom = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    if (right <= left || bottom <= top) return {};
    return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

struct point2d {
    float x = 0.f;
    float y = 0.f;
};

// A scalar added to or multiplying both coordinates.
inline point2d operator+(const point2d& p, float s) { return {p.x + s, p.y + s}; }
inline point2d operator*(const point2d& p, float s) { return {p.x * s, p.y * s}; }

} // namespace vnt
