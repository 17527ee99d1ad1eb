/*
 * Holds the planes of one image, together with their format, sizes and row order, behind the
 * interfaces::pixel_buffer view. The getters without an argument forward to plane 0, so for nv12
 * and i420 they describe the luma plane alone.
 */
#pragma once
#include <array>

#include "vnt/kpl/interfaces/pixel_buffer.hpp"

namespace vnt::kpl {

class pixel_buffer final : public interfaces::pixel_buffer {
public:
    // Throws std::runtime_error when the number of planes does not match the format.
    pixel_buffer(const std::vector<plane_data>& planes, pixel_buffer_format format, std::int32_t width,
                 std::int32_t height, bool bottom_first = false);

    pixel_buffer_format format() const override { return m_format; }
    std::int32_t plane_count() const override { return m_plane_count; }
    std::shared_ptr<std::uint8_t> data() const override { return data(0); }
    std::shared_ptr<std::uint8_t> data(std::int32_t plane_num) const override;
    std::int32_t bytes_per_pixel() const override { return bytes_per_pixel(0); }
    std::int32_t bytes_per_pixel(std::int32_t plane_num) const override;
    std::int32_t stride() const override { return stride(0); }
    std::int32_t stride(std::int32_t plane_num) const override;
    std::int32_t width() const override { return width(0); }
    std::int32_t width(std::int32_t plane_num) const override;
    std::int32_t height() const override { return height(0); }
    std::int32_t height(std::int32_t plane_num) const override;
    bool rows_bottom_first() const override { return m_bottom_first; }

private:
    struct plane {
        plane_data data;
        // Sizes are kept per plane because the chroma planes of nv12 and i420 have half the luma
        // width and height.
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t bytes_per_pixel = 0;
    };
    const plane& at(std::int32_t plane_num) const;

    pixel_buffer_format m_format;
    std::int32_t m_plane_count = 0;
    // Three slots fit i420, the format with the most planes; nv12 needs two and the bpc8 layouts
    // one, hence m_plane_count beside the array.
    std::array<plane, 3> m_planes{};
    bool m_bottom_first = false;
};

} // namespace vnt::kpl
