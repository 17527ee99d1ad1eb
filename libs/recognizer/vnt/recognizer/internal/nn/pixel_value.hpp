#pragma once
// The brightness of one frame-image pixel as the largest of its R, G and B (the V of OpenCV's 8-bit
// HSV), read straight from the stored image: packed RGB rows, or one 1 x 1 block of the nv12 / i420
// planes through the frame's YUV -> RGB conversion. The caller keeps x < width and y < height of
// the stored image. Reads only; one reader per thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::nn {

class pixel_value_reader {
public:
    explicit pixel_value_reader(const full_image_t& image) : m_image(image), m_format(image.get_format()) {}

    uint8_t at(unsigned x, unsigned y) const {
        uint8_t r, g, b;
        if (m_image.has_data<bpc8_image_t>()) {
            std::tie(r, g, b) = m_image.get_data<bpc8_image_t>().rgb_pixel_at(x, y);
        } else {
            const auto& yuv = m_image.get_data<yuv_image_t>();
            const auto& format = yuv.get_yuv_format();
            const std::size_t cw = (m_format.width + 1) / 2;
            const std::size_t chroma = (y / 2) * cw + x / 2;
            const uint8_t* luma = yuv.plane(0).get() + std::size_t(y) * m_format.width + x;
            uint8_t bgr[3];
            if (format.format == yuv_format::nv12)
                nv12_to_rgb24(format, luma, yuv.plane(1).get() + 2 * chroma, 1, 1, bgr);
            else
                i420_to_rgb24(format, luma, yuv.plane(1).get() + chroma, yuv.plane(2).get() + chroma, 1, 1, bgr);
            b = bgr[0];
            g = bgr[1];
            r = bgr[2];
        }
        return std::max({r, g, b});
    }

private:
    const full_image_t& m_image;
    image_format m_format;
};

} // namespace vnt::nn
