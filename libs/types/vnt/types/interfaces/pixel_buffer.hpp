#pragma once
// Rendered pixels handed back to a host, which releases them by destroying the record.
#include <utility>

#include "vnt/types/data.hpp"
#include "vnt/types/interfaces/pixel_format.hpp"

namespace vnt::interfaces {

struct pixel_buffer {
    // The format value one past argb: no pixels were read.
    static constexpr auto no_pixels = static_cast<pixel_format>(5);

    pixel_buffer(data_t data, pixel_format format, int width, int height)
        : data(std::move(data)), format(format), width(width), height(height) {}
    pixel_buffer(pixel_buffer&&) noexcept = default;
    pixel_buffer& operator=(pixel_buffer&&) noexcept = default;

    data_t data;
    pixel_format format;
    int width;  // pixels per row
    int height; // rows
};

} // namespace vnt::interfaces
