#pragma once
// The lockable handle through which the consumer of a processed frame reads it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vnt/kpl/interfaces/offscreen_render_target.hpp"
#include "vnt/kpl/interfaces/pixel_buffer.hpp"

namespace vnt::kpl::interfaces {

class image_processing_result {
public:
    using image_callback = std::function<void(std::shared_ptr<pixel_buffer>)>;
    using texture_callback = std::function<void(std::optional<std::uint64_t>)>;

    virtual ~image_processing_result() = default;
    virtual void lock() = 0;
    // Throws std::runtime_error when the result is not locked.
    virtual void unlock() = 0;
    virtual bool is_locked() = 0;
    // Calls `callback` exactly once, before returning, with the image in `format` or an empty
    // pointer (result not locked, or format not available).
    virtual void get_image(pixel_buffer_format format, image_callback callback) = 0;
    // The same with the rows in the order that costs no copy (the buffer's rows_bottom_first says
    // which), for a reader that takes either order.
    virtual void get_image_as_stored(pixel_buffer_format format, image_callback callback) {
        get_image(format, std::move(callback));
    }
    virtual void get_texture(texture_callback callback) = 0;

    static std::shared_ptr<image_processing_result> create(std::shared_ptr<offscreen_render_target> target);
};

} // namespace vnt::kpl::interfaces
