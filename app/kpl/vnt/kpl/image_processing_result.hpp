#pragma once
#include <atomic>

#include "vnt/kpl/interfaces/image_processing_result.hpp"

namespace vnt::kpl {

class image_processing_result final : public interfaces::image_processing_result {
public:
    explicit image_processing_result(std::shared_ptr<interfaces::offscreen_render_target> target);

    void lock() override;
    void unlock() override;
    bool is_locked() override;
    void get_image(pixel_buffer_format format, image_callback callback) override;
    void get_image_as_stored(pixel_buffer_format format, image_callback callback) override;
    void get_texture(texture_callback callback) override;

private:
    std::shared_ptr<interfaces::offscreen_render_target> m_target;
    std::atomic<std::int32_t> m_lock_count{0};
};

// Interleaves the chroma planes of an I420 buffer into a new NV12 buffer of the given format.
std::shared_ptr<interfaces::pixel_buffer> convertI420ToNV12(const std::shared_ptr<interfaces::pixel_buffer>& source,
                                                            pixel_buffer_format format);

} // namespace vnt::kpl
