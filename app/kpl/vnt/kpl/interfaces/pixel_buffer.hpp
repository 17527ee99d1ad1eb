#pragma once
// The application's image container: one image of one to three shared planes.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vnt/kpl/pixel_buffer_format.hpp"

namespace vnt::kpl {

struct plane_data {
    std::shared_ptr<std::uint8_t> data; // first byte of the plane; may alias a larger buffer
    std::uint64_t size = 0;             // byte count, 0 where the creator does not know it
    std::int32_t stride = 0;            // row stride in bytes
};

namespace interfaces {

class pixel_buffer {
public:
    virtual ~pixel_buffer() = default;

    virtual pixel_buffer_format format() const = 0;
    virtual std::int32_t plane_count() const = 0;
    // Each getter without an argument is its plane-indexed partner for plane 0. An index outside
    // the buffer's planes throws std::runtime_error.
    virtual std::shared_ptr<std::uint8_t> data() const = 0;
    virtual std::shared_ptr<std::uint8_t> data(std::int32_t plane_num) const = 0;
    virtual std::int32_t bytes_per_pixel() const = 0;
    virtual std::int32_t bytes_per_pixel(std::int32_t plane_num) const = 0;
    virtual std::int32_t stride() const = 0;
    virtual std::int32_t stride(std::int32_t plane_num) const = 0;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t width(std::int32_t plane_num) const = 0;
    virtual std::int32_t height() const = 0;
    virtual std::int32_t height(std::int32_t plane_num) const = 0;
    // True when every plane holds the picture's rows bottom first: a plane's first row in memory
    // is the picture's last (the stride stays positive). Readers that take a negative stride
    // (libyuv) start at the last row in memory and step back by the stride.
    virtual bool rows_bottom_first() const { return false; }

    using deleter_t = std::function<void(pixel_buffer*)>;

    // A buffer over the given planes (their count must match the format); `width` and `height` are
    // the image size in pixels. The last reference calls `deleter` with the object.
    static std::shared_ptr<pixel_buffer> create(const std::vector<plane_data>& planes, pixel_buffer_format format,
                                                std::int32_t width, std::int32_t height,
                                                deleter_t deleter = std::default_delete<pixel_buffer>());
    // The same over planes whose rows are stored bottom first (rows_bottom_first is true).
    static std::shared_ptr<pixel_buffer> create_bottom_first(const std::vector<plane_data>& planes,
                                                             pixel_buffer_format format, std::int32_t width,
                                                             std::int32_t height,
                                                             deleter_t deleter = std::default_delete<pixel_buffer>());
};

} // namespace interfaces
} // namespace vnt::kpl
